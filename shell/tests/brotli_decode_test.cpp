/*
 * Checks brotli_decode on a stream made by a separate encoder, on round trips through the build
 * step's brotli_compress, and on damaged input. Fixture files come from read_fixture; the decoder
 * reports failure as an empty optional.
 */
#include "core/brotli_decode.h"

#include <gtest/gtest.h>

#include <random>

#include "test_helpers.h"
#include "tools/asset_table_builder.h"

namespace corvina {
namespace {

using testing::bytes_of;
using testing::read_fixture;
using testing::text_of;

// The fixture's 24-bit window is larger than the 22 bits the build step writes, so the decoder is
// exercised past its own encoder's settings.
TEST(BrotliDecode, ReadsAStreamFromAnotherEncoder) {
  // Made by Node's zlib with a 24-bit window and quality 5.
  const std::string expected = read_fixture("node-zlib.txt");
  const std::string stream = read_fixture("node-zlib.txt.br");
  ASSERT_FALSE(expected.empty());
  const auto decoded = brotli_decode(bytes_of(stream));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(text_of(*decoded), expected);
}

TEST(BrotliDecode, RoundTripsOurOwnStreams) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> noise(300000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  // The empty vector, a single byte, repetitive text and incompressible noise must all come back
  // unchanged.
  for (const std::vector<std::uint8_t>& input : {std::vector<std::uint8_t>{}, bytes_of("x"), bytes_of(text), noise}) {
    const auto decoded = brotli_decode(tools::brotli_compress(input));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, input);
  }
}

TEST(BrotliDecode, RefusesDamagedStreams) {
  const auto stream = tools::brotli_compress(bytes_of(read_fixture("node-zlib.txt")));
  auto truncated = stream;
  truncated.resize(stream.size() / 2);
  auto trailing = stream;
  // A complete stream followed by one extra byte must be refused, not decoded while ignoring the
  // tail.
  trailing.push_back(0);
  auto corrupted = stream;
  corrupted[corrupted.size() / 2] ^= 0xFF;
  corrupted[corrupted.size() / 2 + 1] ^= 0x55;

  EXPECT_FALSE(brotli_decode(truncated));
  EXPECT_FALSE(brotli_decode(trailing));
  EXPECT_FALSE(brotli_decode({}));
  const auto damaged = brotli_decode(corrupted);
  // Flipping bytes may by chance still give a decodable stream; then it must at least not
  // reproduce the original text.
  if (damaged) EXPECT_NE(text_of(*damaged), read_fixture("node-zlib.txt"));
}

}  // namespace
}  // namespace corvina
