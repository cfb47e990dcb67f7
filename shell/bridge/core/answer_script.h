// What the host runs in the page to answer a message, and the script text for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/core/json_text.h"

namespace corvina::bridge {

// Calls window["_" + id] with the value; when the page no longer has that callback (it was
// reloaded meanwhile) the script writes a console warning naming the id instead.
struct CallbackCall {
  std::uint32_t id = 0;
  Json value;
  bool operator==(const CallbackCall&) const = default;
};

// console.error(<text as a JSON string>)
struct ConsoleError {
  std::string text;
  bool operator==(const ConsoleError&) const = default;
};

using PageScript = std::variant<CallbackCall, ConsoleError>;

std::string script_text(const PageScript& script);

// The ids of an answer given later, once what the message asked for is done (the user closed
// a dialog): the handler keeps it and makes the script then.
struct LateAnswer {
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  PageScript resolve(const Json& value) const { return CallbackCall{callback, value}; }
  PageScript reject(const Json& value) const { return CallbackCall{error, value}; }
};

// Runs a script in the page later, outside the handling of any message.
using LaterScripts = std::function<void(PageScript)>;

// Collects the answer of one message: a success goes to the "callback" id, a failure to the
// "error" id. Further calls (event deliveries) may follow the answer.
class Responder {
public:
  Responder(std::uint32_t callback, std::uint32_t error) : callback_(callback), error_(error) {}

  void resolve(const Json& value) { scripts_.emplace_back(CallbackCall{callback_, value}); }
  void reject(const Json& value) { scripts_.emplace_back(CallbackCall{error_, value}); }
  void also_run(PageScript script) { scripts_.push_back(std::move(script)); }
  // For a handler that answers later instead of now.
  LateAnswer later() const { return LateAnswer{callback_, error_}; }

  std::vector<PageScript> take_scripts() { return std::move(scripts_); }

private:
  std::uint32_t callback_;
  std::uint32_t error_;
  std::vector<PageScript> scripts_;
};

}  // namespace corvina::bridge
