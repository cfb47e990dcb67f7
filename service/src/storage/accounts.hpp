#pragma once
// Accounts and signing in: users, hashed session tokens, SMS codes, and the merge of an anonymous
// account into a phone account.
#include <cstdint>
#include <optional>
#include <string>

#include "storage/common.hpp"
#include "storage/database.hpp"

namespace corvina {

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

enum class CodeCheck { Ok, Wrong, Missing };

class Accounts {
public:
  // `freeQuestions` is the trial of a new anonymous account.
  Accounts(Database& db, Clock clock, int64_t freeQuestions)
      : db_(db), clock_(std::move(clock)), freeQuestions_(freeQuestions) {}

  std::optional<User> userById(int64_t id);
  std::optional<User> userByOpenid(const std::string& openid);
  // The account of this fingerprint or phone, created on first sight.
  User fingerprintUser(Transaction& tx, const std::string& fingerprint);
  User phoneUser(Transaction& tx, const std::string& phone);

  // Returns the token; only its hash is kept. Expired sessions are deleted on the way.
  std::string createSession(Transaction& tx, int64_t userId, int64_t expiresAt);
  std::optional<int64_t> sessionUser(const std::string& token);

  // Moves everything the `from` account owns, and its balance, to `into`; `from` is signed out.
  void mergeAccount(Transaction& tx, int64_t from, int64_t into);

  // False when a code for this phone was issued less than `minInterval` seconds ago. One
  // statement, so two instances asked at once for the same phone issue one code.
  bool putSmsCode(Transaction& tx, const std::string& phone, const std::string& code, int64_t lifetime,
                  int64_t minInterval);
  CodeCheck checkSmsCode(Transaction& tx, const std::string& phone, const std::string& code, int maxAttempts);

  // The login codes sent after `since`: in all and to one client address. Locks the count for
  // the rest of `tx` (PostgreSQL: the one row every sender locks; SQLite's write transaction is
  // exclusive already) and forgets older codes.
  struct SmsSends {
    int64_t all = 0;
    int64_t address = 0;
  };
  SmsSends lockSmsSends(Transaction& tx, const std::string& address, int64_t since);
  void addSmsSend(Transaction& tx, const std::string& address);

private:
  std::optional<User> userWhere(const std::string& column, const std::string& value);

  Database& db_;
  Clock clock_;
  int64_t freeQuestions_;
};

}  // namespace corvina
