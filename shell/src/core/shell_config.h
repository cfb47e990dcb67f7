// The host's fixed configuration. Built once at start, read-only afterwards.
// Nothing here is read from a file, the command line or the environment.
#pragma once

#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/semver.h"

namespace corvina {

struct PackageSettings {
  std::string product_name;  // "Corvina"
  SemVer version;            // the project version (corvina/version.h)
  std::string identifier;    // reverse-domain application id; the page never sees it
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct WindowSettings {
  std::string label;                   // "main"
  std::string url;                     // the app origin itself, "app://localhost"
  std::string title;                   // "" and never follows document.title
  Size inner_size;                     // 1200 x 900 logical pixels
  Size min_inner_size;                 // 960 x 780
  std::optional<Size> max_inner_size;  // none
  bool centered = false;               // the window manager places the window
  bool resizable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  std::optional<std::string> theme;       // none: follow the desktop
  std::optional<std::string> user_agent;  // none: the engine's default
};

struct BuildSettings {
  std::string page_dist_dir;  // "../dist" relative to the shell's project folder
  std::string dev_page_url;   // "http://localhost:1420/"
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
  std::string shell_open_pattern;       // "^https?://"
  std::regex shell_open;                // compiled from the pattern while the record is built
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

// The three values that must parse. Kept apart so that the checks can be exercised with
// bad input; the program itself only ever uses default_config_texts().
struct ConfigTexts {
  std::string version;             // the project version as text
  std::string shell_open_pattern;  // "^https?://"
  std::string dev_page_url;        // "http://localhost:1420/"
};

ConfigTexts default_config_texts();

class ConfigError : public std::runtime_error {
public:
  ConfigError(std::string step, std::string detail)
      : std::runtime_error("configuration error while trying to " + step + ": " + detail),
        step_(std::move(step)),
        detail_(std::move(detail)) {}
  const std::string& step() const { return step_; }
  const std::string& detail() const { return detail_; }
  std::string message() const { return what(); }

private:
  std::string step_;
  std::string detail_;
};

// Builds the configuration. The three checks (version, URL-scope expression, development
// page address) throw ConfigError naming the failing step; that is a programming error and
// the program ends at once.
ShellConfig build_shell_config();
ShellConfig build_shell_config(const ConfigTexts& texts);

// Checks that `text` is an absolute URL with a scheme (and a host for hierarchical ones);
// the error description otherwise.
std::optional<std::string> url_error(const std::string& text);

}  // namespace corvina
