#include "app/web_view_utils.h"

#include "core/error_page.h"

namespace corvina {
namespace {

// The error page stands in for the failed address (it is what the view shows for it), and its
// button loads that address again.
void show_error_page(WebKitWebView* view, PageFailure failure, const char* detail, const char* address) {
  const std::string html = error_page_html(failure, detail ? detail : "", address ? address : "");
  webkit_web_view_load_alternate_html(view, html.c_str(), address, nullptr);
}

}  // namespace

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  // A cancelled load is replaced by another one; a load the navigation policy stopped (a
  // download, a link handed to the browser) is not a failure of the page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return TRUE;
  }
  g_printerr("Loading %s failed: %s\n", uri, error->message);
  show_error_page(view, PageFailure::kLoadFailed, error->message, uri);
  return TRUE;
}

bool CrashRecovery::allow_reload(std::int64_t now) {
  if (reloads == 0 || now - window_start > kWindowMicroseconds) {
    window_start = now;
    reloads = 0;
  }
  return ++reloads <= kMaxReloads;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* recovery = static_cast<CrashRecovery*>(data);
  PageFailure failure = PageFailure::kCrashed;
  const char* why = "crashed";
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      failure = PageFailure::kOutOfMemory;
      why = "ran out of memory";
      break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      failure = PageFailure::kKilled;
      why = "was terminated";
      break;
  }
  if (recovery->allow_reload(g_get_monotonic_time())) {
    g_printerr("The web process %s; reloading the page.\n", why);
    webkit_web_view_reload(view);
    return;
  }
  g_printerr("The web process %s again; showing the error page.\n", why);
  const char* address = webkit_web_view_get_uri(view);
  const std::string detail =
      std::string("The web process ") + why + " " + std::to_string(recovery->reloads) + " times within a minute.";
  show_error_page(view, failure, detail.c_str(), address && *address ? address : recovery->start_address.c_str());
}

}  // namespace corvina
