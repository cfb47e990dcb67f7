/*
 * Tests the text helpers behind streamed replies: server-sent event framing, whole-character UTF-8
 * splitting, the offline canned reply, a rough token estimate, UTF-8 truncation and repair, and
 * GrowingJsonText. GrowingJsonText keeps a JSON-escaped copy of a reply that grows with each
 * update. sanitizeUtf8 is the validity check throughout. escapeJsonText is the reference that
 * GrowingJsonText's head plus tail must match.
 */
#include "text/reply_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace corvina;

TEST(SseEvent, PutsEveryLineOfTheDataOnItsOwnDataLine) {
  EXPECT_EQ(sseEvent("[DONE]"), "data: [DONE]\n\n");
  EXPECT_EQ(sseEvent("a\nb"), "data: a\ndata: b\n\n");
  // CRLF and a lone CR each count as one line break, so every line gets its own data line and no
  // carriage return is left inside the event.
  EXPECT_EQ(sseEvent("a\r\nb\rc"), "data: a\ndata: b\ndata: c\n\n");
  // An empty payload still yields one empty data line, so the event is not lost.
  EXPECT_EQ(sseEvent(""), "data: \n\n");
}

TEST(SplitForStreaming, KeepsUtf8SequencesWholeAndLosesNothing) {
  std::string text = "问题：héllo 世界 ```code```";
  for (size_t size : {1u, 2u, 3u, 5u, 100u}) {
    auto pieces = splitForStreaming(text, size);
    std::string joined;
    for (const auto& piece : pieces) {
      EXPECT_FALSE(piece.empty());
      EXPECT_EQ(sanitizeUtf8(piece), piece) << "piece splits a character at size " << size;
      joined += piece;
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(OfflineReply, IsDeterministicMarkdownThatRestatesTheQuestion) {
  auto reply = offlineReply("第一行\n**第二行**", "gpt-4", "");
  EXPECT_EQ(reply, offlineReply("第一行\n**第二行**", "gpt-4", ""));
  EXPECT_NE(reply.find("> 第一行\n> **第二行**\n"), std::string::npos);
  EXPECT_NE(reply.find("\n1. "), std::string::npos);
  EXPECT_NE(reply.find("\n- "), std::string::npos);
  EXPECT_NE(reply.find("|---|---|---:|"), std::string::npos);
  EXPECT_NE(reply.find("```cpp\n"), std::string::npos);
  EXPECT_NE(reply.find("**gpt-4**"), std::string::npos);
  EXPECT_NE(offlineReply("q", "gpt-4", "translate"), reply);
}

TEST(OfflineReply, ARunAnswersAsItsAppQuotingThePromptAndTheInput) {
  auto reply = offlineReply("今天天气真好啊", "gpt-3.5-turbo", "请你充当翻译助手", "翻译助手");
  EXPECT_EQ(reply.rfind("## 翻译助手\n\n我是应用「翻译助手」", 0), 0u) << reply;
  EXPECT_NE(reply.find("> 请你充当翻译助手\n"), std::string::npos);
  EXPECT_NE(reply.find("你的输入是：\n\n> 今天天气真好啊\n"), std::string::npos);
  EXPECT_EQ(reply.find("关于你的问题"), std::string::npos);

  // An unsaved app has no name; a long prompt is quoted by its start.
  std::string longPrompt(300, 'x');
  auto trial = offlineReply("demo", "gpt-4", longPrompt, "");
  EXPECT_NE(trial.find("## 未保存的应用\n"), std::string::npos);
  EXPECT_NE(trial.find("> " + std::string(120, 'x') + "……\n"), std::string::npos);
  EXPECT_EQ(trial.find(std::string(121, 'x')), std::string::npos);
  EXPECT_EQ(sanitizeUtf8(offlineReply("q", "gpt-4", "p\xff", "bad\xfe")),
            offlineReply("q", "gpt-4", "p\xff", "bad\xfe"));
}

TEST(OfflineReply, ReplacesInvalidUtf8FromTheQuestion) {
  auto reply = offlineReply("bad \xff\xfe byte", "gpt-3.5-turbo", "");
  EXPECT_EQ(sanitizeUtf8(reply), reply);
}

TEST(EstimateTokens, CountsWideCharactersOneEachAndAsciiByFours) {
  EXPECT_EQ(estimateTokens(""), 0);
  EXPECT_EQ(estimateTokens("a"), 1);
  EXPECT_EQ(estimateTokens("abcdefgh"), 2);
  EXPECT_EQ(estimateTokens("你好"), 2);
  // ASCII counts one token per four bytes, rounded up: "a" gives 1, eight letters give 2, and two
  // wide characters plus four letters give 2 + 1 = 3.
  EXPECT_EQ(estimateTokens("你好abcd"), 3);
}

TEST(TruncateUtf8, CutsAtCharacterBoundaries) {
  // The limit counts characters, not bytes: two three-byte characters are kept, six bytes in all.
  EXPECT_EQ(truncateUtf8("你好世界", 2), "你好");
  EXPECT_EQ(truncateUtf8("abc", 10), "abc");
  EXPECT_EQ(truncateUtf8("a\xe4\xbd", 2), "a\xe4\xbd");  // a cut sequence at the end is not read past
}

TEST(SanitizeUtf8, ReplacesEachBadByte) {
  EXPECT_EQ(sanitizeUtf8("ok"), "ok");
  EXPECT_EQ(sanitizeUtf8("a\xff"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A cut three-byte sequence of two bytes is replaced byte by byte, giving two replacements
  // rather than one.
  EXPECT_EQ(sanitizeUtf8("\xe4\xbd"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(sanitizeUtf8("你"), "你");
}

TEST(GrowingJsonText, EscapesAGrowingReplyAsEscapingItWholeWould) {
  // Each row: the reply growing byte by byte (so every character is at some point cut short),
  // including quotes, backslashes, line breaks, control characters and several-byte characters.
  const std::string texts[] = {
      "plain text",
      "引号 \"quoted\" and \\ backslash\nnew line\r\ttab \x01 control",
      "emoji 😀 and é and 中文\n```cpp\nint x = \"a\";\n```",
  };
  for (const auto& text : texts) {
    GrowingJsonText growing;
    // Adding one byte at a time means each multi-byte character is seen cut short at some step. At
    // that step head plus tail must still equal a fresh escape of the same prefix.
    for (size_t length = 0; length <= text.size(); ++length) {
      std::string_view whole = std::string_view(text).substr(0, length);
      growing.update(whole);
      EXPECT_EQ(growing.text(), whole);
      EXPECT_EQ(growing.head() + growing.tail(), escapeJsonText(whole)) << "at " << length << " of " << text;
    }
  }
}

TEST(GrowingJsonText, StartsAfreshOnATextThatDoesNotExtendTheLastAndReplacesInvalidBytes) {
  GrowingJsonText growing;
  growing.update("first reply");
  // "other" does not extend "first reply", so the state is rebuilt from scratch instead of being
  // appended to.
  growing.update("other");
  EXPECT_EQ(growing.text(), "other");
  EXPECT_EQ(growing.head() + growing.tail(), "other");
  // Invalid bytes and a trailing lone lead byte must still give a parseable JSON string of valid
  // UTF-8 that starts with the unchanged prefix.
  growing.update("other \xFF\xFE broken \xE4");
  // Still a JSON string of valid UTF-8, whatever the bytes were.
  auto parsed = nlohmann::json::parse("\"" + growing.head() + growing.tail() + "\"");
  EXPECT_EQ(sanitizeUtf8(parsed.get<std::string>()), parsed.get<std::string>());
  EXPECT_EQ(parsed.get<std::string>().rfind("other ", 0), 0u);
}
