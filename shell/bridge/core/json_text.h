// Small JSON helpers shared by the decoder and the answer scripts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace corvina::bridge {

using Json = nlohmann::json;

// How a reader names a value it did not expect: "integer `5`", "string \"x\"", "null"...
std::string describe_value(const Json& value);

// One JSON text, safe to paste into a script: invalid UTF-8 is replaced, never thrown.
std::string to_json_text(const Json& value);

}  // namespace corvina::bridge
