#include "app/web_view_utils.h"

namespace corvina {

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  // A cancelled load is replaced by another one; nothing to show.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
  return FALSE;
}

bool CrashRecovery::allow_reload(std::int64_t now) {
  if (reloads == 0 || now - window_start > kWindowMicroseconds) {
    window_start = now;
    reloads = 0;
  }
  return ++reloads <= kMaxReloads;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer recovery) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "was terminated";
  if (static_cast<CrashRecovery*>(recovery)->allow_reload(g_get_monotonic_time())) {
    g_printerr("The web process %s; reloading the page.\n", why);
    webkit_web_view_reload(view);
  } else {
    g_printerr("The web process %s again; not reloading.\n", why);
  }
}

}  // namespace corvina
