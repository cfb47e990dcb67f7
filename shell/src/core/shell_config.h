// The host's fixed configuration. Built once at start, read-only afterwards.
// Nothing here is read from a file, the command line or the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace corvina {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  std::string to_string() const;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nothing when the text is not a semantic version.
std::optional<SemVer> parse_semver(const std::string& text);

struct PackageSettings {
  std::string product_name;    // "Corvina"
  SemVer version;              // 1.5.0
  std::string identifier;      // reverse-domain application id; the page never sees it
};

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowSettings {
  std::string label;           // "main"
  std::string url;             // the app origin itself, "app://localhost"
  std::string title;           // "" and never follows document.title
  Size inner_size;             // 1200 x 900 logical pixels
  Size min_inner_size;         // 960 x 780
  std::optional<Size> max_inner_size;  // none
  bool resizable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
};

struct BuildSettings {
  std::string page_dist_dir;   // "../dist" relative to the shell's project folder
  std::string dev_page_url;    // "http://localhost:1420/"
  bool with_global_api = false;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none
  bool freeze_prototype = false;
};

struct BundleSettings {
  std::vector<std::string> icons;  // the first PNG is the window icon's source
};

// Which built-in host modules answer is fixed here; only the shell-open scope is non-empty.
struct BridgeScopes {
  std::string shell_open_pattern;  // "^https?://"
  std::regex shell_open;           // compiled from the pattern while the record is built
  std::vector<std::string> http_allow;  // empty: every host-side HTTP request is refused
  std::vector<std::string> fs_allow;    // empty
};

struct ShellConfig {
  PackageSettings package;
  std::vector<WindowSettings> windows;  // exactly one: the main window
  BuildSettings build;
  SecuritySettings security;
  BundleSettings bundle;
  BridgeScopes scopes;

  const WindowSettings& main_window() const { return windows.front(); }
};

// The app origin served by the scheme handler and the only origin the bridge talks to.
inline constexpr const char* kAppOrigin = "app://localhost";

// Builds the configuration. The three checks made while building (version, URL-scope
// expression, development page address) throw ConfigError naming the failing step.
ShellConfig build_shell_config();

struct ConfigError {
  std::string step;     // e.g. "parse package version"
  std::string detail;
  std::string message() const { return "configuration error while trying to " + step + ": " + detail; }
};

}  // namespace corvina
