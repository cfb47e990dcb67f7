/*
 * Checks the HTTP helpers: static file resolution under a root, with and without the index
 * fallback, and builders and parsers for header values. It also covers host and address checks,
 * CORS, the request framer that splits a byte stream into heads and bodies, and the page's script
 * policy. StaticFiles builds a real directory tree with a secret file outside the root and a
 * symlink pointing to it, so paths are checked against the actual file system.
 */
#include "http/web.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace corvina;
namespace fs = std::filesystem;

class StaticFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The directory name carries the pid, so test processes running in parallel do not share a
    // tree; TearDown removes it after each test.
    base_ = fs::temp_directory_path() / ("corvina-web-" + std::to_string(::getpid()));
    fs::create_directories(base_ / "dist" / "assets");
    write(base_ / "dist" / "index.html", "index");
    write(base_ / "dist" / "assets" / "app.js", "js");
    write(base_ / "secret.txt", "secret");
    // The link sits inside dist but points outside it, so it must be refused even though its path
    // looks as if it were under the root.
    fs::create_symlink(base_ / "secret.txt", base_ / "dist" / "assets" / "link.txt");
    root_ = (base_ / "dist").string();
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  // The resolvers return canonical paths, so the expected index path is made canonical too before
  // comparing.
  std::string index() const { return fs::canonical(base_ / "dist" / "index.html").string(); }

  fs::path base_;
  std::string root_;
};

TEST_F(StaticFiles, ServesFilesAndRoutePaths) {
  EXPECT_EQ(resolveStaticFile(root_, "/assets/app.js"), fs::canonical(base_ / "dist/assets/app.js").string());
  // Route paths, including a directory with a trailing slash, fall back to index.html. A missing
  // asset such as missing.js gives nullopt, so not every miss falls back.
  for (const char* route : {"/", "/chat", "/chat/15", "/creation/app/run", "/assets/"}) {
    EXPECT_EQ(resolveStaticFile(root_, route), index()) << route;
  }
  EXPECT_EQ(resolveStaticFile(root_, "/assets/missing.js"), std::nullopt);
  // An empty root serves nothing, not even the index.
  EXPECT_EQ(resolveStaticFile("", "/"), std::nullopt);
}

TEST_F(StaticFiles, RefusesEveryWayOut) {
  // Each path tries a different way out: dot segments, plain and percent-encoded, an encoded
  // slash, a NUL, backslashes, the symlink, and a path without a leading slash. Every one must
  // give nullopt.
  for (const char* path : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
                           "/assets/..", "/.", "/a%00b", "/a\\..\\secret.txt", "/assets/link.txt", "relative"}) {
    EXPECT_EQ(resolveStaticFile(root_, path), std::nullopt) << path;
  }
}

// resolvePlainFile serves only existing regular files: routes, directories and missing files give
// nullopt where resolveStaticFile would return index.html.
TEST_F(StaticFiles, PlainFilesHaveNoIndexFallback) {
  EXPECT_EQ(resolvePlainFile(root_, "/assets/app.js"), fs::canonical(base_ / "dist/assets/app.js").string());
  for (const char* path : {"/", "/chat", "/assets/", "/assets/missing.deb", "/../secret.txt", "/%2e%2e/secret.txt",
                           "/assets/link.txt", "relative"}) {
    EXPECT_EQ(resolvePlainFile(root_, path), std::nullopt) << path;
  }
}

// Every byte outside the plain set is percent-encoded in uppercase hex, including space, quote,
// CR, LF and semicolon, so the name cannot break out of the header. UTF-8 characters are encoded
// byte by byte.
TEST(AttachmentDisposition, EncodesEveryByteOutsideThePlainSet) {
  EXPECT_EQ(attachmentDisposition("corvina_1.5.0_amd64.deb"), "attachment; filename*=UTF-8''corvina_1.5.0_amd64.deb");
  EXPECT_EQ(attachmentDisposition("a b\"\r\n;.deb"), "attachment; filename*=UTF-8''a%20b%22%0D%0A%3B.deb");
  EXPECT_EQ(attachmentDisposition("客户端.deb"), "attachment; filename*=UTF-8''%E5%AE%A2%E6%88%B7%E7%AB%AF.deb");
}

