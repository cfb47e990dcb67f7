#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvina {

// Every JSON text the service writes comes from here, so invalid UTF-8 is replaced by one rule
// (text/utf8.hpp), the rule stored text is repaired by.

// The compact JSON text of `value`, byte for byte what nlohmann's dump(-1) writes with invalid
// UTF-8 replaced by U+FFFD, but copying runs of plain text whole instead of decoding every
// character: a list of long messages is several megabytes of text.
std::string jsonText(const nlohmann::json& value);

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

}  // namespace corvina
