#include "core/asset_request.h"

#include <gtest/gtest.h>

#include <map>

#include "test_helpers.h"
#include "tools/asset_table_builder.h"

namespace corvina {
namespace {

using testing::bytes_of;
using testing::text_of;

// The entry page that every fallback below must return byte for byte.
const std::string kIndex =
    "<!doctype html>\n<html lang=\"en\"><head><title>Corvina</title></head><body><div "
    "id=\"root\"></div></body></html>\n";
const std::string kScript = "(function(){document.title='x'})();\n";
const std::string kStyle = "/*! tailwindcss */:root{--p:#000}\n";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"180\" height=\"180\"></svg>\n";
// The explicit length keeps the embedded zero bytes; the constructor taking only a C string would
// stop at the first one.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
// Same as above: the length keeps the zero bytes inside the literal.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);

// A store shaped like the real page build, compressed by the real build tool.
class StoreFixture {
public:
  // Compresses each file first, then builds one entry per stream and a store over those entries;
  // the second loop starts only after streams_ is complete.
  explicit StoreFixture(const std::map<std::string, std::string>& files) {
    for (const auto& [key, content] : files) streams_.emplace_back(key, tools::brotli_compress(bytes_of(content)));
    for (const auto& [key, stream] : streams_) entries_.push_back(AssetEntry{key, stream});
    store_ = AssetStore(entries_, {});
  }
  const AssetStore& store() const { return store_; }

private:
  // Members are declared in this order, so streams_ and entries_ are built before store_ and
  // destroyed after it, and outlive every request made through store().
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> streams_;
  std::vector<AssetEntry> entries_;
  AssetStore store_;
};

const std::map<std::string, std::string> kPageFiles = {
    {"/index.html", kIndex},         {"/assets/index-e8b57538.js", kScript}, {"/assets/index-2f53c734.css", kStyle},
    {"/corvina.svg", kSvg},          {"/assets/corvina-9878dce8.png", kPng}, {"/assets/wx-87bb5a64.jpg", kJpeg},
    {"/about.html", "<p>about</p>"}, {"/docs/index.html", "<p>docs</p>"},
};

// key is the entry whose decoded bytes must come back, mime the type reported and log the exact
// log line expected.
struct Expected {
  const char* uri;
  const char* key;
  const char* mime;
  const char* log;  // nullptr: no line
};

TEST(ResolveRequest, ServesEveryEdgeCase) {
  const StoreFixture fixture(kPageFiles);
  // Trace for "/chat?x=1#top": the query and fragment are dropped, leaving the name "chat";
  // "/chat", "/chat.html" and "/chat/index.html" all miss, so "/index.html" is served. The log
  // line always names only the first fallback tried, which is why "/docs" logs docs.html while
  // serving "/docs/index.html".
  const Expected cases[] = {
      {"app://localhost", "/index.html", "text/html", nullptr},
      {"app://localhost/", "/index.html", "text/html", nullptr},
      {"app://localhost/index.html", "/index.html", "text/html", nullptr},
      {"app://localhost/chat", "/index.html", "text/html", "Asset `chat` not found; fallback to chat.html"},
      {"app://localhost/creation/app/new", "/index.html", "text/html",
       "Asset `creation/app/new` not found; fallback to creation/app/new.html"},
      {"app://localhost/chat?x=1#top", "/index.html", "text/html", "Asset `chat` not found; fallback to chat.html"},
      {"app://localhost/assets/index-e8b57538.js", "/assets/index-e8b57538.js", "text/javascript", nullptr},
      {"app://localhost/assets/index-e8b57538.js?v=2&a=b#frag", "/assets/index-e8b57538.js", "text/javascript",
       nullptr},
      {"app://localhost/assets/index-e8b57538.js#frag?not-a-query", "/assets/index-e8b57538.js", "text/javascript",
       nullptr},
      {"app://localhost/assets/index-e8b57538.js/", "/assets/index-e8b57538.js", "text/javascript", nullptr},
      {"app://localhost/assets/index-2f53c734.css", "/assets/index-2f53c734.css", "text/css", nullptr},
      {"app://localhost/corvina.svg", "/corvina.svg", "image/svg+xml", nullptr},
      {"app://localhost/corvina%2Esvg", "/corvina.svg", "image/svg+xml", nullptr},
      {"app://localhost/%63orvina.svg", "/corvina.svg", "image/svg+xml", nullptr},
      {"app://localhost/assets/corvina-9878dce8.png", "/assets/corvina-9878dce8.png", "image/png", nullptr},
      {"app://localhost/assets/wx-87bb5a64.jpg", "/assets/wx-87bb5a64.jpg", "image/jpeg", nullptr},
      // Missing files fall back to the entry page, typed by its content.
      {"app://localhost/assets/missing-00000000.png", "/index.html", "text/html",
       "Asset `assets/missing-00000000.png` not found; fallback to assets/missing-00000000.png.html"},
      {"app://localhost/data/settings.json", "/index.html", "text/html",
       "Asset `data/settings.json` not found; fallback to data/settings.json.html"},
      {"app://localhost/missing.svg", "/index.html", "image/svg+xml",
       "Asset `missing.svg` not found; fallback to missing.svg.html"},
      // The fallback order: NAME.html, then NAME/index.html, then index.html.
      {"app://localhost/about", "/about.html", "text/html", "Asset `about` not found; fallback to about.html"},
      {"app://localhost/docs", "/docs/index.html", "text/html", "Asset `docs` not found; fallback to docs.html"},
      {"app://localhost/docs/", "/docs/index.html", "text/html", "Asset `docs` not found; fallback to docs.html"},
      // Only one trailing "/" is removed.
      {"app://localhost/chat//", "/index.html", "text/html", "Asset `chat/` not found; fallback to chat/.html"},
      // Keys compare byte for byte; nothing is normalised.
      {"app://localhost/INDEX.HTML", "/index.html", "text/html",
       "Asset `INDEX.HTML` not found; fallback to INDEX.HTML.html"},
      {"app://localhost/./corvina.svg", "/index.html", "image/svg+xml",
       "Asset `./corvina.svg` not found; fallback to ./corvina.svg.html"},
      {"app://localhost/assets/../corvina.svg", "/index.html", "image/svg+xml",
       "Asset `assets/../corvina.svg` not found; fallback to assets/../corvina.svg.html"},
      // A name that already begins with "/" is its own key.
      {"app://localhost//corvina.svg", "/corvina.svg", "image/svg+xml", nullptr},
      // Invalid UTF-8 in the path becomes U+FFFD.
      {"app://localhost/%FFchat", "/index.html", "text/html",
       "Asset `\xEF\xBF\xBD"
       "chat` not found; fallback to \xEF\xBF\xBD"
       "chat.html"},
      {"app://localhost/%E4%BD%A0", "/index.html", "text/html",
       "Asset `\xE4\xBD\xA0` not found; fallback to \xE4\xBD\xA0.html"},
      // Another origin has no path here: the entry page.
      {"https://example.com/assets/index-e8b57538.js", "/index.html", "text/html", nullptr},
      {"", "/index.html", "text/html", nullptr},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.uri);
    // The same fixture serves every case, so no case may depend on state left by another.
    const ResolvedAsset resolved = resolve_request(fixture.store(), std::string_view(c.uri));
    const auto* served = std::get_if<ServedAsset>(&resolved);
    // Every URI in the table, including an empty one and another origin, must be served; none may
    // produce an error.
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->mime_type, c.mime);
    if (c.log) {
      EXPECT_EQ(served->log_line, std::optional<std::string>(c.log));
    } else {
      // The text after << is built only when the check fails, and it fails only when log_line
      // holds a value, so the dereference is never reached on an empty optional.
      EXPECT_FALSE(served->log_line) << *served->log_line;
    }
    // Comparing the decoded body against the file chosen by key checks both the key choice and the
    // decompression.
    EXPECT_EQ(text_of(served->body), kPageFiles.at(c.key));
  }
}

