#include "app/web_view_utils.h"

namespace corvina {

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  // A cancelled load is replaced by another one; nothing to show.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "was terminated";
  g_printerr("The web process %s; reloading the page.\n", why);
  webkit_web_view_reload(view);
}

}  // namespace corvina
