// What the bridge needs from the shell's configuration, as plain values, so that the
// dispatcher can be built from the real configuration or from a test's own values.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace corvina {
struct ShellConfig;
}

namespace corvina::bridge {

struct BridgeSettings {
  std::string product_name;             // answered by App getAppName
  std::string version;                  // answered by App getAppVersion
  std::string shell_version;            // answered by App getShellVersion
  std::string shell_open_pattern;       // shown in the Shell open refusal
  std::regex shell_open;                // addresses Shell open may hand to the desktop
  std::vector<std::string> http_allow;  // address prefixes host-side HTTP may reach
};

// The version of this shell's own runtime, reported by App getShellVersion.
std::string shell_runtime_version();

BridgeSettings settings_from_config(const ShellConfig& config);

}  // namespace corvina::bridge
