// The built-in host modules (App, Event, Window, Shell, Http, Notification): which commands
// answer and which the configuration refuses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bridge/core/answer_script.h"
#include "bridge/core/bridge_settings.h"
#include "bridge/core/host_services.h"
#include "bridge/core/json_text.h"

namespace corvina::bridge {

// "command `CMD` of module `MODULE` is not allowed by the shell configuration"
std::string refusal_text(const std::string& module, const std::string& command);

// "url not allowed on the configured scope: URL"
std::string http_scope_text(const std::string& url);

class BuiltinModules {
public:
  BuiltinModules(const BridgeSettings& settings, UrlOpener& opener, const WindowInfo* window)
      : settings_(settings), opener_(opener), window_(window) {}

  // `message` is the message's "message" value: the module's own "cmd" and arguments.
  void call(const std::string& module, const Json& message, Responder& responder);

  // A new document has no listeners; the old document's callbacks are gone with it.
  void forget_page_state();

private:
  void app(const std::string& cmd, Responder& responder);
  void event(const std::string& cmd, const Json& message, Responder& responder);
  void window(const std::string& cmd, Responder& responder);
  void shell(const std::string& cmd, const Json& message, Responder& responder);
  void http(const std::string& cmd, const Json& message, Responder& responder);

  struct Listener {
    std::uint32_t id;
    std::uint32_t handler;  // page callback id
  };

  const BridgeSettings& settings_;
  UrlOpener& opener_;
  const WindowInfo* window_;
  std::map<std::string, std::vector<Listener>> listeners_;
  std::uint32_t next_listener_id_ = 1;
  std::uint32_t next_http_client_ = 1;
};

}  // namespace corvina::bridge
