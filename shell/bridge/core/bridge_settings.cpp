/*
 * Copies the values the bridge reads out of ShellConfig into a BridgeSettings, and turns the
 * package version into text.
 */
#include "bridge/core/bridge_settings.h"

#include "core/shell_config.h"

#ifndef CORVINA_SHELL_VERSION
// Used when the build defines no shell version, so getShellVersion still answers with a string.
#define CORVINA_SHELL_VERSION "0.0.0"
#endif

namespace corvina::bridge {

std::string shell_runtime_version() { return CORVINA_SHELL_VERSION; }

BridgeSettings settings_from_config(const ShellConfig& config) {
  return BridgeSettings{
      .product_name = config.package.product_name,
      .version = config.package.version.to_string(),
      .shell_version = shell_runtime_version(),
      .shell_open_pattern = config.scopes.shell_open_pattern,
      .shell_open = config.scopes.shell_open,
      .http_allow = config.scopes.http_allow,
  };
}

}  // namespace corvina::bridge