TEST(ResolveRequest, ServesTheEntryPageByteForByte) {
  const StoreFixture fixture(kPageFiles);
  const auto resolved = resolve_request(fixture.store(), std::string_view("app://localhost/"));
  EXPECT_EQ(text_of(std::get<ServedAsset>(resolved).body), kIndex);
}

// A missing URI fails with its own message and no log line, unlike a missing entry page, which
// keeps the miss log line.
TEST(ResolveRequest, FailsWithoutUriOrEntryPage) {
  const StoreFixture full(kPageFiles);
  const auto no_uri = resolve_request(full.store(), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<AssetRequestError>(no_uri));
  EXPECT_EQ(std::get<AssetRequestError>(no_uri).message, "Could not get uri.");
  EXPECT_FALSE(std::get<AssetRequestError>(no_uri).log_line);

  const StoreFixture without_index({{"/corvina.svg", kSvg}});
  const auto missing = resolve_request(without_index.store(), std::string_view("app://localhost/chat"));
  ASSERT_TRUE(std::holds_alternative<AssetRequestError>(missing));
  EXPECT_EQ(std::get<AssetRequestError>(missing).message, "Could not get requested file.");
  EXPECT_EQ(std::get<AssetRequestError>(missing).log_line,
            std::optional<std::string>("Asset `chat` not found; fallback to chat.html"));

  // The exact key still serves without an entry page.
  const auto svg = resolve_request(without_index.store(), std::string_view("app://localhost/corvina.svg"));
  EXPECT_TRUE(std::holds_alternative<ServedAsset>(svg));

  // With an empty store, even the bare origin misses.
  const StoreFixture empty({});
  const auto bare = resolve_request(empty.store(), std::string_view("app://localhost"));
  ASSERT_TRUE(std::holds_alternative<AssetRequestError>(bare));
  EXPECT_EQ(std::get<AssetRequestError>(bare).message, "Could not get requested file.");
  // The bare origin asks for "index.html" itself, which is a miss like any other.
  EXPECT_EQ(std::get<AssetRequestError>(bare).log_line,
            std::optional<std::string>("Asset `index.html` not found; fallback to index.html.html"));
}

