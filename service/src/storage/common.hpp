#pragma once
// What every storage domain shares: the clock and the model names kept in rows.
#include <cstdint>
#include <functional>

namespace corvina {

using Clock = std::function<int64_t()>;  // Unix seconds

inline constexpr const char* kModelGpt35 = "gpt-3.5-turbo";
inline constexpr const char* kModelGpt4 = "gpt-4";

inline constexpr int64_t kDay = 86400;

}  // namespace corvina
