/*
 * Estimates tokens from UTF-8 lead bytes: each multi-byte character is one token, and single-byte
 * ones count four per token, rounded up. For example, "ab中" gives 1 + 1 = 2.
 */
#include "text/tokens.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace corvina {

int64_t estimateTokens(std::string_view text) {
  int64_t ascii = 0;
  int64_t wide = 0;
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = utf8SequenceLength(lead);
    if (length <= 1) {
      ++ascii;
      ++i;
    } else {
      ++wide;
      i += length;
    }
  }
  int64_t tokens = wide + (ascii + 3) / 4;
  return text.empty() ? 0 : std::max<int64_t>(tokens, 1);
}

}  // namespace corvina
