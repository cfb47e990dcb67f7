/*
 * Decompresses a single in-memory Brotli stream with the library's streaming decoder into a buffer
 * that grows as needed.
 */
#include "core/brotli_decode.h"

#include <brotli/decode.h>

#include <memory>

namespace corvina {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // A decoder that cannot be created is reported like a damaged stream.
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  // Start near a typical ratio for text; the loop grows it as needed.
  out.resize(stream.size() * 4 + 1024);
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  std::size_t produced = 0;

  for (;;) {
    // Recomputed on each pass because the resize below may move the buffer.
    std::uint8_t* next_out = out.data() + produced;
    std::size_t avail_out = out.size() - produced;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // One complete stream and nothing after it.
        if (avail_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: out.resize(out.size() * 2); break;
      // The whole stream was given at once, so a request for more input means it ends early.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
      default: return std::nullopt;
    }
  }
}

}  // namespace corvina
