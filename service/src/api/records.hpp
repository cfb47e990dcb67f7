#pragma once
// The JSON shape of every record the API answers with (see service/API.md), made from the plain
// structs of the storage.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "storage/store.hpp"

namespace corvina {

nlohmann::json userRecord(const User& user);
nlohmann::json balanceRecord(const User& user, int64_t now);
nlohmann::json conversationRecord(const Conversation& conversation);
nlohmann::json messageRecord(const Message& message);
// `viewer` is the signed-in user: it decides "is_owner".
nlohmann::json roleRecord(const Role& role, bool isFavorite, int64_t viewer);
nlohmann::json rechargePlanRecord(const RechargePlan& plan);
nlohmann::json orderRecord(const Order& order);
nlohmann::json tokenRecordRecord(const TokenRecord& record);
nlohmann::json clientDownloadRecord(const ClientDownload& download);

// A JSON array of `items`, each shaped by `shape`.
template <typename T, typename Shape>
nlohmann::json records(const std::vector<T>& items, Shape shape) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& item : items) list.push_back(shape(item));
  return list;
}

}  // namespace corvina
