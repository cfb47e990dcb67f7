#include "bridge/core/origin.h"

#include <gtest/gtest.h>

namespace corvina::bridge {
namespace {

struct OriginCase {
  const char* uri;
  bool app_origin;
};

class OriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, ComparesTheWholeOrigin) {
  EXPECT_EQ(is_app_origin(GetParam().uri), GetParam().app_origin) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Uris, OriginTest,
    ::testing::Values(OriginCase{"app://localhost", true}, OriginCase{"app://localhost/", true},
                      OriginCase{"app://localhost/chat?x=1#top", true}, OriginCase{"app://localhost?x", true},
                      OriginCase{"app://localhost#frag", true},
                      // A prefix match would take these for the app origin.
                      OriginCase{"app://localhost.evil/", false}, OriginCase{"app://localhost.evil", false},
                      OriginCase{"app://localhost:8080/", false}, OriginCase{"app://localhost@evil.example/", false},
                      OriginCase{"app://user@localhost/", false}, OriginCase{"https://localhost/", false},
                      OriginCase{"http://127.0.0.1:8420/", false}, OriginCase{"about:blank", false},
                      OriginCase{"data:text/html,app://localhost", false}, OriginCase{"", false},
                      OriginCase{"app:localhost", false}));

TEST(OriginOf, CutsAtPathQueryOrFragment) {
  EXPECT_EQ(origin_of("https://example.com:8443/a/b?c#d"), "https://example.com:8443");
  EXPECT_EQ(origin_of("app://localhost"), "app://localhost");
  // A string with no scheme has no origin, so the result is empty.
  EXPECT_EQ(origin_of("no-scheme"), "");
}

}  // namespace
}  // namespace corvina::bridge
