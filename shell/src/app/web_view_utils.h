// What the shell does when a load fails or the web process goes away.
#pragma once

#include <webkit2/webkit2.h>

namespace corvina {

// "load-failed": leaves WebKit's own error page in place (returns FALSE).
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer);

// "web-process-terminated": a crashed or killed web process leaves an empty view; load the
// page again so that the window stays usable. Local storage is kept on disk by then.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer);

}  // namespace corvina
