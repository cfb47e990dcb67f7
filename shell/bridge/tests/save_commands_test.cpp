/*
 * Tests the saveExport and saveExportPdf commands, which save_commands places in front of
 * program_commands, by sending messages through a Dispatcher. A RecordingSaver holds each request
 * and its completion, so handle returns nothing while the dialog is open. The answer arrives later
 * through the callback given to save_commands and is collected in later. The tests check the
 * answer for each outcome and that a second save is refused while one is pending. They also check
 * that name and content are validated before the saver is asked, and what happens for other
 * commands or when there is no saver.
 */
#include "bridge/core/save_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "bridge/core/dispatcher.h"
#include "test_settings.h"

namespace corvina::bridge {
namespace {

// The same callback ids as the dispatcher tests, so kFail in a result marks a refusal.
constexpr std::uint32_t kOk = 11;
constexpr std::uint32_t kFail = 22;

struct NoOpener : UrlOpener {
  std::optional<std::string> open(const std::string&) override { return std::nullopt; }
};

// Keeps each request with its completion, so that a test decides what the user did and when.
struct RecordingSaver : FileSaver {
  std::vector<SaveRequest> asked;
  std::function<void(SaveResult)> pending;
  // Busy exactly while a completion is held, from save until finish.
  bool busy() const override { return static_cast<bool>(pending); }
  void save(SaveRequest request, std::function<void(SaveResult)> done) override {
    asked.push_back(std::move(request));
    pending = std::move(done);
  }
  // The completion is moved out and cleared before it runs, so busy is already false when the
  // answer is produced and a new save can start at once.
  void finish(SaveResult result) {
    auto done = std::move(pending);
    pending = nullptr;
    done(std::move(result));
  }
};

class SaveCommandsTest : public ::testing::Test {
protected:
  // Sends from a document inside the app origin, so the message is not dropped before the save
  // commands see it.
  std::vector<PageScript> call(Json fields) {
    fields["callback"] = kOk;
    fields["error"] = kFail;
    return dispatcher.handle("app://localhost/chat/7", fields.dump());
  }

