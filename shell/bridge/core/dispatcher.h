// Turns one posted message text into what the page must run to answer it. Runs on the UI
// thread, one message at a time; the glue runs the scripts in the page's main frame, in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/bridge_settings.h"
#include "bridge/core/commands.h"
#include "bridge/core/host_services.h"
#include "bridge/core/modules.h"

namespace corvina::bridge {

class Dispatcher {
public:
  Dispatcher(BridgeSettings settings, UrlOpener& opener, const WindowInfo* window,
             CommandHandler commands = program_commands);

  // `document_uri` is the address of the web view's current document: messages from any
  // other origin than the app origin are dropped (nothing to run).
  std::vector<PageScript> handle(std::string_view document_uri, std::string_view text);

private:
  BridgeSettings settings_;
  BuiltinModules modules_;
  CommandHandler commands_;
};

}  // namespace corvina::bridge
