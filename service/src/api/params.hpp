#pragma once
// Typed reading of request parameters (JSON bodies and query strings). Every wrong type or
// missing field becomes a BadRequest with the field's name, never an exception of the JSON library.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corvina {

using QueryMap = std::map<std::string, std::string>;

// Parses a request body; an empty body counts as {}. Anything but an object is refused.
nlohmann::json parseJsonBody(const std::string& body);

// Ids may come as JSON numbers or as texts of digits ("15" and 15 are the same id).
std::optional<int64_t> optionalId(const nlohmann::json& body, const char* field);
int64_t requiredId(const nlohmann::json& body, const char* field);
std::optional<int64_t> optionalInt(const nlohmann::json& body, const char* field);
std::optional<std::string> optionalString(const nlohmann::json& body, const char* field, size_t maxBytes);
std::string requiredString(const nlohmann::json& body, const char* field, size_t maxBytes);

std::optional<int64_t> queryId(const QueryMap& query, const char* field);
std::optional<std::string> queryString(const QueryMap& query, const char* field);

// Strict decimal parse of a whole text; nullopt for anything else (signs allowed for ints).
std::optional<int64_t> parseInteger(const std::string& text);

}  // namespace corvina
