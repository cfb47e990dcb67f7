// The table compiled into the program against the page build output it was made from.
#include "app/compiled_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/asset_request.h"
#include "tools/asset_table_builder.h"

namespace corvina {
namespace {

// Reads the whole file in binary mode, so bytes compare exactly with the stored copy.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return std::move(buffer).str();
}

// Copies bytes into a string so the comparisons and regexes below can use them.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(CompiledAssets, HoldEveryFileOfThePageBuildByteForByte) {
  const AssetStore store = compiled_asset_store();
  // CORVINA_DIST_DIR names the build output folder this test compares the compiled table against.
  const std::filesystem::path dist = CORVINA_DIST_DIR;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // generic_string uses "/" separators, so "DIST/assets/x.js" becomes the key "/assets/x.js" on
    // every platform.
    const std::string key = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    const auto bytes = store.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(text(*bytes), read(entry.path())) << key;
  }
  // Equal counts mean the table has no entry beyond the files on disk.
  EXPECT_EQ(store.size(), files);
}

TEST(CompiledAssets, PageBuildHasTheExpectedFiles) {
  const AssetStore store = compiled_asset_store();
  const auto keys = store.keys();
  // Counts keys matching the whole pattern, since regex_match needs the full key to fit.
  const auto count = [&](const std::string& pattern) {
    const std::regex re(pattern);
    return std::count_if(keys.begin(), keys.end(), [&](const std::string& k) { return std::regex_match(k, re); });
  };
  EXPECT_EQ(count("/index\\.html"), 1);
  EXPECT_EQ(count("/corvina\\.svg"), 1);
  EXPECT_EQ(count("/assets/index-[0-9a-f]{8}\\.js"), 1);
  EXPECT_EQ(count("/assets/index-[0-9a-f]{8}\\.css"), 1);
  // Each picture must appear exactly once with an eight-hex-digit suffix, as .png or .jpg.
  for (const char* picture : {"corvina", "wx", "group", "mac", "linux"}) {
    EXPECT_EQ(count(std::string("/assets/") + picture + "-[0-9a-f]{8}\\.(png|jpg)"), 1) << picture;
  }
}

TEST(CompiledAssets, ScriptHashesCoverEachScript) {
  const AssetStore store = compiled_asset_store();
  std::vector<std::string> expected;
  for (const std::string& key : store.keys()) {
    // The expected list takes the hashes of .js and .mjs keys in the order keys() returns them.
    if (key.ends_with(".js") || key.ends_with(".mjs")) expected.push_back(tools::csp_sha256(text(*store.get(key))));
  }
  EXPECT_EQ(store.script_hashes(), expected);
  // 8 prefix characters + 44 Base64 characters + 1 quote give 53 for every valid hash.
  for (const std::string& hash : store.script_hashes()) EXPECT_EQ(hash.size(), 53u) << hash;
  // The entry page carries two inline scripts (the stored theme, applied before the first paint,
  // and the one that runs the entry script once the drawn frame is painted); each hash is that
  // of the exact text between the tags.
  const std::string index = text(*store.get("/index.html"));
  // The lazy [\s\S]*? spans newlines but stops at the first closing tag, and only bare <script>
  // tags match, so tags with attributes are left out.
  const std::regex inline_script("<script>([\\s\\S]*?)</script>");
  std::vector<std::string> inline_hashes;
  for (auto found = std::sregex_iterator(index.begin(), index.end(), inline_script); found != std::sregex_iterator();
       ++found) {
    inline_hashes.push_back(tools::csp_sha256((*found)[1].str()));
  }
  // The entry page must carry exactly two inline scripts, and their hashes must match the table's
  // entry for "/index.html" in the same order.
  ASSERT_EQ(inline_hashes.size(), 2u);
  bool index_listed = false;
  for (const auto& [html, hashes] : store.inline_script_hashes()) {
    if (html == "/index.html") {
      index_listed = true;
      EXPECT_EQ(hashes, inline_hashes);
    }
  }
  EXPECT_TRUE(index_listed);
}

TEST(CompiledAssets, EntryPageIsTheDocumentThePageExpects) {
  const AssetStore store = compiled_asset_store();
  const std::string index = text(*store.get("/index.html"));
  // Each fragment must appear verbatim, attributes and their order included.
  for (const std::string& fragment :
       {std::string("<html lang=\"zh-CN\">"), std::string("<meta charset=\"UTF-8\""),
        std::string("<link rel=\"icon\" type=\"image/svg+xml\" href=\"/corvina.svg\""),
        std::string("content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no\""),
        std::string("<meta name=\"keywords\" content=\"Corvina,Tessera\""),
        std::string("<meta name=\"description\" content=\"Corvina 智能对话\""), std::string("<title>Corvina</title>"),
        std::string("<div id=\"root\">")}) {
    EXPECT_NE(index.find(fragment), std::string::npos) << fragment;
  }
  // The entry script is preloaded at once and run by the inline loader once the frame is painted.
  std::smatch entry;
  // The captured path of the preloaded entry script is reused to check that the inline loader sets
  // s.src to that same path.
  ASSERT_TRUE(std::regex_search(
      index, entry, std::regex("<link rel=\"modulepreload\" crossorigin href=\"(/assets/index-[0-9a-f]{8}\\.js)\">")));
  EXPECT_NE(index.find("s.src='" + entry[1].str() + "'"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      index, std::regex("<link rel=\"stylesheet\" crossorigin href=\"/assets/index-[0-9a-f]{8}\\.css\">")));

  // Served as built: same bytes, typed by content.
  const auto served = resolve_request(store, std::string_view("app://localhost/"));
  ASSERT_TRUE(std::holds_alternative<ServedAsset>(served));
  EXPECT_EQ(text(std::get<ServedAsset>(served).body), index);
  EXPECT_EQ(std::get<ServedAsset>(served).mime_type, "text/html");
}

TEST(CompiledAssets, PicturesAreTypedByTheirContent) {
  const AssetStore store = compiled_asset_store();
  for (const std::string& key : store.keys()) {
    // Every key is requested by its exact path, so no fallback applies and each type follows the
    // stored file.
    const auto served = resolve_request(store, "app://localhost" + key);
    ASSERT_TRUE(std::holds_alternative<ServedAsset>(served)) << key;
    const std::string& mime = std::get<ServedAsset>(served).mime_type;
    if (key.ends_with(".png")) EXPECT_EQ(mime, "image/png") << key;
    if (key.ends_with(".jpg")) EXPECT_EQ(mime, "image/jpeg") << key;
    if (key.ends_with(".svg")) EXPECT_EQ(mime, "image/svg+xml") << key;
    if (key.ends_with(".js")) EXPECT_EQ(mime, "text/javascript") << key;
    if (key.ends_with(".css")) EXPECT_EQ(mime, "text/css") << key;
  }
}

}  // namespace
}  // namespace corvina
