/*
 * Turns a raw request body and query map into typed values, and reports every rejection as a
 * BadRequest from badRequest that names the field. parseJsonBody runs first and guarantees an
 * object, so the field readers can call find on it. The readers are stacked: requiredId calls
 * optionalId, optionalId calls optionalInt, and optionalInt falls back to parseInteger for texts.
 * requiredString wraps optionalString in the same way. Query readers work on the plain strings of
 * a QueryMap and never see JSON.
 */
#include "api/params.hpp"

#include <charconv>

#include "api/error.hpp"

namespace corvina {

nlohmann::json parseJsonBody(const std::string& body) {
  // A body of only spaces, tabs and line breaks becomes {}, so every field reader then sees its
  // field as missing instead of failing on the parse.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return nlohmann::json::object();
  // This is the non-throwing parse: malformed input comes back as a discarded value, which is
  // turned into a BadRequest below.
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw badRequest("请求内容不是有效的 JSON");
  if (!parsed.is_object()) throw badRequest("请求内容应为 JSON 对象");
  return parsed;
}

std::optional<int64_t> parseInteger(const std::string& text) {
  // Empty text is refused, and so is any text over 19 characters before from_chars is tried; for
  // example, "12345678901234567890" (20 characters) gives nullopt.
  if (text.empty() || text.size() > 19) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text, so "15x" fails. from_chars takes a leading minus but not
  // a plus sign or spaces.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

// A missing key and an explicit null are treated the same. The returned pointer points into `body`
// and is valid only while `body` lives.
const nlohmann::json* field(const nlohmann::json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string fieldError(const char* name, const char* what) { return std::string(name) + " " + what; }

}  // namespace

std::optional<int64_t> optionalInt(const nlohmann::json& body, const char* name) {
  const auto* value = field(body, name);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->get<int64_t>();
  if (value->is_number_float()) {
    double d = value->get<double>();
    // A float counts only when it is whole: 15.0 gives 15, while 15.5 falls through to the error.
    if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
  }
  if (value->is_string()) {
    // A digit text such as "15" gives 15; a text such as "abc" falls through to the throw.
    if (auto parsed = parseInteger(value->get<std::string>())) return parsed;
  }
  throw badRequest(fieldError(name, "应为整数"));
}

std::optional<int64_t> optionalId(const nlohmann::json& body, const char* name) {
  const auto* value = field(body, name);
  if (!value) return std::nullopt;
  // An empty string counts as absent, so a form that sends "" for an unset id is not refused.
  if (value->is_string() && value->get_ref<const std::string&>().empty()) return std::nullopt;
  auto id = optionalInt(body, name);
  // Zero and negative numbers are refused here, so 0 never reaches a caller as an id.
  if (id && *id <= 0) throw badRequest(fieldError(name, "应为正整数"));
  return id;
}

int64_t requiredId(const nlohmann::json& body, const char* name) {
  auto id = optionalId(body, name);
  if (!id) throw badRequest(fieldError(name, "不能为空"));
  return *id;
}

std::optional<std::string> optionalString(const nlohmann::json& body, const char* name, size_t maxBytes) {
  const auto* value = field(body, name);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw badRequest(fieldError(name, "应为文本"));
  const auto& text = value->get_ref<const std::string&>();
  // The limit counts bytes, not characters: one Chinese character in UTF-8 takes three bytes.
  if (text.size() > maxBytes) throw badRequest(fieldError(name, "过长"));
  return text;
}

std::string requiredString(const nlohmann::json& body, const char* name, size_t maxBytes) {
  auto text = optionalString(body, name, maxBytes);
  // An empty text counts as missing, the same as an absent or null field.
  if (!text || text->empty()) throw badRequest(fieldError(name, "不能为空"));
  return *text;
}

std::optional<int64_t> queryId(const QueryMap& query, const char* name) {
  auto it = query.find(name);
  // An empty query value counts as absent.
  if (it == query.end() || it->second.empty()) return std::nullopt;
  auto value = parseInteger(it->second);
  // Only negative numbers are refused here. A value of 0 passes, so callers that need a positive
  // id must check for 0 themselves.
  if (!value || *value < 0) throw badRequest(fieldError(name, "应为整数"));
  return value;
}

std::optional<std::string> queryString(const QueryMap& query, const char* name) {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  // The value is returned as it stands, even when it is empty.
  return it->second;
}

}  // namespace corvina
