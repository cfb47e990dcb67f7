#pragma once
// Client downloads ("/apps"): the operator's list (download_list.hpp) when there is one, else the
// seeded list.
#include <nlohmann/json.hpp>

#include "api/call.hpp"

namespace corvina {

class DownloadHandlers {
public:
  DownloadHandlers(Store& store, const ApiSettings& settings) : store_(store), settings_(settings) {}

  nlohmann::json clientDownloads(ApiCall& call);

private:
  Store& store_;
  const ApiSettings& settings_;
};

}  // namespace corvina
