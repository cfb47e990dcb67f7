#include "text/json_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "text/utf8.hpp"

namespace corvina {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Whether any of the eight bytes in `word` needs more than a copy: not ASCII, a control
// character, a quote or a backslash.
bool needsCare(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const uint64_t below0x20 = (word - kOnes * 0x20) & ~word & kHighs;
  return ((word & kHighs) | below0x20 | hasZero(word ^ (kOnes * '"')) | hasZero(word ^ (kOnes * '\\'))) != 0;
}

// The text of a JSON string without its quotes; invalid UTF-8 is replaced by the service's one
// rule (text/utf8.hpp).
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* data = text.data();
  const size_t size = text.size();
  size_t run = 0;  // start of the text not yet copied
  size_t i = 0;
  while (i < size) {
    // Plain ASCII eight bytes at a time.
    while (i + 8 <= size) {
      uint64_t word = 0;
      std::memcpy(&word, data + i, sizeof word);
      if (needsCare(word)) break;
      i += 8;
    }
    if (i >= size) break;
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Most text beyond ASCII here is Chinese: three-byte sequences without the lead bytes'
      // special ranges (E0 and ED).
      if (c > 0xE0 && c <= 0xEF && c != 0xED && i + 2 < size &&
          (static_cast<unsigned char>(data[i + 1]) & 0xC0) == 0x80 &&
          (static_cast<unsigned char>(data[i + 2]) & 0xC0) == 0x80) {
        i += 3;
        continue;
      }
      size_t invalid = 0;
      if (size_t length = utf8Sequence(text, i, invalid)) {
        i += length;
        continue;
      }
      out.append(data + run, i - run);
      out += kReplacement;
      i += invalid;
      run = i;
      continue;
    }
    out.append(data + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const std::array<char, 6> escape{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape.data(), escape.size());
      }
    }
    ++i;
    run = i;
  }
  out.append(data + run, size - run);
}

void appendString(std::string& out, std::string_view text) {
  out += '"';
  appendEscaped(out, text);
  out += '"';
}

// About the length of the text of `value`, so that the text is written into one allocation.
size_t estimatedLength(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      size_t total = 2;
      for (auto member = value.begin(); member != value.end(); ++member)
        total += member.key().size() + 4 + estimatedLength(member.value());
      return total;
    }
    case nlohmann::json::value_t::array: {
      size_t total = 2;
      for (const auto& element : value) total += 1 + estimatedLength(element);
      return total;
    }
    case nlohmann::json::value_t::string: return value.get_ref<const std::string&>().size() + 8;
    default: return 20;
  }
}

template <typename Number>
void appendInteger(std::string& out, Number number) {
  std::array<char, 24> digits{};
  auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), number);
  out.append(digits.data(), end);
}

void append(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      out += '{';
      bool first = true;
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first) out += ',';
        first = false;
        appendString(out, member.key());
        out += ':';
        append(out, member.value());
      }
      out += '}';
      return;
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append(out, element);
      }
      out += ']';
      return;
    }
    case Type::string: appendString(out, value.get_ref<const std::string&>()); return;
    case Type::number_integer: appendInteger(out, value.get<int64_t>()); return;
    case Type::number_unsigned: appendInteger(out, value.get<uint64_t>()); return;
    default:
      // Booleans, null, floating-point numbers and the rest: few and short.
      out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace

std::string jsonText(const nlohmann::json& value) {
  std::string out;
  out.reserve(estimatedLength(value));
  append(out, value);
  return out;
}

std::string escapeJsonText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  appendEscaped(out, text);
  return out;
}

void GrowingJsonText::update(std::string_view whole) {
  if (whole.size() >= text_.size() && std::memcmp(whole.data(), text_.data(), text_.size()) == 0) {
    text_.append(whole.substr(text_.size()));
  } else {
    text_.assign(whole);
    escapedBytes_ = 0;
    escaped_.clear();
  }
  // Everything up to the last character that may still be missing bytes is escaped for good.
  size_t complete = text_.size();
  for (size_t back = 1; back <= 3 && back <= text_.size(); ++back) {
    auto byte = static_cast<unsigned char>(text_[text_.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (utf8SequenceLength(byte) > back) complete = text_.size() - back;
    break;
  }
  if (complete > escapedBytes_) {
    escaped_ += escapeJsonText(std::string_view(text_).substr(escapedBytes_, complete - escapedBytes_));
    escapedBytes_ = complete;
  }
  tail_ = escapeJsonText(std::string_view(text_).substr(escapedBytes_));
}

}  // namespace corvina
