// The web view and everything it is made with: a persistent per-user data store, its own
// web context with the app scheme, its own user content manager, settings with the
// developer tools off.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app/gobject_ptr.h"
#include "app/request_handler.h"
#include "core/shell_config.h"

namespace corvina {

struct WebViewParts {
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content_manager;
  WebKitWebView* view = nullptr;  // floating until packed into the window
};

struct WebViewOptions {
  bool controlled_by_automation = false;
};

// Where the page's local storage and caches live: "<user data dir>/<identifier>" and
// "<user cache dir>/<identifier>".
std::string web_data_directory(const ShellConfig& config);
std::string web_cache_directory(const ShellConfig& config);

// Throws std::runtime_error when WebKit hands back no object.
WebViewParts create_web_view(const ShellConfig& config, std::unique_ptr<RequestHandler> app_scheme_handler,
                             const WebViewOptions& options);

}  // namespace corvina
