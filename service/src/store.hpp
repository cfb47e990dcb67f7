#pragma once
// Everything the service keeps, in one SQLite database (WAL). All SQL of the service lives here,
// behind prepared statements with bound parameters.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "database.hpp"

namespace corvina {

using Clock = std::function<int64_t()>;  // Unix seconds

inline constexpr const char* kModelGpt35 = "gpt-3.5-turbo";
inline constexpr const char* kModelGpt4 = "gpt-4";

struct User {
  int64_t id = 0;
  std::string openid;
  std::string platform;
  std::string phone;
  std::string nickname;
  int64_t leftTimes = 0;
  int64_t expireTime = 0;
  int64_t gpt4ExpireTime = 0;
  int64_t gpt4LeftTokens = 0;
  int64_t createdAt = 0;
};

struct Conversation {
  int64_t id = 0;
  int64_t userId = 0;
  std::string title;
  std::string model;
};

struct Message {
  int64_t id = 0;
  int64_t conversationId = 0;
  int64_t userId = 0;
  int from = 0;
  std::string model;
  std::string content;
  int isCut = 0;
};

struct Turn {
  int from = 0;  // 1 question, 2 reply
  std::string content;
};

struct Role {
  int64_t id = 0;
  int64_t userId = 0;
  std::string name, intro, prompt, demo, tags;
  int isPublic = 1;
};

struct RoleFields {
  std::string name, intro, prompt, demo, tags;
  int isPublic = 1;
};

struct RechargePlan {
  int64_t id = 0;
  std::string model;
  int64_t fee = 0;
  int64_t days = 0;
  int64_t tokens = 0;
  std::string title;
};

struct StoreSettings {
  int64_t freeQuestions = 10;  // trial of a new anonymous account
};

enum class CodeCheck { Ok, Wrong, Missing };

class Store {
public:
  Store(const std::string& path, Clock clock, StoreSettings settings = {});

  int64_t now() const { return clock_(); }
  // Runs `work` as one transaction (none of the calls inside may open their own).
  void inTransaction(const std::function<void()>& work);

  // Accounts and sessions.
  User fingerprintUser(const std::string& fingerprint);
  User phoneUser(const std::string& phone);
  std::optional<User> userById(int64_t id);
  std::optional<User> userByOpenid(const std::string& openid);
  // Returns the token; only its hash is kept.
  std::string createSession(int64_t userId, int64_t expiresAt);
  std::optional<int64_t> sessionUser(const std::string& token);
  // Moves everything the `from` account owns, and its balance, to `into`.
  void mergeAccount(int64_t from, int64_t into);

  // SMS codes: false when a code for this phone was issued less than `minInterval` seconds ago.
  bool putSmsCode(const std::string& phone, const std::string& code, int64_t lifetime, int64_t minInterval);
  CodeCheck checkSmsCode(const std::string& phone, const std::string& code, int maxAttempts);

  // Conversations and messages.
  nlohmann::json listConversations(int64_t userId);
  std::optional<Conversation> conversation(int64_t id);
  int64_t createConversation(int64_t userId, const std::string& title, const std::string& model);
  void deleteConversation(int64_t id);
  void clearConversations(int64_t userId);
  nlohmann::json listMessages(int64_t conversationId, int64_t afterId);
  std::optional<Message> message(int64_t id);
  void deleteMessage(int64_t id);
  void setCutStatus(int64_t id, int isCut);
  int64_t addMessage(int64_t conversationId, int64_t userId, int from, const std::string& model,
                     const std::string& content, const std::string& accid, bool complete);
  void updateMessage(int64_t id, const std::string& content, int64_t tokens, bool complete);
  void setMessageTokens(int64_t id, int64_t tokens);
  // The dialogue that a question continues: after the last context start before it, oldest first,
  // at most `limit` turns, ending with the question itself.
  std::vector<Turn> context(int64_t conversationId, int64_t questionId, size_t limit);

  // App runs (not part of any conversation).
  int64_t addRun(int64_t userId, std::optional<int64_t> roleId, const std::string& model, const std::string& prompt,
                 const std::string& content);
  void updateRun(int64_t id, const std::string& reply, int64_t tokens, bool complete);

  // Balance.
  bool takeFreeQuestion(int64_t userId);
  void refundFreeQuestion(int64_t userId);
  void takeGpt4Tokens(int64_t userId, int64_t tokens);
  void addTokenRecord(int64_t userId, int64_t conversationId, const std::string& model, int64_t msgCount,
                      int64_t msgToken, int64_t replyToken);
  nlohmann::json listTokenRecords(int64_t userId);

  // Roles (creation apps).
  nlohmann::json listRoles(const std::string& type, int64_t userId);
  std::optional<Role> role(int64_t id);
  nlohmann::json roleRecord(const Role& role, int64_t userId);
  int64_t createRole(int64_t userId, const RoleFields& fields);
  void updateRole(int64_t id, const RoleFields& fields);
  void setFavorite(int64_t userId, int64_t roleId, bool favorite);

  // Membership.
  nlohmann::json listRechargeCases(const std::string& model);
  std::optional<RechargePlan> rechargePlan(int64_t id);
  // Records the paid order and credits the balance in one transaction; returns the order number.
  std::string recordPayment(int64_t userId, const RechargePlan& plan, int type);
  nlohmann::json listOrders(int64_t userId);
  nlohmann::json listClientDownloads();

private:
  void migrate();
  void seed();
  User readUser(Statement& stmt);
  std::optional<User> userWhere(const std::string& column, const std::string& value);

  Database db_;
  Clock clock_;
  StoreSettings settings_;
};

nlohmann::json userRecord(const User& user);
nlohmann::json balanceRecord(const User& user, int64_t now);

}  // namespace corvina