  std::shared_ptr<RecordingSaver> saver = std::make_shared<RecordingSaver>();
  std::vector<PageScript> later;
  NoOpener opener;
  // Declared after saver and later, which the save commands are given, so both exist first.
  // Answers produced after handle returns are appended to later.
  Dispatcher dispatcher{
      testing::shipped_settings(), opener, nullptr,
      save_commands(
          saver, [this](PageScript script) { later.push_back(std::move(script)); }, program_commands)};
};

// A refusal answered at once to kFail with the given text.
std::vector<PageScript> failure(const char* text) { return {CallbackCall{kFail, text}}; }

// Saved answers kOk with saved true and the name the user chose, which can differ from the one
// asked for. Cancelled answers kOk with saved false. Failed answers kFail with the saver's
// message. A PDF request carries empty content.
TEST_F(SaveCommandsTest, AnswersWhenTheUserHasChosen) {
  // Nothing is answered while the dialog is open.
  EXPECT_TRUE(call({{"cmd", "saveExport"}, {"name", "天气.md"}, {"content", "# 天气\n"}}).empty());
  EXPECT_EQ(saver->asked, (std::vector<SaveRequest>{{SaveRequest::Kind::Text, "天气.md", "# 天气\n"}}));
  EXPECT_TRUE(later.empty());
  saver->finish({SaveResult::Outcome::Saved, "晴天.md"});
  EXPECT_EQ(later, (std::vector<PageScript>{CallbackCall{kOk, {{"saved", true}, {"name", "晴天.md"}}}}));

  later.clear();
  EXPECT_TRUE(call({{"cmd", "saveExportPdf"}, {"name", "天气.pdf"}}).empty());
  EXPECT_EQ(saver->asked.back(), (SaveRequest{SaveRequest::Kind::Pdf, "天气.pdf", ""}));
  saver->finish({SaveResult::Outcome::Cancelled, ""});
  EXPECT_EQ(later, (std::vector<PageScript>{CallbackCall{kOk, {{"saved", false}}}}));

  later.clear();
  EXPECT_TRUE(call({{"cmd", "saveExport"}, {"name", "a.json"}, {"content", "{}"}}).empty());
  saver->finish({SaveResult::Outcome::Failed, "Permission denied"});
  EXPECT_EQ(later, (std::vector<PageScript>{CallbackCall{kFail, "Permission denied"}}));
}

// While the first save is pending, a second one of either kind is refused without reaching the
// saver. Once the first finishes, the next one is asked.
TEST_F(SaveCommandsTest, OneDialogAtATime) {
  EXPECT_TRUE(call({{"cmd", "saveExport"}, {"name", "a.md"}, {"content", "a"}}).empty());
  EXPECT_EQ(call({{"cmd", "saveExportPdf"}, {"name", "b.pdf"}}), failure("a save dialog is already open"));
  EXPECT_EQ(saver->asked.size(), 1u);
  saver->finish({SaveResult::Outcome::Cancelled, ""});
  EXPECT_TRUE(call({{"cmd", "saveExportPdf"}, {"name", "b.pdf"}}).empty());
  EXPECT_EQ(saver->asked.size(), 2u);
}

// A case whose name is null sends no name key at all. The rows cover a name that is not a string,
// an empty name, a path or separator, a newline, a bare extension, the wrong or wrongly cased
// suffix for the command, and 253 letters plus .md, which is 256 bytes, one over the limit.
TEST_F(SaveCommandsTest, RefusesNamesThatAreNotOnePlainFileOfTheirKind) {
  struct Case {
    const char* cmd;
    Json name;
    const char* text;
  };
  const Case cases[] = {
      {"saveExport", nullptr, "invalid args `name` for command `saveExport`: expected a string"},
      {"saveExport", 5, "invalid args `name` for command `saveExport`: expected a string"},
      {"saveExport", "", "invalid args `name` for command `saveExport`: expected a file name"},
      {"saveExport", "../../.bashrc.md", "invalid args `name` for command `saveExport`: expected a plain file name"},
      {"saveExport", "/tmp/a.md", "invalid args `name` for command `saveExport`: expected a plain file name"},
      {"saveExport", "a\\b.md", "invalid args `name` for command `saveExport`: expected a plain file name"},
      {"saveExport", "a\nb.md", "invalid args `name` for command `saveExport`: expected a plain file name"},
      {"saveExport", ".md", "invalid args `name` for command `saveExport`: expected a plain file name"},
      {"saveExport", "run.sh", "invalid args `name` for command `saveExport`: expected a name ending in .md or .json"},
      {"saveExport", "a.pdf", "invalid args `name` for command `saveExport`: expected a name ending in .md or .json"},
      {"saveExport", "a.MD", "invalid args `name` for command `saveExport`: expected a name ending in .md or .json"},
      {"saveExportPdf", "a.md", "invalid args `name` for command `saveExportPdf`: expected a name ending in .pdf"},
      {"saveExport", std::string(253, 'a') + ".md",
       "invalid args `name` for command `saveExport`: the file name is longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    Json message{{"cmd", c.cmd}, {"content", "x"}};
    if (!c.name.is_null()) message["name"] = c.name;
    EXPECT_EQ(call(message), failure(c.text)) << c.name;
  }
  // Exactly 255 bytes, Chinese included, is a name.
  std::string longest;
  // 84 copies of a three-byte UTF-8 character make 252 bytes, and .md brings the name to exactly
  // 255. It is accepted and becomes the only request the saver sees.
  for (int i = 0; i < 84; ++i) longest += "字";
  EXPECT_TRUE(call({{"cmd", "saveExport"}, {"name", longest + ".md"}, {"content", "x"}}).empty());
  EXPECT_EQ(saver->asked.size(), 1u);
}

// content must be a string of at most kSaveContentLimit bytes. One byte over is refused before the
// saver is asked, and the limit itself is accepted.
TEST_F(SaveCommandsTest, RefusesMissingAndOversizedContent) {
  EXPECT_EQ(call({{"cmd", "saveExport"}, {"name", "a.md"}}),
            failure("invalid args `content` for command `saveExport`: expected a string"));
  EXPECT_EQ(call({{"cmd", "saveExport"}, {"name", "a.md"}, {"content", Json::array()}}),
            failure("invalid args `content` for command `saveExport`: expected a string"));
  EXPECT_EQ(call({{"cmd", "saveExport"}, {"name", "a.md"}, {"content", std::string(kSaveContentLimit + 1, 'x')}}),
            failure("invalid args `content` for command `saveExport`: longer than 32 MiB"));
  EXPECT_TRUE(saver->asked.empty());
  EXPECT_TRUE(
      call({{"cmd", "saveExport"}, {"name", "a.md"}, {"content", std::string(kSaveContentLimit, 'x')}}).empty());
  EXPECT_EQ(saver->asked.size(), 1u);
}

// With no saver and no answer callback, save_commands still passes other commands on to
// program_commands, but answers save commands at once with a failure.
TEST(SaveCommands, OtherNamesGoOnAndNoSaverRefuses) {
  NoOpener opener;
  Dispatcher dispatcher{testing::shipped_settings(), opener, nullptr,
                        save_commands(nullptr, nullptr, program_commands)};
  const auto call = [&](Json fields) {
    fields["callback"] = kOk;
    fields["error"] = kFail;
    return dispatcher.handle("app://localhost/", fields.dump());
  };
  EXPECT_EQ(call({{"cmd", "greet"}, {"name", "x"}}), (std::vector<PageScript>{CallbackCall{kOk, greeting("x")}}));
  EXPECT_EQ(call({{"cmd", "saveExportPdf"}, {"name", "a.pdf"}}), failure("saving files is not available here"));
}

}  // namespace
}  // namespace corvina::bridge
