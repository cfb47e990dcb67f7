#pragma once
#include <cstdint>
#include <string_view>

namespace corvina {

// A rough token count without a tokenizer: one token per CJK (or other non-ASCII) character, one
// per four ASCII characters, at least one for a non-empty text.
int64_t estimateTokens(std::string_view text);

}  // namespace corvina
