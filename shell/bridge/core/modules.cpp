/*
 * Answers calls to the built-in modules. call checks the module name, checks that the payload is
 * an object holding a string cmd, then hands the command to that module's member function, which
 * answers through the Responder. Event keeps the page's listeners in listeners_ until
 * forget_page_state clears them. Window reads a WindowInfo snapshot, and Shell open goes through
 * the configured pattern and then the UrlOpener. Commands that would change a window, show or hide
 * the app, run processes or notify are refused with refusal_text, and Http requests are always
 * rejected.
 */
#include "bridge/core/modules.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

#include "bridge/core/bridge_message.h"

namespace corvina::bridge {

namespace {

// The unknown-module error lists the names in this order.
constexpr std::array<std::string_view, 6> kModules = {"App", "Event", "Window", "Shell", "Http", "Notification"};

// Exact, case-sensitive comparison against each name.
template <std::size_t N>
bool is_one_of(const std::string& value, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

std::string unknown_command_text(const std::string& module, const std::string& cmd) {
  return "unknown command `" + cmd + "` for module `" + module + "`";
}

std::string unknown_module_text(const std::string& module) {
  std::string text = "unknown module `" + module + "`, expected one of ";
  for (std::size_t i = 0; i < kModules.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(kModules[i]) + "`";
  }
  return text;
}

// Sizes and positions go out as {width, height} and {x, y} objects.
Json to_json(const PixelSize& size) { return {{"width", size.width}, {"height", size.height}}; }
Json to_json(const PixelPosition& position) { return {{"x", position.x}, {"y", position.y}}; }

Json to_json(const MonitorState& monitor) {
  return {{"name", monitor.name},
          {"position", to_json(monitor.position)},
          {"size", to_json(monitor.size)},
          {"scaleFactor", monitor.scale_factor}};
}

// An absent monitor is JSON null, not an empty object.
Json to_json(const std::optional<MonitorState>& monitor) { return monitor ? to_json(*monitor) : Json(nullptr); }

// Window commands that only read.
constexpr std::array<std::string_view, 17> kWindowQueries = {
    "label",       "title",        "innerSize",      "outerSize",      "innerPosition",    "outerPosition",
    "scaleFactor", "isFullscreen", "isMaximized",    "isMinimized",    "isVisible",        "isDecorated",
    "isResizable", "isFocused",    "currentMonitor", "primaryMonitor", "availableMonitors"};

// Window commands that would change a window; all refused.
constexpr std::array<std::string_view, 34> kWindowChanges = {"setTitle",
                                                             "setSize",
                                                             "setMinSize",
                                                             "setMaxSize",
                                                             "setPosition",
                                                             "center",
                                                             "setResizable",
                                                             "setFullscreen",
                                                             "maximize",
                                                             "unmaximize",
                                                             "toggleMaximize",
                                                             "minimize",
                                                             "unminimize",
                                                             "show",
                                                             "hide",
                                                             "close",
                                                             "setDecorations",
                                                             "setAlwaysOnTop",
                                                             "setSkipTaskbar",
                                                             "setFocus",
                                                             "setIcon",
                                                             "setCursorIcon",
                                                             "setCursorPosition",
                                                             "setCursorGrab",
                                                             "setCursorVisible",
                                                             "setIgnoreCursorEvents",
                                                             "startDragging",
                                                             "print",
                                                             "createWebview",
                                                             "createWindow",
                                                             "requestUserAttention",
                                                             "setContentProtected",
                                                             "setTheme",
                                                             "setShadow"};

// Expects cmd to be one of the window queries: any name not matched above is answered with the
// monitor list, so window() must check the name first.
Json window_answer(const std::string& cmd, const WindowState& state) {
  if (cmd == "label") return state.label;
  if (cmd == "title") return state.title;
  if (cmd == "innerSize") return to_json(state.inner_size);
  if (cmd == "outerSize") return to_json(state.outer_size);
  if (cmd == "innerPosition") return to_json(state.inner_position);
  if (cmd == "outerPosition") return to_json(state.outer_position);
  if (cmd == "scaleFactor") return state.scale_factor;
  if (cmd == "isFullscreen") return state.fullscreen;
  if (cmd == "isMaximized") return state.maximized;
  if (cmd == "isMinimized") return state.minimized;
  if (cmd == "isVisible") return state.visible;
  if (cmd == "isDecorated") return state.decorated;
  if (cmd == "isResizable") return state.resizable;
  if (cmd == "isFocused") return state.focused;
  if (cmd == "currentMonitor") return to_json(state.current_monitor);
  if (cmd == "primaryMonitor") return to_json(state.primary_monitor);
  Json monitors = Json::array();
  for (const auto& monitor : state.monitors) monitors.push_back(to_json(monitor));
  return monitors;  // availableMonitors
}

}  // namespace

// Shared wording for every refused command, for example "command `hide` of module `App` is not
// allowed by the shell configuration".
std::string refusal_text(const std::string& module, const std::string& command) {
  return "command `" + command + "` of module `" + module + "` is not allowed by the shell configuration";
}

std::string http_scope_text(const std::string& url) { return "url not allowed on the configured scope: " + url; }

// Only the listeners are dropped; the listener and HTTP client counters keep counting across
// documents.
void BuiltinModules::forget_page_state() { listeners_.clear(); }

void BuiltinModules::call(const std::string& module, const Json& message, Responder& responder) {
  // The checks run in a fixed order, so a call with an unknown module and no cmd reports the
  // module.
  if (!is_one_of(module, kModules)) {
    responder.reject(unknown_module_text(module));
    return;
  }
  // For example, an array payload is answered "invalid type for `message`: ..., expected a map".
  if (!message.is_object()) {
    responder.reject("invalid type for `message`: " + describe_value(message) + ", expected a map");
    return;
  }
  // A missing or non-string cmd is rejected with the reader's own text, such as "missing field
  // `cmd`".
  auto cmd = read_string(message, "cmd");
  if (auto* failure = std::get_if<DecodeError>(&cmd)) {
    responder.reject(failure->text);
    return;
  }
  const auto& command = std::get<std::string>(cmd);

  if (module == "App") {
    app(command, responder);
  } else if (module == "Event") {
    event(command, message, responder);
  } else if (module == "Window") {
    window(command, responder);
  } else if (module == "Shell") {
    shell(command, message, responder);
  } else if (module == "Http") {
    http(command, message, responder);
  } else if (is_one_of(command,
                       std::array<std::string_view, 3>{"isPermissionGranted", "requestPermission", "notification"})) {
    // Reached only for Notification, the last name left in kModules: its three known commands are
    // refused and any other is unknown.
    responder.reject(refusal_text(module, command));  // Notification: nothing is permitted
  } else {
    responder.reject(unknown_command_text(module, command));
  }
}

// App answers the three configured strings and refuses show and hide.
void BuiltinModules::app(const std::string& cmd, Responder& responder) {
  if (cmd == "getAppName") {
    responder.resolve(settings_.product_name);
  } else if (cmd == "getAppVersion") {
    responder.resolve(settings_.version);
  } else if (cmd == "getShellVersion") {
    responder.resolve(settings_.shell_version);
  } else if (cmd == "show" || cmd == "hide") {
    responder.reject(refusal_text("App", cmd));
  } else {
    responder.reject(unknown_command_text("App", cmd));
  }
}

void BuiltinModules::event(const std::string& cmd, const Json& message, Responder& responder) {
  // The event name is read before the command is checked: for listen, unlisten and emit a missing
  // name is reported as such, while for any other command the unknown command is reported instead.
  auto name = read_string(message, "event");
  if (auto* failure = std::get_if<DecodeError>(&name)) {
    if (cmd == "listen" || cmd == "unlisten" || cmd == "emit") {
      responder.reject(failure->text);
    } else {
      responder.reject(unknown_command_text("Event", cmd));
    }
    return;
  }
  const auto& event_name = std::get<std::string>(name);

  if (cmd == "listen") {
    auto handler = read_u32(message, "handler");
    if (auto* failure = std::get_if<DecodeError>(&handler)) {
      responder.reject(failure->text);
      return;
    }
    // Listener ids come from one counter shared by all events, so each listen gets a fresh id. The
    // page's own handler id is stored beside it, and emit later calls that handler.
    const std::uint32_t id = next_listener_id_++;
    listeners_[event_name].push_back({id, std::get<std::uint32_t>(handler)});
    responder.resolve(id);
  } else if (cmd == "unlisten") {
    auto event_id = read_u32(message, "eventId");
    if (auto* failure = std::get_if<DecodeError>(&event_id)) {
      responder.reject(failure->text);
      return;
    }
    // Unknown events or ids are not errors: unlisten resolves null either way, and an event whose
    // last listener goes is removed from the map.
    const auto it = listeners_.find(event_name);
    if (it != listeners_.end()) {
      std::erase_if(it->second, [&](const Listener& l) { return l.id == std::get<std::uint32_t>(event_id); });
      if (it->second.empty()) listeners_.erase(it);
    }
    responder.resolve(nullptr);
  } else if (cmd == "emit") {
    // A missing payload is delivered as null.
    const Json payload = message.contains("payload") ? message["payload"] : Json(nullptr);
    // The answer is queued before the deliveries, so the page sees emit resolve before its
    // listeners run; two listeners on "x" add two CallbackCalls, each carrying {event, id,
    // payload}.
    responder.resolve(nullptr);
    const auto it = listeners_.find(event_name);
    if (it == listeners_.end()) return;
    for (const auto& listener : it->second) {
      responder.also_run(
          CallbackCall{listener.handler, {{"event", event_name}, {"id", listener.id}, {"payload", payload}}});
    }
  } else {
    responder.reject(unknown_command_text("Event", cmd));
  }
}

void BuiltinModules::window(const std::string& cmd, Responder& responder) {
  // Change commands are refused before anything else is checked, so they are refused even when
  // there is no window.
  if (is_one_of(cmd, kWindowChanges)) {
    responder.reject(refusal_text("Window", cmd));
  } else if (!is_one_of(cmd, kWindowQueries)) {
    responder.reject(unknown_command_text("Window", cmd));
  } else if (window_ == nullptr) {
    responder.reject("the shell has no window to ask");
  } else {
    // Each query takes a fresh snapshot of the window.
    responder.resolve(window_answer(cmd, window_->query()));
  }
}

void BuiltinModules::shell(const std::string& cmd, const Json& message, Responder& responder) {
  // Commands that run or control processes are refused outright.
  if (cmd == "execute" || cmd == "sidecar" || cmd == "kill" || cmd == "stdinWrite") {
    responder.reject(refusal_text("Shell", cmd));
    return;
  }
  if (cmd != "open") {
    responder.reject(unknown_command_text("Shell", cmd));
    return;
  }
  auto path = read_string(message, "path");
  if (auto* failure = std::get_if<DecodeError>(&path)) {
    responder.reject(failure->text);
    return;
  }
  const auto& url = std::get<std::string>(path);
  // regex_search accepts a match anywhere in the address, not only one that covers all of it; the
  // refusal shows the configured pattern text.
  if (!std::regex_search(url, settings_.shell_open)) {
    responder.reject("Shell open refused: `" + url + "` does not match the allowed pattern " +
                     settings_.shell_open_pattern);
    return;
  }
  // The opener returns an error text on failure and nothing on success, which is answered as null.
  if (auto failure = opener_.open(url)) {
    responder.reject(*failure);
  } else {
    responder.resolve(nullptr);
  }
}

void BuiltinModules::http(const std::string& cmd, const Json& message, Responder& responder) {
  if (cmd == "createClient") {
    // Client ids are only counted out and no client exists behind them, so dropClient has nothing
    // to release.
    responder.resolve(next_http_client_++);
  } else if (cmd == "dropClient") {
    responder.resolve(nullptr);
  } else if (cmd == "httpRequest") {
    // options must be an object holding a string url, and each missing or mistyped part has its
    // own message.
    const auto options = message.find("options");
    if (options == message.end() || !options->is_object()) {
      responder.reject(options == message.end()
                           ? "missing field `options`"
                           : "invalid type for `options`: " + describe_value(*options) + ", expected a map");
      return;
    }
    auto url = read_string(*options, "url");
    if (auto* failure = std::get_if<DecodeError>(&url)) {
      responder.reject(failure->text);
      return;
    }
    const auto& address = std::get<std::string>(url);
    // An address is in scope when it starts with any listed prefix, compared byte for byte; with
    // an empty list, nothing is in scope.
    const bool in_scope = std::any_of(settings_.http_allow.begin(), settings_.http_allow.end(),
                                      [&](const std::string& prefix) { return address.starts_with(prefix); });
    // Even an allowed address is not fetched: this shell carries no host-side HTTP client.
    responder.reject(in_scope ? "host-side http requests are not available in this shell" : http_scope_text(address));
  } else {
    responder.reject(unknown_command_text("Http", cmd));
  }
}

}  // namespace corvina::bridge
