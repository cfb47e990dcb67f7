// The commands by which the page and the desktop meet: the requests the desktop made of the
// page (a new conversation from the command line, a conversation opened from a
// notification), and the notice of a reply that ended while the window was in the background.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "bridge/core/commands.h"

namespace corvina::bridge {

// What a reply notification says: the conversation's title and the reply's first line.
struct ReplyNotice {
  std::string conversation_id;
  std::string title;
  std::string body;
  bool operator==(const ReplyNotice&) const = default;
};

// The desktop as the commands see it; the glue supplies GTK/GIO, tests a recording one.
struct Desktop {
  virtual ~Desktop() = default;
  // Whether the main window is the one the user works in now.
  virtual bool window_active() const = 0;
  virtual void show_reply_notice(const ReplyNotice& notice) = 0;
};

// A request of the desktop for the page, kept until the page takes it: a page that is still
// loading (a first start with "--new-conversation") takes it when it is ready.
struct DesktopRequest {
  enum class Kind { NewConversation, OpenConversation } kind;
  std::string text;  // the composer's text, or the conversation's id
  bool operator==(const DesktopRequest&) const = default;
};

class DesktopRequests {
public:
  void push(DesktopRequest request);
  // Every waiting request as the page reads it, oldest first; the queue is empty afterwards.
  Json take();

private:
  std::deque<DesktopRequest> waiting_;
};

// The notice for a reply: the title (or "新会话" for an untitled one) and the first line of
// the reply that holds text, without Markdown's line marks, both cut to a readable length.
ReplyNotice reply_notice(const std::string& conversation_id, const std::string& title, const std::string& reply);

// "takeDesktopRequests" and "notifyReplyEnded" {conversationId, title, reply}; every other
// name goes to `next`.
CommandHandler desktop_commands(std::shared_ptr<Desktop> desktop, std::shared_ptr<DesktopRequests> requests,
                                CommandHandler next = program_commands);

}  // namespace corvina::bridge
