/*
 * Decodes a posted message text into a BridgeMessage or a DecodeError whose text goes to the
 * page's console. decode_message parses the JSON, requires an object, then reads cmd, callback,
 * error and the optional __shellModule in that order, so the first failing field is the one
 * reported. The dispatcher and the modules also use the two field readers for their own keys.
 */
#include "bridge/core/bridge_message.h"

#include <limits>

namespace corvina::bridge {

namespace {

// nlohmann's texts start with "[json.exception.parse_error.101] "; the page needs only the rest.
std::string without_exception_tag(std::string text) {
  // Only a text opening with a bracketed tag is shortened: "[json.exception.parse_error.101]
  // syntax error" becomes "syntax error", and other texts pass unchanged.
  if (!text.empty() && text.front() == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace

std::variant<std::uint32_t, DecodeError> read_u32(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return DecodeError{std::string("missing field `") + key + "`"};
  // A JSON integer may be stored as unsigned or as signed, and both are accepted within
  // 0..4294967295, so -1, 4294967296 and any fractional number fall through to the error.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
      it->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  }
  return DecodeError{std::string("invalid value for `") + key + "`: " + describe_value(*it) +
                     ", expected an unsigned 32-bit integer"};
}

std::variant<std::string, DecodeError> read_string(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return DecodeError{std::string("missing field `") + key + "`"};
  if (!it->is_string()) {
    return DecodeError{std::string("invalid type for `") + key + "`: " + describe_value(*it) + ", expected a string"};
  }
  return it->get<std::string>();
}

Decoded decode_message(std::string_view text) {
  Json value;
  try {
    value = Json::parse(text);
  } catch (const Json::exception& e) {
    // Not only syntax: a number too large for a double ("1e999") fails as out_of_range.
    return DecodeError{without_exception_tag(e.what())};
  }
  if (!value.is_object()) {
    return DecodeError{"invalid type: " + describe_value(value) + ", expected a bridge message object"};
  }

  BridgeMessage message;
  auto cmd = read_string(value, "cmd");
  if (auto* failure = std::get_if<DecodeError>(&cmd)) return *failure;
  message.cmd = std::get<std::string>(std::move(cmd));

  auto callback = read_u32(value, "callback");
  if (auto* failure = std::get_if<DecodeError>(&callback)) return *failure;
  message.callback = std::get<std::uint32_t>(callback);

  auto error = read_u32(value, "error");
  if (auto* failure = std::get_if<DecodeError>(&error)) return *failure;
  message.error = std::get<std::uint32_t>(error);

  // A __shellModule that is present but is not a string fails the whole message; it is not
  // ignored.
  if (value.contains("__shellModule")) {
    auto module = read_string(value, "__shellModule");
    if (auto* failure = std::get_if<DecodeError>(&module)) return *failure;
    message.module = std::get<std::string>(std::move(module));
  }
  // args keeps every key, including cmd and the ids, so commands look up their own arguments by
  // name in the same object.
  message.args = std::move(value);
  return message;
}

}  // namespace corvina::bridge
