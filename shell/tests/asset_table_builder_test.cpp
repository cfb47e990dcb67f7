/*
 * Tests each piece of the build step: the CSP hash format, the Brotli window written by
 * brotli_compress, the extraction of inline scripts, and build_asset_table on a temporary folder
 * shaped like the page build output. The DistFolder fixture creates that folder before each test
 * and removes it afterwards. The resulting tables are checked for key order, decoded contents, the
 * list of script hashes in key order and the list of inline hashes for each HTML file;
 * asset_table_source must carry those keys and hashes.
 */
#include "tools/asset_table_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/brotli_decode.h"
#include "test_helpers.h"

namespace corvina::tools {
namespace {

using corvina::testing::bytes_of;
using corvina::testing::text_of;

// Window size announced in a Brotli stream header (RFC 7932, section 9.1).
int stream_window_bits(const std::vector<std::uint8_t>& stream) {
  const int first = stream.at(0);
  // Lowest bit clear: the short form, always a 16-bit window.
  if ((first & 1) == 0) return 16;
  // Otherwise the next three bits give n; a 22-bit window has n = 5, so a first byte whose low
  // four bits are 0x0B yields 17 + 5 = 22.
  const int n = (first >> 1) & 7;
  if (n != 0) return 17 + n;
  // n of zero means a further three bits decide the window.
  const int m = (first >> 4) & 7;
  return m == 1 ? 17 : (m == 0 ? 17 : 8 + m);
}

TEST(AssetTableBuilder, ScriptHashIsQuotedBase64Sha256) {
  EXPECT_EQ(csp_sha256("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(csp_sha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // 53 = 8 for "'sha256-" + 44 Base64 characters for the 32-byte digest + 1 for the closing quote,
  // whatever the input length.
  EXPECT_EQ(csp_sha256(std::string(1728504, 'x')).size(), 53u);
}

TEST(AssetTableBuilder, StreamsUseA22BitWindowWhateverTheSize) {
  std::mt19937 random(1);
  std::vector<std::uint8_t> large(600'000);
  // Bytes limited to 0..15 keep the large input partly compressible but far from trivial.
  for (auto& b : large) b = static_cast<std::uint8_t>(random() % 16);
  // Empty, tiny, highly repetitive and large inputs must all announce 22 bits and also decode back
  // to exactly the input.
  for (const auto& input : {bytes_of(""), bytes_of("<svg/>"), std::vector<std::uint8_t>(100000, 'a'), large}) {
    const auto stream = brotli_compress(input);
    EXPECT_EQ(stream_window_bits(stream), 22) << input.size() << " bytes";
    EXPECT_EQ(brotli_decode(stream), std::optional(input));
  }
}

TEST(AssetTableBuilder, FindsOnlyInlineScripts) {
  struct Case {
    const char* html;
    std::vector<std::string> expected;
  };
  // Tags with src are skipped, tag names match in any case, and data-src does not count as src.
  const Case cases[] = {
      {"<script type=\"module\" crossorigin src=\"/assets/index-e8b57538.js\"></script>", {}},
      {"<head><script>var a = 1;</script></head>", {"var a = 1;"}},
      {"<SCRIPT type=\"text/javascript\">go()</SCRIPT><script src=x.js></script><script>b()</script>", {"go()", "b()"}},
      {"<script data-src=\"x\">inline()</script>", {"inline()"}},
      {"<div id=\"root\"></div>", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(inline_scripts(c.html), c.expected) << c.html;
}

class DistFolder : public ::testing::Test {
protected:
  void SetUp() override {
    // Joining gtest's random seed with the fixture's address gives each test its own folder, so
    // concurrent runs do not share files.
    root_ = std::filesystem::temp_directory_path() /
            ("corvina-dist-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(root_ / "assets");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write(const std::string& relative, const std::string& content) {
    // Only root_ and root_/assets exist, so relative paths must sit directly in one of them or the
    // write produces no file.
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }
  std::filesystem::path root_;
};

TEST_F(DistFolder, TableHoldsEveryFileUnderItsSlashKey) {
  const std::string index =
      "<!doctype html><html><head><script type=\"module\" src=\"/assets/index-0123abcd.js\"></script>"
      "</head><body><div id=\"root\"></div></body></html>";
  const std::string script = "console.log('page')";
  write("index.html", index);
  write("corvina.svg", "<svg/>");
  write("assets/index-0123abcd.js", script);
  write("assets/index-89abcdef.css", "body{}");
  write("assets/chunk-00ff00ff.mjs", "export {}");
  // Many scripts, so that directory order and key order surely differ somewhere.
  std::vector<std::pair<std::string, std::string>> lazy;
  for (int i = 0; i < 40; ++i) {
    // For i = 0 the file is "assets/lang0-00001000.js" and its key "/assets/lang0-00001000.js".
    const std::string name = "assets/lang" + std::to_string(i) + "-0000" + std::to_string(1000 + i) + ".js";
    lazy.emplace_back("/" + name, "export const n = " + std::to_string(i) + ";");
    write(name, lazy.back().second);
  }

  const AssetTable table = build_asset_table(root_);
  std::vector<std::string> keys;
  for (const auto& asset : table.assets) keys.push_back(asset.key);
  std::vector<std::pair<std::string, std::string>> scripts = lazy;
  scripts.emplace_back("/assets/chunk-00ff00ff.mjs", "export {}");
  scripts.emplace_back("/assets/index-0123abcd.js", script);
  // Sorting by key also orders the expected hashes, since the table lists script hashes in key
  // order; ".mjs" counts as a script while .css, .svg and .html do not.
  std::sort(scripts.begin(), scripts.end());
  std::vector<std::string> expected_keys = {"/assets/index-89abcdef.css", "/corvina.svg", "/index.html"};
  std::vector<std::string> expected_hashes;
  for (const auto& [key, content] : scripts) {
    expected_keys.push_back(key);
    expected_hashes.push_back(csp_sha256(content));
  }
  std::sort(expected_keys.begin(), expected_keys.end());
  EXPECT_EQ(keys, expected_keys);
  for (const auto& asset : table.assets) {
    if (asset.key == "/index.html") EXPECT_EQ(text_of(*brotli_decode(asset.compressed)), index);
    if (asset.key == "/assets/index-0123abcd.js") EXPECT_EQ(text_of(*brotli_decode(asset.compressed)), script);
  }
  EXPECT_EQ(table.script_hashes, expected_hashes);  // in key order
  // "/index.html" gets an entry even though its only script has a src attribute and so contributes
  // no inline hash.
  ASSERT_EQ(table.inline_script_hashes.size(), 1u);
  EXPECT_EQ(table.inline_script_hashes[0].first, "/index.html");
  EXPECT_TRUE(table.inline_script_hashes[0].second.empty());

  const std::string source = asset_table_source(table);
  EXPECT_NE(source.find("\"/assets/index-0123abcd.js\""), std::string::npos);
  EXPECT_NE(source.find(csp_sha256(script)), std::string::npos);
}

// Every HTML file gets an entry, with "/index.html" before "/other.html" by key; with no .js or
// .mjs files, script_hashes stays empty.
TEST_F(DistFolder, InlineScriptsOfEachHtmlAreHashed) {
  write("index.html", "<html><script>boot()</script></html>");
  write("other.html", "<html></html>");
  const AssetTable table = build_asset_table(root_);
  ASSERT_EQ(table.inline_script_hashes.size(), 2u);
  EXPECT_EQ(table.inline_script_hashes[0],
            (std::pair<std::string, std::vector<std::string>>{"/index.html", {csp_sha256("boot()")}}));
  EXPECT_TRUE(table.inline_script_hashes[1].second.empty());
  EXPECT_TRUE(table.script_hashes.empty());
}

// The folder "nope" is never created, so the build must throw rather than return an empty table.
TEST_F(DistFolder, MissingFolderIsAnError) { EXPECT_THROW(build_asset_table(root_ / "nope"), std::runtime_error); }

}  // namespace
}  // namespace corvina::tools
