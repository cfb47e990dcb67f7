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

// The body of a JSON string (without its quotes) holding `text`, invalid UTF-8 replaced.
std::string escapeJsonText(std::string_view text);

// A reply's text as it grows, with its JSON escaping kept: stream events carry the whole reply so
// far, and escaping it whole for every event would cost the square of its length. Each update
// escapes only what was added; a character whose bytes have not all arrived stays in a small tail
// that is escaped again next time.
class GrowingJsonText {
public:
  // Takes the whole text so far; a text that does not extend the previous one starts afresh.
  void update(std::string_view whole);
  const std::string& text() const { return text_; }
  // The escaped text is head() followed by tail().
  const std::string& head() const { return escaped_; }
  const std::string& tail() const { return tail_; }

private:
  std::string text_;
  size_t escapedBytes_ = 0;  // bytes of text_ that escaped_ holds, whole characters only
  std::string escaped_;
  std::string tail_;
};

// A text cut to at most `maxChars` code points (titles of new conversations).
std::string truncateUtf8(std::string_view text, size_t maxChars);

// Replaces invalid UTF-8 so that the text can always be written as JSON.
std::string sanitizeUtf8(std::string_view text);

}  // namespace corvina
