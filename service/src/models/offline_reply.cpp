/*
 * Builds a fixed Markdown reply from the question, the model name and, for an app run, the app's
 * name and prompt, with headings, quotes, lists, a table and code blocks. splitForStreaming cuts
 * any text into pieces of about a target byte size, never splitting a UTF-8 character.
 */
#include "models/offline_reply.hpp"

#include <algorithm>

#include "text/tokens.hpp"
#include "text/utf8.hpp"

namespace corvina {

namespace {

// Quotes a text line by line so that its own Markdown stays inside the quote.
std::string quoteLines(const std::string& text) {
  std::string quoted;
  size_t start = 0;
  // The "<=" makes an empty text, or one with a trailing newline, still give a final "> " line, so
  // "a\n" becomes "> a\n> \n".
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
    // The ellipsis is added only when truncation actually shortened the prompt.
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
  // This is the byte count of the sanitized question, not its character count.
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
  // A zero target is treated as one byte so that every pass of the loop advances.
  if (targetBytes == 0) targetBytes = 1;
  size_t pos = 0;
  while (pos < text.size()) {
    // With target 2 and "aé" (é is two bytes), end 2 falls on é's continuation byte and steps back
    // to 1, giving "a"; the next piece is "é" whole.
    size_t end = std::min(text.size(), pos + targetBytes);
    // Step back to a character boundary (a continuation byte is 10xxxxxx).
    while (end < text.size() && end > pos && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Reached only when the target is smaller than the character at pos: with target 1 on "é", end
    // steps back to pos, so the whole two-byte character is taken instead.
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

}  // namespace corvina
