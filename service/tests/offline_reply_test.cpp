/*
 * Checks the canned Markdown reply produced without a model, and the UTF-8 splitting used to
 * stream it. The pieces from splitForStreaming must each be whole UTF-8 and must rejoin to the
 * input. offlineReply must be deterministic, quote its inputs, and emit valid UTF-8 even when
 * given bad bytes. sanitizeUtf8 serves as the validity check: a string equal to its own sanitized
 * form holds no broken sequence.
 */
#include "models/offline_reply.hpp"

#include <gtest/gtest.h>

#include "text/utf8.hpp"

using namespace corvina;

TEST(SplitForStreaming, KeepsUtf8SequencesWholeAndLosesNothing) {
  std::string text = "问题：héllo 世界 ```code```";
  // Sizes 1 to 3 are no wider than the three-byte characters, so the splitter must stretch a piece
  // rather than cut a character; 100 covers a limit larger than the whole text.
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
  // The prompt is quoted up to 120 characters and then an ellipsis; the next check proves no run
  // of 121 survives anywhere in the reply.
  EXPECT_NE(trial.find("> " + std::string(120, 'x') + "……\n"), std::string::npos);
  EXPECT_EQ(trial.find(std::string(121, 'x')), std::string::npos);
  // Invalid bytes in both the prompt and the app name must not reach the reply, so sanitizing it
  // changes nothing.
  EXPECT_EQ(sanitizeUtf8(offlineReply("q", "gpt-4", "p\xff", "bad\xfe")),
            offlineReply("q", "gpt-4", "p\xff", "bad\xfe"));
}

TEST(OfflineReply, ReplacesInvalidUtf8FromTheQuestion) {
  auto reply = offlineReply("bad \xff\xfe byte", "gpt-3.5-turbo", "");
  EXPECT_EQ(sanitizeUtf8(reply), reply);
}
