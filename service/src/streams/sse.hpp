#pragma once
#include <string>
#include <string_view>

namespace corvina {

// One unnamed SSE event carrying `data`; every line of it becomes a "data:" line.
std::string sseEvent(std::string_view data);

}  // namespace corvina
