/*
 * Serves the page-and-desktop commands in front of another command handler. desktop_commands
 * returns a handler that answers takeDesktopRequests from the shared DesktopRequests queue and
 * notifyReplyEnded through the Desktop, and passes every other name on to next. reply_notice
 * builds a notice from the title and the reply's first line of text, each trimmed and cut to a
 * character limit. Either shared object may be null: with no requests the page gets an empty list,
 * and with no desktop it gets false and no notice.
 */
#include "bridge/core/desktop_commands.h"

#include <optional>
#include <string_view>
#include <utility>

namespace corvina::bridge {

namespace {

constexpr std::size_t kTitleLimit = 80;  // characters
constexpr std::size_t kBodyLimit = 160;  // characters
// Shown as the title when the page's title is blank after trimming.
constexpr const char* kUntitled = "新会话";

constexpr std::string_view kSpaces = " \t\r\f\v";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// At most `limit` characters (UTF-8 sequences), "…" after a cut one.
std::string cut(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(static_cast<unsigned char>(text[i]))) continue;
    // On reaching the limit at the start of a new sequence, the kept part is trimmed and gets an
    // ellipsis: "hello world" with limit 6 keeps "hello ", trims it to "hello" and returns
    // "hello…". A text of exactly limit characters is returned whole.
    if (characters == limit) return std::string(trim(text.substr(0, i))) + "…";
    ++characters;
  }
  return std::string(text);
}

// A line without the marks that make it a heading, a quote, a list item or a task.
std::string_view without_marks(std::string_view line) {
  // Marks are removed repeatedly until none is left, so nested marks go too: "> - [x] done" loses
  // ">", then "- [x] ", leaving "done". The task marks are tried before "- ", so their brackets
  // are removed with them.
  for (bool changed = true; changed;) {
    changed = false;
    line = trim(line);
    for (const std::string_view mark : {"#", ">", "- [ ] ", "- [x] ", "- ", "* ", "+ "}) {
      if (line.starts_with(mark)) {
        line.remove_prefix(mark.size());
        changed = true;
        break;
      }
    }
  }
  return line;
}

std::string first_line(std::string_view reply) {
  while (!reply.empty()) {
    const auto end = reply.find('\n');
    const std::string_view line = reply.substr(0, end);
    reply = end == std::string_view::npos ? std::string_view{} : reply.substr(end + 1);
    // A code fence's opening line names a language, not what the reply says.
    if (trim(line).starts_with("```") || trim(line).starts_with("~~~")) continue;
    // Lines left empty by trimming or mark removal are skipped as well, so the first line that
    // holds text wins; a reply with no such line gives an empty body.
    const std::string_view text = without_marks(line);
    if (!text.empty()) return std::string(text);
  }
  return {};
}

std::optional<std::string> read_id(const Json& args) {
  const auto id = args.find("conversationId");
  if (id == args.end()) return std::nullopt;
  // An empty string is not an id, and an integer id is taken as its JSON text, so 42 becomes "42";
  // any other type counts as missing.
  if (id->is_string() && !id->get<std::string>().empty()) return id->get<std::string>();
  if (id->is_number_integer()) return id->dump();
  return std::nullopt;
}

void notify_reply_ended(Desktop* desktop, const Json& args, Responder& responder) {
  constexpr const char* kCommand = "notifyReplyEnded";
  const auto id = read_id(args);
  // Every argument is checked before the window state, so a malformed call fails even when no
  // notice would be shown.
  if (!id) {
    responder.reject(invalid_args_text("conversationId", kCommand, "expected a conversation id"));
    return;
  }
  for (const char* key : {"title", "reply"}) {
    const auto value = args.find(key);
    if (value == args.end() || !value->is_string()) {
      responder.reject(invalid_args_text(key, kCommand, "expected a string"));
      return;
    }
  }
  // None while the user looks at the window: the reply is in front of them.
  if (!desktop || desktop->window_active()) {
    // false tells the page that no notice was shown; the true below tells it that one was.
    responder.resolve(false);
    return;
  }
  desktop->show_reply_notice(reply_notice(*id, args["title"].get<std::string>(), args["reply"].get<std::string>()));
  responder.resolve(true);
}

}  // namespace

void DesktopRequests::push(DesktopRequest request) { waiting_.push_back(std::move(request)); }

Json DesktopRequests::take() {
  Json list = Json::array();
  for (const DesktopRequest& request : waiting_) {
    if (request.kind == DesktopRequest::Kind::NewConversation) {
      list.push_back({{"kind", "newConversation"}, {"text", request.text}});
    } else {
      list.push_back({{"kind", "openConversation"}, {"conversationId", request.text}});
    }
  }
  waiting_.clear();
  return list;
}

ReplyNotice reply_notice(const std::string& conversation_id, const std::string& title, const std::string& reply) {
  const std::string_view shown_title = trim(title);
  return ReplyNotice{conversation_id, cut(shown_title.empty() ? kUntitled : shown_title, kTitleLimit),
                     cut(first_line(reply), kBodyLimit)};
}

CommandHandler desktop_commands(std::shared_ptr<Desktop> desktop, std::shared_ptr<DesktopRequests> requests,
                                CommandHandler next) {
  return [desktop = std::move(desktop), requests = std::move(requests), next = std::move(next)](
             const std::string& command, const Json& args, Responder& responder) {
    if (command == "takeDesktopRequests") {
      responder.resolve(requests ? requests->take() : Json::array());
    } else if (command == "notifyReplyEnded") {
      notify_reply_ended(desktop.get(), args, responder);
    } else {
      next(command, args, responder);
    }
  };
}

}  // namespace corvina::bridge
