// What the shell does when a load fails or the web process goes away: never a blank window.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

namespace corvina {

// "load-failed": a failed load of the main frame shows the local error page with the reason and
// a reload button (cancelled loads and loads stopped by the navigation policy are no failure).
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer);

// Remembers recent web-process crashes so that a page that crashes the engine on every load
// is not reloaded forever.
struct CrashRecovery {
  static constexpr int kMaxReloads = 3;
  static constexpr std::int64_t kWindowMicroseconds = std::int64_t{60} * G_USEC_PER_SEC;
  std::int64_t window_start = 0;
  int reloads = 0;
  std::string start_address;  // loaded again when the view has no address of its own

  // True when another reload is allowed at `now` (monotonic microseconds).
  bool allow_reload(std::int64_t now);
};

// "web-process-terminated": a crashed or killed web process leaves an empty view; load the
// page again so that the window stays usable, or, past the reload budget, show the local error
// page with the reason. `recovery` is a CrashRecovery.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer recovery);

}  // namespace corvina
