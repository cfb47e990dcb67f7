#pragma once
// Conversations, their messages, and the context a question continues.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/common.hpp"
#include "storage/database.hpp"

namespace corvina {

struct Conversation {
  int64_t id = 0;
  int64_t userId = 0;
  std::string title;
  std::string model;
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
};

struct Message {
  int64_t id = 0;
  int64_t conversationId = 0;
  int64_t userId = 0;
  int from = 0;  // 1 question, 2 reply
  std::string model;
  std::string content;
  int isCut = 0;  // 1: the context of later questions starts after this reply
  std::string accid;
  int64_t tokens = 0;
  int64_t createdAt = 0;
  int interrupted = 0;  // 1: a reply that did not end normally (or has not ended yet)
};

struct Turn {
  int from = 0;  // 1 question, 2 reply
  std::string content;
};

class Conversations {
public:
  Conversations(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // After a crash: replies left empty are dropped, their free question given back (a gpt-3.5
  // reply of an account without membership at the time); unfinished ones are closed as they
  // stand, marked as interrupted. Returns how many were dropped and closed.
  std::pair<int, int> repairInterrupted(Transaction& tx);

  // Most recently used first.
  std::vector<Conversation> listConversations(int64_t userId);
  std::optional<Conversation> conversation(int64_t id);
  int64_t createConversation(Transaction& tx, int64_t userId, const std::string& title, const std::string& model);
  void deleteConversation(Transaction& tx, int64_t id);
  void clearConversations(Transaction& tx, int64_t userId);

  // Oldest first, those with an id above `afterId`.
  std::vector<Message> listMessages(int64_t conversationId, int64_t afterId);
  std::optional<Message> message(int64_t id);
  // Adds a message and marks the conversation as used now, with this model. A message added
  // incomplete (a reply about to be generated) reads as interrupted until it is finished.
  int64_t addMessage(Transaction& tx, int64_t conversationId, int64_t userId, int from, const std::string& model,
                     const std::string& content, const std::string& accid, bool complete);
  void updateMessage(Transaction& tx, int64_t id, const std::string& content, int64_t tokens, bool complete,
                     bool interrupted);
  void setMessageTokens(Transaction& tx, int64_t id, int64_t tokens);
  // Closes a reply as it was last saved, marked interrupted.
  void closeMessage(Transaction& tx, int64_t id);
  void setCutStatus(Transaction& tx, int64_t id, int isCut);
  void deleteMessage(Transaction& tx, int64_t id);

  // The dialogue that a question continues: after the last context start before it, oldest first,
  // at most `limit` turns, ending with the question itself.
  std::vector<Turn> context(int64_t conversationId, int64_t questionId, size_t limit);

private:
  Database& db_;
  Clock clock_;
};

}  // namespace corvina
