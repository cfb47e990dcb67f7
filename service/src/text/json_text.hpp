#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace corvina {

// The compact JSON text of `value`, byte for byte what nlohmann's dump(-1) writes with invalid
// UTF-8 replaced by U+FFFD, but copying runs of plain text whole instead of decoding every
// character: a list of long messages is several megabytes of text.
std::string jsonText(const nlohmann::json& value);

}  // namespace corvina
