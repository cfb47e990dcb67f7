/*
 * Answers the program's own commands: program_commands routes by exact name, and greet checks its
 * one argument before it answers with the greeting.
 */
#include "bridge/core/commands.h"

namespace corvina::bridge {

std::string greeting(const std::string& name) {
  return "Hello, " + name + "! You have been greeted from the host side.";
}

std::string invalid_args_text(const std::string& arg, const std::string& command, const std::string& reader_text) {
  return "invalid args `" + arg + "` for command `" + command + "`: " + reader_text;
}

namespace {

void greet(const Json& args, Responder& responder) {
  const auto name = args.find("name");
  // A missing name and a non-string name give different reader texts, both wrapped by
  // invalid_args_text; for example, name 5 ends in "invalid type: integer `5`, expected a string".
  if (name == args.end()) {
    responder.reject(invalid_args_text("name", "greet", "command greet missing required key name"));
  } else if (!name->is_string()) {
    responder.reject(
        invalid_args_text("name", "greet", "invalid type: " + describe_value(*name) + ", expected a string"));
  } else {
    responder.resolve(greeting(name->get<std::string>()));
  }
}

}  // namespace

void program_commands(const std::string& command, const Json& args, Responder& responder) {
  if (command == "greet") {
    greet(args, responder);
  } else {
    responder.reject("command " + command + " not found");
  }
}

}  // namespace corvina::bridge
