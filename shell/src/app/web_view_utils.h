// What the shell does when a load fails or the web process goes away.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>

namespace corvina {

// "load-failed": leaves WebKit's own error page in place (returns FALSE).
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer);

// Remembers recent web-process crashes so that a page that crashes the engine on every load
// is not reloaded forever.
struct CrashRecovery {
  static constexpr int kMaxReloads = 3;
  static constexpr std::int64_t kWindowMicroseconds = 60 * G_USEC_PER_SEC;
  std::int64_t window_start = 0;
  int reloads = 0;

  // True when another reload is allowed at `now` (monotonic microseconds).
  bool allow_reload(std::int64_t now);
};

// "web-process-terminated": a crashed or killed web process leaves an empty view; load the
// page again so that the window stays usable. `recovery` is a CrashRecovery.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer recovery);

}  // namespace corvina