TEST(Mime, KnowsThePageTypes) {
  EXPECT_EQ(mimeType("/a/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mimeType("x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mimeType("x.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mimeType("x.svg"), "image/svg+xml");
  // Unknown extensions fall back to a generic binary type.
  EXPECT_EQ(mimeType("x.unknown"), "application/octet-stream");
}

TEST(PercentDecode, DecodesValidEscapesOnly) {
  // The second argument turns + into a space, as in form data; without it + stays.
  EXPECT_EQ(percentDecode("a%20b+c", true), "a b c");
  EXPECT_EQ(percentDecode("a%20b+c", false), "a b+c");
  EXPECT_EQ(percentDecode("%E4%BD%A0", false), "你");
  // A % not followed by two hex digits is copied as it is instead of failing.
  EXPECT_EQ(percentDecode("100%", false), "100%");
  EXPECT_EQ(percentDecode("%zz%4", false), "%zz%4");
}

TEST(Cors, GrantsOnlyListedOrigins) {
  CorsPolicy cors;
  cors.allow("app://localhost");
  EXPECT_TRUE(cors.allows("app://localhost"));
  // Origins must match exactly: a longer host that starts with the allowed one fails, and so do
  // the empty origin and "null".
  EXPECT_FALSE(cors.allows("app://localhost.evil"));
  EXPECT_FALSE(cors.allows(""));
  EXPECT_FALSE(cors.allows("null"));
}

TEST(HtmlEscape, EscapesMarkup) { EXPECT_EQ(htmlEscape("<a href=\"x\">'&"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;"); }

// Only loopback names, with or without a port, pass. A name that merely starts like one, another
// IPv6 address, and extra text after the bracket all fail.
TEST(LoopbackHost, AcceptsLoopbackNamesOnly) {
  for (const char* host : {"127.0.0.1:8420", "127.0.0.1", "localhost:8420", "localhost", "[::1]:8420", "[::1]"}) {
    EXPECT_TRUE(isLoopbackHostHeader(host)) << host;
  }
  for (const char* host : {"", "evil.example", "evil.example:8420", "127.0.0.1.evil.example", "localhost.evil:1",
                           "[::2]:1", "[::1]x", "10.0.0.1:8420"}) {
    EXPECT_FALSE(isLoopbackHostHeader(host)) << host;
  }
}

// canonicalIpAddress accepts only a bare address and returns it in canonical form, with IPv6
// compressed and lowercased. Ports, brackets, spaces, lists, host names and short forms give
// nullopt.
TEST(IpAddress, CanonicalFormOfAddressesOnly) {
  const std::vector<std::pair<std::string, std::string>> addresses = {
      {"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"0:0:0:0:0:0:0:1", "::1"}, {"2001:DB8::A", "2001:db8::a"}};
  for (const auto& [given, canonical] : addresses) EXPECT_EQ(canonicalIpAddress(given), canonical) << given;
  for (const char* text : {"", "localhost", "127.0.0.1:80", " 127.0.0.1", "127.0.0.1, 10.0.0.1", "[::1]", "1.2.3"}) {
    EXPECT_EQ(canonicalIpAddress(text), std::nullopt) << text;
  }
  // The length is given explicitly so that the embedded NUL is part of the input; the text after
  // it must not be ignored.
  EXPECT_EQ(canonicalIpAddress(std::string_view("127.0.0.1\0x", 11)), std::nullopt);
}

// Any path segment that starts with a dot is refused, also when the dot is percent-encoded or the
// file sits in a subdirectory.
TEST_F(StaticFiles, NeverServesHiddenFiles) {
  write(base_ / "dist" / ".env", "SECRET=1");
  fs::create_directories(base_ / "dist" / ".git");
  write(base_ / "dist" / ".git" / "config", "[core]");
  for (const char* path : {"/.env", "/.git/config", "/%2egit/config", "/.git/", "/assets/.env"}) {
    EXPECT_EQ(resolveStaticFile(root_, path), std::nullopt) << path;
  }
}

// parseHostHeader lowercases the host, strips the brackets from IPv6 and reads an optional port
// from 1 to 65535. User info, an empty port, non-digits, spaces, paths, unclosed or empty
// brackets, two colons, oversized ports and non-hex IPv6 are all refused.
TEST(HostHeader, ReadsHostAndPortOnly) {
  struct Case {
    const char* value;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
  };
  const Case good[] = {
      {"localhost", "localhost", std::nullopt},
      {"LocalHost:8420", "localhost", 8420},
      {"127.0.0.1:1", "127.0.0.1", 1},
      {"[::1]", "::1", std::nullopt},
      {"[::1]:65535", "::1", 65535},
      {"a-b.example_c", "a-b.example_c", std::nullopt},
  };
  for (const auto& c : good) {
    auto parsed = parseHostHeader(c.value);
    ASSERT_TRUE(parsed) << c.value;
    EXPECT_EQ(parsed->host, *c.host) << c.value;
    EXPECT_EQ(parsed->port, c.port) << c.value;
  }
  for (const char* bad :
       {"", "localhost:80@evil.example", "user@localhost", "localhost:", "localhost:65536", "localhost:8o",
        "local host", "localhost/x", "[::1", "[]", "[::1]x", "[::1]:", "a:1:2", "localhost:123456", "[::g]"}) {
    EXPECT_FALSE(parseHostHeader(bad)) << bad;
  }
  // The same value also fails the loopback check, which does not take the text before @ as the
  // host.
  EXPECT_FALSE(isLoopbackHostHeader("localhost:80@evil.example"));
}

namespace {

// Feeds the bytes in pieces of `step` and returns the refusal status (0 for none).
int framingOf(const std::string& bytes, size_t step = 1) {
  // The framer is built with a head limit of 1024 and a body limit of 100, which the 431 and 413
  // cases rely on: a 2000-byte header is too large, and so is a declared body of 101 bytes.
  RequestFramer framer(1024, 100);
  for (size_t i = 0; i < bytes.size(); i += step) {
    // Feeding stops at the first refusal, so the returned status is that of the first problem
    // found.
    if (auto refusal = framer.feed(std::string_view(bytes).substr(i, step))) return refusal->status;
  }
  return 0;
}

}  // namespace

// Each request must get the same status whether fed byte by byte, in 7-byte pieces or all at once,
// so no decision depends on where reads split. A repeated identical Content-Length is accepted,
// while differing, signed or listed lengths, chunked bodies, a GET with a body, folded lines, a
// space before the colon and two Host fields get 400.
TEST(RequestFramer, RefusesAmbiguousFraming) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"plain GET", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
      {"POST with a body", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 0},
      {"same length twice", "POST /x HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc", 0},
      {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\n", 0},
      {"empty lines before the request", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 0},
      {"two lengths", "POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"signed length", "POST /x HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", 400},
      {"list length", "POST /x HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\nabc", 400},
      {"chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"body on GET", "GET / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", 400},
      {"folding", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400},
      {"space before colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"other method", "DELETE / HTTP/1.1\r\n\r\n", 405},
      {"body too large", "POST /x HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
      {"head too large", "GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(framingOf(c.bytes), c.status) << c.name;
    EXPECT_EQ(framingOf(c.bytes, 7), c.status) << c.name << " in pieces";
    EXPECT_EQ(framingOf(c.bytes, c.bytes.size()), c.status) << c.name << " at once";
  }
}

// phase moves from Waiting to Head on the first head byte, to Body once a head with a length ends,
// and back to Waiting when nothing is pending. headsStarted and headsDone count heads begun and
// heads finished.
TEST(RequestFramer, FollowsHeadsAndBodiesAcrossRequests) {
  RequestFramer framer(1024, 100);
  EXPECT_EQ(framer.phase(), RequestFramer::Phase::Waiting);
  framer.feed("POST /x HTTP/1.1\r\nContent-Le");
  EXPECT_EQ(framer.phase(), RequestFramer::Phase::Head);
  framer.feed("ngth: 5\r\nOrigin: app://localhost\r\n\r\nab");
  EXPECT_EQ(framer.phase(), RequestFramer::Phase::Body);
  // Field lookup ignores case: the header was sent as Origin.
  EXPECT_EQ(framer.head().field("origin"), "app://localhost");
  // The body's end and the next request's head in one piece; a body's bytes are never a head.
  framer.feed("c\r\n\r\nGET / HTTP/1.1\r\n");
  EXPECT_EQ(framer.phase(), RequestFramer::Phase::Head);
  EXPECT_EQ(framer.headsStarted(), 2u);
  EXPECT_EQ(framer.headsDone(), 1u);
  EXPECT_EQ(framer.head().method, "GET");
  // This empty line ends the GET head; with no body to read, the framer waits again.
  framer.feed("\r\n");
  EXPECT_EQ(framer.phase(), RequestFramer::Phase::Waiting);
}

// inlineScripts returns the text of script elements that have no src, matching the tag name in any
// case and with a tab or space before attributes. pagePolicy puts the given hashes in script-src
// after 'self', forbids framing and leaves out unsafe-eval.
TEST(PagePolicy, AllowsExactlyThePagesInlineScripts) {
  const std::string html =
      "<html><head><script>\n  setTheme();\n</script><SCRIPT type=\"module\" src=\"/assets/a.js\"></SCRIPT>"
      "<script type=\"module\">boot()</script></head><body><script\tsrc=\"/b.js\"></script></body></html>";
  EXPECT_EQ(inlineScripts(html), (std::vector<std::string>{"\n  setTheme();\n", "boot()"}));
  EXPECT_TRUE(inlineScripts("<p>no scripts</p>").empty());
  std::string policy = pagePolicy({"sha256-abc="});
  EXPECT_NE(policy.find("script-src 'self' 'sha256-abc='; "), std::string::npos);
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}
