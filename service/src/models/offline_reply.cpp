#include "text/reply_text.hpp"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

namespace corvina {

namespace {

// Length of the UTF-8 sequence that starts with `lead`, or 0 for a byte that cannot start one.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return lead >= 0xC2 ? 2 : 0;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return lead <= 0xF4 ? 4 : 0;
  return 0;
}

bool validSequence(std::string_view text, size_t pos, size_t length) {
  if (length == 0 || pos + length > text.size()) return false;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

int64_t estimateTokens(std::string_view text) {
  int64_t ascii = 0;
  int64_t wide = 0;
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = sequenceLength(lead);
    if (length <= 1) {
      ++ascii;
      ++i;
    } else {
      ++wide;
      i += length;
    }
  }
  int64_t tokens = wide + (ascii + 3) / 4;
  return text.empty() ? 0 : std::max<int64_t>(tokens, 1);
}

namespace {

// Quotes a text line by line so that its own Markdown stays inside the quote.
std::string quoteLines(const std::string& text) {
  std::string quoted;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    quoted += "> " + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return quoted;
}

constexpr size_t kQuotedPromptChars = 120;

}  // namespace

std::string offlineReply(std::string_view question, std::string_view model, std::string_view prompt,
                         std::string_view appName) {
  std::string q = sanitizeUtf8(question);
  std::string out;
  if (prompt.empty()) {
    out += "## 关于你的问题\n\n";
    out += "你问的是：\n\n" + quoteLines(q) + "\n";
  } else {
    // A run answers as its app, so the user sees that the prompt was followed.
    std::string name = appName.empty() ? std::string("未保存的应用") : sanitizeUtf8(appName);
    std::string p = sanitizeUtf8(prompt);
    std::string start = truncateUtf8(p, kQuotedPromptChars);
    if (start.size() < p.size()) start += "……";
    out += "## " + name + "\n\n";
    out += "我是应用「" + name + "」，按照它的提示词（" + std::to_string(estimateTokens(p)) + " tokens）来回答：\n\n";
    out += quoteLines(start) + "\n";
    out += "你的输入是：\n\n" + quoteLines(q) + "\n";
  }
  out += "这是离线应答器的回复，由 **" + std::string(model) + "** 的本地替身生成，不连接任何网络。要点如下：\n\n";
  out += "1. 问题共有 " + std::to_string(estimateTokens(q)) + " 个 token（估算）。\n";
  out += "2. 回复以 Markdown 书写，逐段流式返回。\n";
  out += "3. 每个事件都携带到目前为止的完整回复。\n\n";
  out += "- 列表项一\n- 列表项二：`inline code`\n- 列表项三\n\n";
  out += "| 项目 | 说明 | 数值 |\n|---|---|---:|\n";
  out += "| 模型 | " + std::string(model) + " | 1 |\n";
  out += "| 问题长度 | 字节 | " + std::to_string(q.size()) + " |\n";
  out += "| 应答方式 | 离线 | 0 |\n\n";
  out +=
      "```cpp\n#include <iostream>\n\nint main() {\n  std::cout << \"Hello, Corvina!\" << std::endl;\n  return "
      "0;\n}\n```\n\n";
  out += "```python\ndef greet(name: str) -> str:\n    return f\"你好，{name}\"\n\nprint(greet(\"Corvina\"))\n```\n\n";
  out += "```bash\ncurl -s http://127.0.0.1:8420/api/tessera/apps\n```\n\n";
  out += "以上就是我的回答，希望对你有帮助。";
  return out;
}

std::vector<std::string> splitForStreaming(std::string_view text, size_t targetBytes) {
  std::vector<std::string> pieces;
  if (targetBytes == 0) targetBytes = 1;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = std::min(text.size(), pos + targetBytes);
    // Step back to a character boundary (a continuation byte is 10xxxxxx).
    while (end < text.size() && end > pos && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (end == pos) {
      // The piece is smaller than one character: take the whole character.
      end = pos + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    pieces.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return pieces;
}

std::string sseEvent(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 16);
  size_t start = 0;
  while (true) {
    size_t end = data.find_first_of("\r\n", start);
    out += "data: ";
    if (end == std::string_view::npos) {
      out.append(data.substr(start));
      out += "\n";
      break;
    }
    out.append(data.substr(start, end - start));
    out += "\n";
    start = end + ((data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1);
  }
  out += "\n";
  return out;
}

std::string escapeJsonText(std::string_view text) {
  if (text.empty()) return {};
  std::string quoted = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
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
    if (sequenceLength(byte) > back) complete = text_.size() - back;
    break;
  }
  if (complete > escapedBytes_) {
    escaped_ += escapeJsonText(std::string_view(text_).substr(escapedBytes_, complete - escapedBytes_));
    escapedBytes_ = complete;
  }
  tail_ = escapeJsonText(std::string_view(text_).substr(escapedBytes_));
}

std::string truncateUtf8(std::string_view text, size_t maxChars) {
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size() && chars < maxChars) {
    size_t length = sequenceLength(static_cast<unsigned char>(text[i]));
    i += length == 0 ? 1 : length;
    ++chars;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = sequenceLength(static_cast<unsigned char>(text[i]));
    if (length > 0 && validSequence(text, i, length)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace corvina
