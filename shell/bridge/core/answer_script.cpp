/*
 * Turns a PageScript into script text: a CallbackCall becomes a self-invoking function that passes
 * the value as JSON to a page callback, and a ConsoleError becomes a console.error call.
 */
#include "bridge/core/answer_script.h"

namespace corvina::bridge {

namespace {

std::string callback_text(const CallbackCall& call) {
  const std::string id = std::to_string(call.id);
  // The callback is looked up only as window's own property, so an inherited name from
  // Object.prototype is never called; for id 7 the script reads window["_7"].
  const std::string name = "\"_" + id + "\"";
  return "(function () {\n"
         "  var callback = Object.prototype.hasOwnProperty.call(window, " +
         name + ") ? window[" + name +
         "] : undefined;\n"
         "  if (typeof callback === \"function\") {\n"
         "    callback(" +
         to_json_text(call.value) +
         ");\n"
         "  } else {\n"
         "    console.warn(\"[corvina] no page callback with id " +
         id +
         "; its answer was dropped\");\n"
         "  }\n"
         "})();";
}

}  // namespace

std::string script_text(const PageScript& script) {
  if (const auto* call = std::get_if<CallbackCall>(&script)) return callback_text(*call);
  return "console.error(" + to_json_text(Json(std::get<ConsoleError>(script).text)) + ")";
}

}  // namespace corvina::bridge
