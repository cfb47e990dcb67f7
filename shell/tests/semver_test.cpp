#include "core/semver.h"

#include <gtest/gtest.h>

namespace corvina {
namespace {

TEST(SemVer, ParsesVersionsWithPreReleaseAndBuild) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  const Case cases[] = {
      {"1.5.0", {1, 5, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},  // build identifiers may have leading zeros
  };
  for (const Case& c : cases) {
    const auto parsed = parse_semver(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
    EXPECT_EQ(parsed->to_string(), c.text);
  }
}

TEST(SemVer, RejectsTextsThatAreNotSemanticVersions) {
  for (const char* text :
       {"", "1", "1.5", "1.5.0.0", "01.5.0", "1.05.0", "1.5.00", "v1.5.0", "1.5.0-", "1.5.0+", "1.5.0-alpha..1",
        "1.5.0-01", "1.5.0-al$pha", " 1.5.0", "1.5.0 ", "-1.5.0", "1.5.x", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace corvina
