// Bridge settings with the values of the shipped configuration, for tests that must not
// depend on how the shell builds its configuration record.
#pragma once

#include "bridge/core/bridge_settings.h"
#include "corvina/version.h"

namespace corvina::bridge::testing {

inline BridgeSettings shipped_settings() {
  return BridgeSettings{
      .product_name = "Corvina",
      .version = std::string(kVersion),
      .shell_version = shell_runtime_version(),
      .shell_open_pattern = "^https?://",
      .shell_open = std::regex("^https?://"),
      .http_allow = {},
  };
}

}  // namespace corvina::bridge::testing
