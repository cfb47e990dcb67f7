#pragma once
// Pure helpers for replies: the offline responder's text, token estimates and the SSE wire format.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvina {

// A rough token count without a tokenizer: one token per CJK (or other non-ASCII) character, one
// per four ASCII characters, at least one for a non-empty text.
int64_t estimateTokens(std::string_view text);

// The offline responder's whole reply to a question: deterministic Markdown that restates the
// question and holds a list, a table and fenced code blocks. With an app's `prompt` (a run) it
// answers as that app: it names the app (`appName`, empty for an unsaved app), quotes the start
// of the prompt it follows and the input.
std::string offlineReply(std::string_view question, std::string_view model, std::string_view prompt,
                         std::string_view appName = {});

// Splits a reply into the pieces streamed one per event, never inside a UTF-8 sequence.
std::vector<std::string> splitForStreaming(std::string_view text, size_t targetBytes);

// One unnamed SSE event carrying `data`; every line of it becomes a "data:" line.
std::string sseEvent(std::string_view data);

// A text cut to at most `maxChars` code points (titles of new conversations).
std::string truncateUtf8(std::string_view text, size_t maxChars);

// Replaces invalid UTF-8 so that the text can always be written as JSON.
std::string sanitizeUtf8(std::string_view text);

}  // namespace corvina
