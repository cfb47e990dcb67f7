/*
 * Classifies an address by parsing it, and the program's own origin, with GLib's URI parser into a
 * lower-cased scheme and host, a port and a user-information flag, then comparing those parts.
 * Anything that does not parse is refused. The list overload runs the single-origin test once per
 * origin.
 */
#include "core/navigation_policy.h"

#include <glib.h>

#include <string>

namespace corvina {
namespace {

struct UriParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty without an authority
  int port = -1;       // -1: the scheme's default
  bool has_userinfo = false;
};

std::string lower(const char* text) {
  if (!text) return {};
  g_autofree char* folded = g_ascii_strdown(text, -1);
  return folded;
}

int default_port(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

bool parse(std::string_view text, UriParts& parts) {
  // WebKit hands over canonical addresses, which never hold spaces or control characters;
  // anything else is not passed on to the desktop.
  for (const char c : text) {
    // The cast keeps bytes of 0x80 and above, such as UTF-8, from counting as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  const std::string owned(text);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) uri = g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) return false;
  parts.scheme = lower(g_uri_get_scheme(uri));
  parts.host = lower(g_uri_get_host(uri));
  parts.port = g_uri_get_port(uri);
  if (parts.port == default_port(parts.scheme)) parts.port = -1;
  parts.has_userinfo = g_uri_get_userinfo(uri) != nullptr;
  return true;
}

}  // namespace

NavigationDecision decide_navigation(std::string_view uri, std::string_view own_origin) {
  UriParts target;
  if (!parse(uri, target)) return NavigationDecision::kRefuse;

  UriParts own;
  // Only scheme, host and port are compared; path, query and fragment never matter.
  if (parse(own_origin, own) && !own.host.empty() && !target.has_userinfo && target.scheme == own.scheme &&
      target.host == own.host && target.port == own.port) {
    return NavigationDecision::kLoad;
  }
  if (target.scheme == "http" || target.scheme == "https") {
    return target.host.empty() ? NavigationDecision::kRefuse : NavigationDecision::kOpenExternally;
  }
  if (target.scheme == "mailto" || target.scheme == "tel") return NavigationDecision::kOpenExternally;
  return NavigationDecision::kRefuse;
}

NavigationDecision decide_navigation(std::string_view uri, const std::vector<std::string>& own_origins) {
  // An empty origin never yields a non-empty host, so it never matches; this gives the
  // external-or-refuse answer, which also stands when the list is empty.
  NavigationDecision decision = decide_navigation(uri, std::string_view{});
  for (const std::string& origin : own_origins) {
    if (decide_navigation(uri, origin) == NavigationDecision::kLoad) return NavigationDecision::kLoad;
  }
  return decision;
}

}  // namespace corvina
