/*
 * Opens a URL with GIO's default handler for its scheme: no value on success, otherwise the reason
 * as text.
 */
#include "bridge/gio_url_opener.h"

#include <gio/gio.h>

namespace corvina {

std::optional<std::string> GioUrlOpener::open(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  // When GIO fails without setting an error, a generic text naming the URL is returned.
  return error ? std::string(error->message) : "could not open " + url;
}

}  // namespace corvina