// A stream that fails to decode turns into an error, never into a served body.
TEST(ResolveRequest, DamagedStreamFailsTheRequest) {
  const std::vector<std::uint8_t> garbage = bytes_of("this is not brotli at all");
  const AssetEntry entries[] = {{"/index.html", garbage}};
  const AssetStore store(entries, {});
  const auto resolved = resolve_request(store, std::string_view("app://localhost"));
  ASSERT_TRUE(std::holds_alternative<AssetRequestError>(resolved));
  EXPECT_EQ(std::get<AssetRequestError>(resolved).message, "Could not get requested file.");
}

// Each get returns a separately owned buffer: clearing the first result leaves the second call
// unaffected.
TEST(AssetStore, GetDecompressesEveryCallAndComparesKeysExactly) {
  const StoreFixture fixture(kPageFiles);
  const AssetStore& store = fixture.store();
  EXPECT_EQ(store.size(), kPageFiles.size());
  auto first = store.get("/assets/index-e8b57538.js");
  ASSERT_TRUE(first);
  first->clear();  // the caller owns its copy; the next call decodes afresh
  const auto second = store.get("/assets/index-e8b57538.js");
  ASSERT_TRUE(second);
  EXPECT_EQ(text_of(*second), kScript);
  // Lookup is exact: a missing leading "/", different case, an added trailing "/" or an empty key
  // all miss.
  EXPECT_FALSE(store.get("assets/index-e8b57538.js"));
  EXPECT_FALSE(store.get("/Index.html"));
  EXPECT_FALSE(store.get("/index.html/"));
  EXPECT_FALSE(store.get(""));
}

}  // namespace
}  // namespace corvina
