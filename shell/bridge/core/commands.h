// The program's own host commands. Stateless: each call reads its arguments and answers.
#pragma once

#include <functional>
#include <string>

#include "bridge/core/answer_script.h"
#include "bridge/core/json_text.h"

namespace corvina::bridge {

using CommandHandler = std::function<void(const std::string& command, const Json& args, Responder& responder)>;

// Handles "greet" (exact, case-sensitive); every other name fails with "command NAME not found".
void program_commands(const std::string& command, const Json& args, Responder& responder);

// "Hello, NAME! ..." for a name.
std::string greeting(const std::string& name);

// "invalid args `ARG` for command `COMMAND`: READER_TEXT"
std::string invalid_args_text(const std::string& arg, const std::string& command, const std::string& reader_text);

}  // namespace corvina::bridge
