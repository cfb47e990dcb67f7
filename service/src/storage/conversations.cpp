/*
 * Stores conversations and messages. Reads run on the plain connection and writes run inside the
 * caller's transaction. Messages are added as they are produced, and a reply is updated as it
 * streams in. context rebuilds the dialogue for a new question from the stored rows, and
 * repairInterrupted tidies replies left unfinished when the process stopped.
 */
#include "storage/conversations.hpp"

#include <algorithm>

namespace corvina {

// Most recently updated first, with the newer id breaking ties.
std::vector<Conversation> Conversations::listConversations(int64_t userId) {
  std::vector<Conversation> list;
  auto& s = db_.prepare(
      "SELECT id, user_id, title, model, created_at, updated_at FROM conversations WHERE user_id = ? "
      "ORDER BY updated_at DESC, id DESC");
  s.bind(1, userId);
  while (s.step()) list.push_back({s.integer(0), s.integer(1), s.text(2), s.text(3), s.integer(4), s.integer(5)});
  return list;
}

std::optional<Conversation> Conversations::conversation(int64_t id) {
  auto& s = db_.prepare("SELECT id, user_id, title, model, created_at, updated_at FROM conversations WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  Conversation c{s.integer(0), s.integer(1), s.text(2), s.text(3), s.integer(4), s.integer(5)};
  s.reset();
  return c;
}

// The unfinished filter selects incomplete replies (from_role 2), leaving out any reply named by a
// reply_streams row with state 1 and run_id 0.
std::pair<int, int> Conversations::repairInterrupted(Transaction& tx) {
  // Replies whose stream is still open are left to be taken over.
  const std::string unfinished =
      "from_role = 2 AND complete = 0 AND id NOT IN (SELECT reply_id FROM reply_streams WHERE state = 1 AND "
      "run_id = 0)";
  // The refund runs before the delete because it counts the same rows the delete removes. A user
  // gets one question back for each empty unfinished gpt-3.5 reply whose creation time is not
  // before the account's current expire_time. For example, three such replies, one of them made
  // before expire_time, refund two.
  tx.prepare(
        "UPDATE users SET left_times = left_times + (SELECT COUNT(*) FROM messages m WHERE m.user_id = users.id "
        "AND m.from_role = 2 AND m.complete = 0 AND m.content = '' AND m.model = 'gpt-3.5-turbo' "
        "AND users.expire_time <= m.created_at AND m.id NOT IN (SELECT reply_id FROM reply_streams WHERE state = 1 "
        "AND run_id = 0)) WHERE id IN (SELECT user_id FROM messages WHERE " +
        unfinished + " AND content = '')")
      .run();
  // changes() is read right after each statement, because the next statement overwrites it.
  tx.prepare("DELETE FROM messages WHERE " + unfinished + " AND content = ''").run();
  int dropped = tx.changes();
  // The replies still unfinished here have content. They are kept and closed as interrupted.
  tx.prepare("UPDATE messages SET complete = 1, interrupted = 1 WHERE " + unfinished).run();
  return {dropped, tx.changes()};
}

int64_t Conversations::createConversation(Transaction& tx, int64_t userId, const std::string& title,
                                          const std::string& model) {
  // created_at and updated_at come from one clock reading, so they start equal.
  const int64_t t = clock_();
  tx.prepare("INSERT INTO conversations (user_id, title, model, created_at, updated_at) VALUES (?, ?, ?, ?, ?)")
      .bindAll(userId, title, model, t, t)
      .run();
  return tx.lastInsertId();
}

void Conversations::deleteConversation(Transaction& tx, int64_t id) {
  tx.prepare("DELETE FROM conversations WHERE id = ?").bind(1, id).run();
}

void Conversations::clearConversations(Transaction& tx, int64_t userId) {
  tx.prepare("DELETE FROM conversations WHERE user_id = ?").bind(1, userId).run();
}

namespace {

const char* kMessageColumns =
    "id, conversation_id, user_id, from_role, model, content, is_cut, accid, tokens, created_at, interrupted";

// The indexes follow kMessageColumns and the field order of Message.
Message readMessage(Statement& s) {
  return {s.integer(0),
          s.integer(1),
          s.integer(2),
          static_cast<int>(s.integer(3)),
          s.text(4),
          s.text(5),
          static_cast<int>(s.integer(6)),
          s.text(7),
          s.integer(8),
          s.integer(9),
          static_cast<int>(s.integer(10))};
}

}  // namespace

// With afterId 0, every message whose id is above zero is returned.
std::vector<Message> Conversations::listMessages(int64_t conversationId, int64_t afterId) {
  std::vector<Message> list;
  auto& s = db_.prepare(std::string("SELECT ") + kMessageColumns +
                        " FROM messages WHERE conversation_id = ? AND id > ? ORDER BY id");
  s.bindAll(conversationId, afterId);
  while (s.step()) list.push_back(readMessage(s));
  return list;
}

std::optional<Message> Conversations::message(int64_t id) {
  auto& s = db_.prepare(std::string("SELECT ") + kMessageColumns + " FROM messages WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  Message m = readMessage(s);
  s.reset();
  return m;
}

// complete and interrupted are bound as opposites. Moving updated_at also brings the conversation
// to the top of listConversations.
int64_t Conversations::addMessage(Transaction& tx, int64_t conversationId, int64_t userId, int from,
                                  const std::string& model, const std::string& content, const std::string& accid,
                                  bool complete) {
  const int64_t t = clock_();
  tx.prepare(
        "INSERT INTO messages (conversation_id, user_id, from_role, model, content, accid, complete, interrupted, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bindAll(conversationId, userId, from, model, content, accid, complete ? 1 : 0, complete ? 0 : 1, t)
      .run();
  // The message id is read before the conversation update runs.
  int64_t id = tx.lastInsertId();
  tx.prepare("UPDATE conversations SET updated_at = ?, model = ? WHERE id = ?").bindAll(t, model, conversationId).run();
  return id;
}

// Each save replaces the whole content and both flags rather than appending.
void Conversations::updateMessage(Transaction& tx, int64_t id, const std::string& content, int64_t tokens,
                                  bool complete, bool interrupted) {
  tx.prepare("UPDATE messages SET content = ?, tokens = ?, complete = ?, interrupted = ? WHERE id = ?")
      .bindAll(content, tokens, complete ? 1 : 0, interrupted ? 1 : 0, id)
      .run();
}

void Conversations::closeMessage(Transaction& tx, int64_t id) {
  tx.prepare("UPDATE messages SET complete = 1, interrupted = 1 WHERE id = ?").bind(1, id).run();
}

void Conversations::setMessageTokens(Transaction& tx, int64_t id, int64_t tokens) {
  tx.prepare("UPDATE messages SET tokens = ? WHERE id = ?").bindAll(tokens, id).run();
}

void Conversations::setCutStatus(Transaction& tx, int64_t id, int isCut) {
  tx.prepare("UPDATE messages SET is_cut = ? WHERE id = ?").bindAll(isCut, id).run();
}

void Conversations::deleteMessage(Transaction& tx, int64_t id) {
  tx.prepare("DELETE FROM messages WHERE id = ?").bind(1, id).run();
}

// Say messages 1 (question), 2 (reply, cut), 3 (question), 4 (reply) and 5 (question), with
// questionId 5. start becomes 2 and the turns are 3, 4, 5. With limit 2 only 4 and 5 remain. The
// cut reply itself is never included, and messages with empty content are skipped.
std::vector<Turn> Conversations::context(int64_t conversationId, int64_t questionId, size_t limit) {
  auto& cut =
      db_.prepare("SELECT COALESCE(MAX(id), 0) FROM messages WHERE conversation_id = ? AND is_cut = 1 AND id < ?");
  cut.bindAll(conversationId, questionId);
  // An aggregate always yields a row, so the step's result is not checked. With no cut reply,
  // start is 0.
  cut.step();
  int64_t start = cut.integer(0);
  cut.reset();
  std::vector<Turn> turns;
  auto& s = db_.prepare(
      "SELECT from_role, content FROM messages WHERE conversation_id = ? AND id > ? AND id <= ? "
      "AND from_role IN (1, 2) AND content != '' ORDER BY id DESC LIMIT ?");
  s.bindAll(conversationId, start, questionId, static_cast<int64_t>(limit));
  while (s.step()) turns.push_back({static_cast<int>(s.integer(0)), s.text(1)});
  // Rows came newest first so that LIMIT keeps the latest turns; reversing them puts the oldest
  // first.
  std::reverse(turns.begin(), turns.end());
  return turns;
}

}  // namespace corvina
