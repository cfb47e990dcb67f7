// The message the page posts to the host, and its decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/core/json_text.h"

namespace corvina::bridge {

struct BridgeMessage {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::optional<std::string> module;  // "__shellModule": a call to a built-in host module
  Json args = Json::object();         // the whole message object; commands read their keys by name
};

struct DecodeError {
  std::string text;
};

using Decoded = std::variant<BridgeMessage, DecodeError>;

Decoded decode_message(std::string_view text);

// Reads a required unsigned 32-bit key; the error text follows the decoder's wording.
std::variant<std::uint32_t, DecodeError> read_u32(const Json& object, const char* key);
// Reads a required string key.
std::variant<std::string, DecodeError> read_string(const Json& object, const char* key);

}  // namespace corvina::bridge
