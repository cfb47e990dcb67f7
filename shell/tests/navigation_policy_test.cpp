#include "core/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvina {
namespace {

constexpr auto kLoad = NavigationDecision::kLoad;
constexpr auto kOpen = NavigationDecision::kOpenExternally;
constexpr auto kRefuse = NavigationDecision::kRefuse;

struct Case {
  std::string uri;
  NavigationDecision expected;
};

TEST(NavigationPolicy, TheAppOriginLoadsWebMailAndPhoneLinksOpenOutsideTheRestIsRefused) {
  const Case cases[] = {
      // The program's own pages, wherever a link in them points.
      {"app://localhost", kLoad},
      {"app://localhost/", kLoad},
      {"app://localhost/chat/15?x=1#end", kLoad},
      {"APP://LocalHost/member", kLoad},
      {"app://localhost/%E4%BD%A0", kLoad},
      // Look-alikes of the own origin.
      {"app://localhost.evil/", kRefuse},
      {"app://localhost:1/", kRefuse},
      {"app://user@localhost/", kRefuse},
      {"app://other/", kRefuse},
      {"app:localhost", kRefuse},
      // The web and the desktop's handlers.
      {"http://example.com", kOpen},
      {"https://example.com/a?b=1&c=%20#d", kOpen},
      {"HTTPS://Example.com/", kOpen},
      {"http://127.0.0.1:8420/api/tessera/apps", kOpen},
      {"https://user:secret@example.com/", kOpen},
      {"mailto:someone@example.com?subject=hi", kOpen},
      {"MAILTO:someone@example.com", kOpen},
      {"tel:+86-10-1234-5678", kOpen},
      // Everything else.
      {"http:", kRefuse},
      {"http:///no-host", kRefuse},
      {"https:example.com", kRefuse},
      {"javascript:void(0)", kRefuse},
      {"javascript:alert(document.cookie)", kRefuse},
      {"file:///etc/passwd", kRefuse},
      {"data:text/html,<script>alert(1)</script>", kRefuse},
      {"blob:app://localhost/0b8e", kRefuse},
      {"about:blank", kRefuse},
      {"ftp://example.com/file", kRefuse},
      {"ws://example.com/", kRefuse},
      {"sms:+8610", kRefuse},
      {"/chat/15", kRefuse},  // WebKit always asks with absolute addresses
      {"", kRefuse},
      {"not a uri", kRefuse},
      {"https://exa mple.com/", kRefuse},
      {std::string("app://localhost/\0x", 18), kRefuse},
      {"https://example.com/\tx", kRefuse},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_navigation(c.uri, "app://localhost"), c.expected) << c.uri;
}

TEST(NavigationPolicy, TheDevServerBuildTreatsItsOriginAsItsOwn) {
  const std::string dev = "http://localhost:1420";
  const Case cases[] = {
      {"http://localhost:1420/", kLoad}, {"http://localhost:1420/chat/new", kLoad}, {"http://LOCALHOST:1420/", kLoad},
      {"http://localhost:1421/", kOpen}, {"https://localhost:1420/", kOpen},        {"http://localhost/", kOpen},
      {"app://localhost/", kRefuse},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_navigation(c.uri, dev), c.expected) << c.uri;
  // Default ports are no port.
  EXPECT_EQ(decide_navigation("http://example.com:80/x", "http://example.com"), kLoad);
  EXPECT_EQ(decide_navigation("https://example.com/x", "https://example.com:443"), kLoad);
}

TEST(NavigationPolicy, WithSeveralOwnOriginsAnyOfThemLoads) {
  const std::vector<std::string> own{"app://localhost", "http://localhost:1420"};
  const Case cases[] = {
      {"app://localhost/chat", kLoad}, {"http://localhost:1420/", kLoad}, {"http://localhost:1421/", kOpen},
      {"https://example.com/", kOpen}, {"mailto:a@b.c", kOpen},           {"app://localhost.evil/", kRefuse},
      {"file:///etc/passwd", kRefuse},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_navigation(c.uri, own), c.expected) << c.uri;
  EXPECT_EQ(decide_navigation("app://localhost/", std::vector<std::string>{}), kRefuse);
}

TEST(NavigationPolicy, AnUnusableOwnOriginLoadsNothing) {
  EXPECT_EQ(decide_navigation("app://localhost/", ""), kRefuse);
  EXPECT_EQ(decide_navigation("https://example.com/", "not an origin"), kOpen);
}

}  // namespace
}  // namespace corvina
