// The script bridge between the page and the host: the document-start script, the script
// message handler and the answers run back in the page.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "bridge/core/desktop_commands.h"
#include "bridge/core/host_services.h"
#include "bridge/core/save_commands.h"
#include "core/shell_config.h"

namespace corvina {

// Adds the bridge to a web view before its first load: the document-start script goes into
// `manager` (the view's own user content manager), messages are answered in the view's main
// frame. "Shell" "open" hands addresses to the desktop's default handler.
void install_bridge(WebKitWebView* view, WebKitUserContentManager* manager, const ShellConfig& config);

// What tests replace: the opener behind "Shell" "open", and a look at each message received
// (its document address, its text, and whether it was dropped for coming from another origin).
// The program hands in the desktop and its requests for the page, and the saver of exports;
// without them a reply's end notifies nothing, no request waits and saving is refused.
struct BridgeSeams {
  std::shared_ptr<bridge::UrlOpener> opener;
  std::shared_ptr<bridge::Desktop> desktop = {};
  std::shared_ptr<bridge::DesktopRequests> requests = {};
  std::shared_ptr<bridge::FileSaver> saver = {};
  std::function<void(const std::string& document_uri, const std::string& text, bool dropped)> observe_message;
};

void install_bridge(WebKitWebView* view, WebKitUserContentManager* manager, const ShellConfig& config,
                    BridgeSeams seams);

}  // namespace corvina
