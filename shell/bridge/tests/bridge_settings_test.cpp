/*
 * Checks that the shipped configuration becomes the expected settings: product name and version,
 * an open pattern admitting http and https only, and an empty http allow list.
 */
#include "bridge/core/bridge_settings.h"

#include <gtest/gtest.h>

#include "core/shell_config.h"
#include "corvina/version.h"

namespace corvina::bridge {
namespace {

TEST(BridgeSettings, TakeTheShippedConfiguration) {
  const BridgeSettings settings = settings_from_config(build_shell_config());
  EXPECT_EQ(settings.product_name, "Corvina");
  EXPECT_EQ(settings.version, kVersion);
  EXPECT_EQ(settings.shell_open_pattern, "^https?://");
  EXPECT_TRUE(settings.http_allow.empty());
  // The compiled regex must agree with the pattern text: a web address matches, a file path does
  // not.
  EXPECT_TRUE(std::regex_search("https://example.com/", settings.shell_open));
  EXPECT_FALSE(std::regex_search("file:///etc/passwd", settings.shell_open));
  EXPECT_FALSE(settings.shell_version.empty());
}

}  // namespace
}  // namespace corvina::bridge
