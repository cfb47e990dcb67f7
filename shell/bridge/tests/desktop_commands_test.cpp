/*
 * Tests the desktop commands through a Dispatcher: how reply_notice shortens a title and reply,
 * notifyReplyEnded notifying only while the window is inactive, refusals of bad arguments and of
 * other origins, and takeDesktopRequests handing over queued requests. The fixture records shown
 * notices in place of the desktop, and each call adds callback and error ids so an answer shows
 * which path it took.
 */
#include "bridge/core/desktop_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bridge/core/dispatcher.h"
#include "test_settings.h"

namespace corvina::bridge {
namespace {

// Two different ids let each expected CallbackCall show whether the success or the error callback
// was answered.
constexpr std::uint32_t kOk = 11;
constexpr std::uint32_t kFail = 22;

struct NoOpener : UrlOpener {
  std::optional<std::string> open(const std::string&) override { return std::nullopt; }
};

struct RecordingDesktop : Desktop {
  bool active = false;
  std::vector<ReplyNotice> shown;
  bool window_active() const override { return active; }
  void show_reply_notice(const ReplyNotice& notice) override { shown.push_back(notice); }
};

class DesktopCommandsTest : public ::testing::Test {
protected:
  // Adds both ids to the fields and hands the serialised message to the dispatcher as if sent from
  // `document`, by default a page at the app origin.
  std::vector<PageScript> call(Json fields, const char* document = "app://localhost/chat") {
    fields["callback"] = kOk;
    fields["error"] = kFail;
    return dispatcher.handle(document, fields.dump());
  }

  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  std::shared_ptr<DesktopRequests> requests = std::make_shared<DesktopRequests>();
  NoOpener opener;
  Dispatcher dispatcher{testing::shipped_settings(), opener, nullptr, desktop_commands(desktop, requests)};
};

std::vector<PageScript> success(Json value) { return {CallbackCall{kOk, std::move(value)}}; }

TEST(ReplyNotice, TitleAndTheReplysFirstLineOfText) {
  struct Case {
    const char* title;
    const char* reply;
    ReplyNotice expected;
  };
  // A blank title becomes "新会话"; leading blank lines, heading, quote, list, checkbox and
  // code-fence marks are skipped and surrounding whitespace trimmed, so a reply of marks alone
  // gives an empty body.
  const Case cases[] = {
      {"天气", "今天晴。\n明天雨。", {"7", "天气", "今天晴。"}},
      {"  ", "Hello", {"7", "新会话", "Hello"}},
      {"Code", "\n\n```python\nprint(1)\n```", {"7", "Code", "print(1)"}},
      {"Head", "## 第一部分\n正文", {"7", "Head", "第一部分"}},
      {"Quote", "> - [ ] 待办\n", {"7", "Quote", "待办"}},
      {"List", "   * 一项\t", {"7", "List", "一项"}},
      {"Empty", "", {"7", "Empty", ""}},
      {"Marks only", "#\n>\n", {"7", "Marks only", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_notice("7", c.title, c.reply), c.expected) << c.reply;
}

TEST(ReplyNotice, LongTextsAreCutBetweenCharacters) {
  std::string chinese;
  for (int i = 0; i < 200; ++i) chinese += "字";
  const ReplyNotice notice = reply_notice("1", chinese, chinese);
  // "字" is three bytes in UTF-8, so 80 characters are 240 bytes for the title and 160 characters
  // are 480 bytes for the body; the cut lands between characters and "…" is appended.
  std::string title(chinese, 0, 80 * 3);
  std::string body(chinese, 0, 160 * 3);
  EXPECT_EQ(notice.title, title + "…");
  EXPECT_EQ(notice.body, body + "…");
  // Exactly at the limit nothing is cut.
  EXPECT_EQ(reply_notice("1", title, body), (ReplyNotice{"1", title, body}));
}

TEST_F(DesktopCommandsTest, NotifiesOnlyWhileTheWindowIsInTheBackground) {
  const Json ended{{"cmd", "notifyReplyEnded"}, {"conversationId", "42"}, {"title", "天气"}, {"reply", "晴"}};
  desktop->active = true;
  // While the window is active the answer is false and no notice is shown.
  EXPECT_EQ(call(ended), success(false));
  EXPECT_TRUE(desktop->shown.empty());

  desktop->active = false;
  EXPECT_EQ(call(ended), success(true));
  // A numeric conversation id is accepted and shown as the text "43".
  Json numbered = ended;
  numbered["conversationId"] = 43;
  EXPECT_EQ(call(numbered), success(true));
  EXPECT_EQ(desktop->shown, (std::vector<ReplyNotice>{{"42", "天气", "晴"}, {"43", "天气", "晴"}}));
}

TEST_F(DesktopCommandsTest, RefusesUnreadableNoticesAndOtherOrigins) {
  const Json good{{"cmd", "notifyReplyEnded"}, {"conversationId", "42"}, {"title", "t"}, {"reply", "r"}};
  struct Case {
    const char* key;
    Json value;
    const char* text;
  };
  // An empty string, null and a non-integer number are all refused as a conversation id.
  const Case cases[] = {
      {"conversationId", "",
       "invalid args `conversationId` for command `notifyReplyEnded`: expected a conversation id"},
      {"conversationId", nullptr,
       "invalid args `conversationId` for command `notifyReplyEnded`: expected a conversation id"},
      {"conversationId", 1.5,
       "invalid args `conversationId` for command `notifyReplyEnded`: expected a conversation id"},
      {"title", 3, "invalid args `title` for command `notifyReplyEnded`: expected a string"},
      {"reply", Json::array(), "invalid args `reply` for command `notifyReplyEnded`: expected a string"},
  };
  for (const Case& c : cases) {
    Json bad = good;
    bad[c.key] = c.value;
    EXPECT_EQ(call(bad), (std::vector<PageScript>{CallbackCall{kFail, c.text}})) << c.key;
  }
  Json missing = good;
  missing.erase("reply");
  // A missing field still yields exactly one answer script.
  EXPECT_EQ(call(missing).size(), 1u);
  // A look-alike origin gets no script at all, not even a failure, and nothing is shown.
  EXPECT_TRUE(call(good, "app://localhost.evil/").empty());
  EXPECT_TRUE(desktop->shown.empty());
}

TEST_F(DesktopCommandsTest, HandsOverWaitingRequestsOnceInOrder) {
  EXPECT_EQ(call({{"cmd", "takeDesktopRequests"}}), success(Json::array()));
  requests->push({DesktopRequest::Kind::NewConversation, "翻译: hello"});
  requests->push({DesktopRequest::Kind::OpenConversation, "42"});
  EXPECT_EQ(call({{"cmd", "takeDesktopRequests"}}),
            success(Json::array({{{"kind", "newConversation"}, {"text", "翻译: hello"}},
                                 {{"kind", "openConversation"}, {"conversationId", "42"}}})));
  // The second take is empty, so each request is handed over once, in the order pushed.
  EXPECT_EQ(call({{"cmd", "takeDesktopRequests"}}), success(Json::array()));
  // Other names still reach the program's own commands.
  EXPECT_EQ(call({{"cmd", "greet"}, {"name", "x"}}), success(greeting("x")));
}

}  // namespace
}  // namespace corvina::bridge
