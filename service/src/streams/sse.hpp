#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace corvina {

// One unnamed SSE event carrying `data`; every line of it becomes a "data:" line.
std::string sseEvent(std::string_view data);
// The same event with its number (an "id:" line), which a reader hands back as Last-Event-ID.
std::string sseEvent(std::string_view data, int64_t id);

}  // namespace corvina
