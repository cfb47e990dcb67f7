#include "web.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace corvina;
namespace fs = std::filesystem;

class StaticFiles : public ::testing::Test {
protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("corvina-web-" + std::to_string(::getpid()));
    fs::create_directories(base_ / "dist" / "assets");
    write(base_ / "dist" / "index.html", "index");
    write(base_ / "dist" / "assets" / "app.js", "js");
    write(base_ / "secret.txt", "secret");
    fs::create_symlink(base_ / "secret.txt", base_ / "dist" / "assets" / "link.txt");
    root_ = (base_ / "dist").string();
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  std::string index() const { return fs::canonical(base_ / "dist" / "index.html").string(); }

  fs::path base_;
  std::string root_;
};

TEST_F(StaticFiles, ServesFilesAndRoutePaths) {
  EXPECT_EQ(resolveStaticFile(root_, "/assets/app.js"), fs::canonical(base_ / "dist/assets/app.js").string());
  for (const char* route : {"/", "/chat", "/chat/15", "/creation/app/run", "/assets/"}) {
    EXPECT_EQ(resolveStaticFile(root_, route), index()) << route;
  }
  EXPECT_EQ(resolveStaticFile(root_, "/assets/missing.js"), std::nullopt);
  EXPECT_EQ(resolveStaticFile("", "/"), std::nullopt);
}

TEST_F(StaticFiles, RefusesEveryWayOut) {
  for (const char* path : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
                           "/assets/..", "/.", "/a%00b", "/a\\..\\secret.txt", "/assets/link.txt", "relative"}) {
    EXPECT_EQ(resolveStaticFile(root_, path), std::nullopt) << path;
  }
}

TEST_F(StaticFiles, PlainFilesHaveNoIndexFallback) {
  EXPECT_EQ(resolvePlainFile(root_, "/assets/app.js"), fs::canonical(base_ / "dist/assets/app.js").string());
  for (const char* path : {"/", "/chat", "/assets/", "/assets/missing.deb", "/../secret.txt", "/%2e%2e/secret.txt",
                           "/assets/link.txt", "relative"}) {
    EXPECT_EQ(resolvePlainFile(root_, path), std::nullopt) << path;
  }
}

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
  EXPECT_EQ(mimeType("x.unknown"), "application/octet-stream");
}

TEST(PercentDecode, DecodesValidEscapesOnly) {
  EXPECT_EQ(percentDecode("a%20b+c", true), "a b c");
  EXPECT_EQ(percentDecode("a%20b+c", false), "a b+c");
  EXPECT_EQ(percentDecode("%E4%BD%A0", false), "你");
  EXPECT_EQ(percentDecode("100%", false), "100%");
  EXPECT_EQ(percentDecode("%zz%4", false), "%zz%4");
}

TEST(Cors, GrantsOnlyListedOrigins) {
  CorsPolicy cors;
  cors.allow("app://localhost");
  EXPECT_TRUE(cors.allows("app://localhost"));
  EXPECT_FALSE(cors.allows("app://localhost.evil"));
  EXPECT_FALSE(cors.allows(""));
  EXPECT_FALSE(cors.allows("null"));
}

TEST(HtmlEscape, EscapesMarkup) { EXPECT_EQ(htmlEscape("<a href=\"x\">'&"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;"); }

TEST(LoopbackHost, AcceptsLoopbackNamesOnly) {
  for (const char* host : {"127.0.0.1:8420", "127.0.0.1", "localhost:8420", "localhost", "[::1]:8420", "[::1]"}) {
    EXPECT_TRUE(isLoopbackHostHeader(host)) << host;
  }
  for (const char* host : {"", "evil.example", "evil.example:8420", "127.0.0.1.evil.example", "localhost.evil:1",
                           "[::2]:1", "[::1]x", "10.0.0.1:8420"}) {
    EXPECT_FALSE(isLoopbackHostHeader(host)) << host;
  }
}
