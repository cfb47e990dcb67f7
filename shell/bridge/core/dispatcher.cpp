/*
 * Routes one message. Messages from other origins are dropped, and undecodable ones become a
 * console error. The document-start notice resets page state. Every other message goes to a
 * built-in module, to a plugin refusal or to the command handler, and the scripts come back in the
 * order the Responder collected them.
 */
#include "bridge/core/dispatcher.h"

#include <variant>

#include "bridge/core/bridge_message.h"
#include "bridge/core/origin.h"

namespace corvina::bridge {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

// modules_ is built from settings_ after the move, which holds only while settings_ is declared
// before modules_.
Dispatcher::Dispatcher(BridgeSettings settings, UrlOpener& opener, const WindowInfo* window, CommandHandler commands)
    : settings_(std::move(settings)), modules_(settings_, opener, window), commands_(std::move(commands)) {}

std::vector<PageScript> Dispatcher::handle(std::string_view document_uri, std::string_view text) {
  if (!is_app_origin(document_uri)) return {};

  auto decoded = decode_message(text);
  if (auto* failure = std::get_if<DecodeError>(&decoded)) return {ConsoleError{failure->text}};
  auto& message = std::get<BridgeMessage>(decoded);

  if (message.cmd == "__initialized") {
    // A new document: the notice carries its address. No page-load hook is installed, so
    // only an unreadable notice is worth reporting.
    modules_.forget_page_state();
    auto url = read_string(message.args, "url");
    if (auto* failure = std::get_if<DecodeError>(&url)) return {ConsoleError{failure->text}};
    return {};
  }

  Responder responder(message.callback, message.error);
  if (message.module) {
    const auto payload = message.args.find("message");
    if (payload == message.args.end()) {
      responder.reject("missing field `message`");
    } else {
      modules_.call(*message.module, *payload, responder);
    }
  } else if (message.cmd.starts_with(kPluginPrefix)) {
    const auto rest = std::string_view(message.cmd).substr(kPluginPrefix.size());
    // The plugin name is the text between the prefix and the first '|': "plugin:fs|read" is
    // answered "plugin fs not found", and with no '|' the whole rest is the name.
    responder.reject("plugin " + std::string(rest.substr(0, rest.find('|'))) + " not found");
  } else {
    commands_(message.cmd, message.args, responder);
  }
  return responder.take_scripts();
}

}  // namespace corvina::bridge
