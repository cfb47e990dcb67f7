/*
 * Builds the fixed shell configuration from three texts. It checks the version, the shell-open
 * pattern and the development page address in that order and throws ConfigError at the first that
 * fails. url_error rejects blanks and control bytes itself, then lets GLib parse the address and,
 * for web and websocket schemes, demands a host. Every other setting is written directly into the
 * record.
 */
#include "core/shell_config.h"

#include <glib.h>

#include "corvina/version.h"

namespace corvina {

ConfigTexts default_config_texts() {
  return ConfigTexts{
      .version = std::string(kVersion),
      .shell_open_pattern = "^https?://",
      .dev_page_url = "http://localhost:1420/",
  };
}

std::optional<std::string> url_error(const std::string& text) {
  // GLib tolerates spaces and control characters; an address never holds them.
  for (unsigned char c : text) {
    // The byte is read as unsigned, so bytes from 0x80 up pass this check. Only ASCII space,
    // control characters and DEL are refused.
    if (c <= 0x20 || c == 0x7F) return "URL '" + text + "' contains a space or control character";
  }
  GError* raw_error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &raw_error);
  // Wrapping the GError, and the GUri after its null check, in g_autoptr frees both on every
  // return path.
  g_autoptr(GError) error = raw_error;
  if (!uri) return std::string(error ? error->message : "not a URL");
  g_autoptr(GUri) owned = uri;
  const char* host = g_uri_get_host(owned);
  const char* scheme = g_uri_get_scheme(owned);
  const bool needs_host = g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0 ||
                          g_strcmp0(scheme, "ws") == 0 || g_strcmp0(scheme, "wss") == 0;
  // An empty host string is treated the same as a missing one.
  if (needs_host && (!host || !*host)) {
    return "URL '" + text + "' has no host";
  }
  return std::nullopt;
}

ShellConfig build_shell_config(const ConfigTexts& texts) {
  ShellConfig config;

  auto version = parse_semver(texts.version);
  if (!version) throw ConfigError("parse the package version", "'" + texts.version + "' is not a semantic version");
  config.package = PackageSettings{
      .product_name = "Corvina",
      .version = *version,
      .identifier = "com.corvina.desktop",
  };

  WindowSettings main_window;
  main_window.label = "main";
  main_window.url = kAppOrigin;
  main_window.title = "";
  main_window.inner_size = {1200, 900};
  main_window.min_inner_size = {960, 780};
  config.windows.push_back(std::move(main_window));

  config.scopes.shell_open_pattern = texts.shell_open_pattern;
  try {
    // The std::regex constructor throws regex_error on a bad pattern. It is rethrown as
    // ConfigError so that the message names the failing step.
    config.scopes.shell_open = std::regex(texts.shell_open_pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& error) {
    throw ConfigError("compile the shell-open URL scope", "'" + texts.shell_open_pattern + "': " + error.what());
  }

  if (auto error = url_error(texts.dev_page_url)) throw ConfigError("parse the development page address", *error);
  config.build = BuildSettings{
      .page_dist_dir = "../dist",
      .dev_page_url = texts.dev_page_url,
      .with_global_api = false,
  };

  config.security = SecuritySettings{};
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  return config;
}

ShellConfig build_shell_config() { return build_shell_config(default_config_texts()); }

}  // namespace corvina
