#pragma once
// The offline responder's text and the pieces it is streamed in.
#include <string>
#include <string_view>
#include <vector>

namespace corvina {

// The offline responder's whole reply to a question: deterministic Markdown that restates the
// question and holds a list, a table and fenced code blocks. With an app's `prompt` (a run) it
// answers as that app: it names the app (`appName`, empty for an unsaved app), quotes the start
// of the prompt it follows and the input.
std::string offlineReply(std::string_view question, std::string_view model, std::string_view prompt,
                         std::string_view appName = {});

// Splits a reply into the pieces streamed one per event, never inside a UTF-8 sequence.
std::vector<std::string> splitForStreaming(std::string_view text, size_t targetBytes);

}  // namespace corvina
