#include "core/error_page.h"

#include <gtest/gtest.h>

namespace corvina {
namespace {

TEST(ErrorPage, NamesEachFailureAndOffersAReload) {
  struct Case {
    PageFailure failure;
    const char* reason;
  };
  const Case cases[] = {
      {PageFailure::kCrashed, "崩溃"},
      {PageFailure::kOutOfMemory, "内存"},
      {PageFailure::kKilled, "终止"},
      {PageFailure::kLoadFailed, "加载失败"},
  };
  for (const auto& c : cases) {
    const std::string html = error_page_html(c.failure, "the detail", "app://localhost/");
    EXPECT_NE(html.find(c.reason), std::string::npos) << c.reason;
    EXPECT_NE(html.find("<code id=\"detail\">the detail</code>"), std::string::npos);
    EXPECT_NE(html.find("data-address=\"app://localhost/\" onclick=\"location.replace(this.dataset.address)\""),
              std::string::npos);
    EXPECT_NE(html.find("重新加载"), std::string::npos);
    // Self-contained: shown when nothing else can be loaded.
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("href="), std::string::npos);
  }
}

TEST(ErrorPage, DetailNeverBecomesMarkup) {
  const std::string html =
      error_page_html(PageFailure::kLoadFailed, "<img src=x onerror=\"alert('1')\">&", "http://h/?a=\"><script>");
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;"), std::string::npos);
  EXPECT_NE(html.find("data-address=\"http://h/?a=&quot;&gt;&lt;script&gt;\""), std::string::npos);
  EXPECT_EQ(escape_html(""), "");
  EXPECT_EQ(escape_html("普通文本"), "普通文本");
}

}  // namespace
}  // namespace corvina
