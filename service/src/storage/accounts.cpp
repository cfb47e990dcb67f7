/*
 * Reads and writes users, sessions, SMS codes and SMS send counts through prepared statements.
 * Lookups run on the plain connection, while changes go through a Transaction that the caller
 * opens and commits. The create-on-first-sight lookups, the code check and the send count all do
 * their read and their write inside that one transaction. Session tokens and SMS codes are stored
 * only as hex hashes, and a code's hash includes its phone.
 */
#include "storage/accounts.hpp"

#include <algorithm>

#include "text/crypto.hpp"

namespace corvina {

namespace {

// The column order is the index order that readUser reads. A NULL phone comes back as an empty
// string.
const char* kUserColumns =
    "id, openid, platform, COALESCE(phone, ''), nickname, left_times, expire_time, gpt4_expire_time, gpt4_left_tokens, "
    "created_at";

User readUser(Statement& s) {
  User u;
  u.id = s.integer(0);
  u.openid = s.text(1);
  u.platform = s.text(2);
  u.phone = s.text(3);
  u.nickname = s.text(4);
  u.leftTimes = s.integer(5);
  u.expireTime = s.integer(6);
  u.gpt4ExpireTime = s.integer(7);
  u.gpt4LeftTokens = s.integer(8);
  u.createdAt = s.integer(9);
  return u;
}

// Keeps the first three and the last four characters around four stars, so 13812345678 gives
// 138****5678. A phone shorter than four characters is repeated whole after the stars, so 12 gives
// 12****12.
std::string maskedPhone(const std::string& phone) {
  return phone.substr(0, 3) + "****" + phone.substr(phone.size() >= 4 ? phone.size() - 4 : 0);
}

}  // namespace

// Reads only the first matching row, then resets the statement so it is not left open on later
// rows.
std::optional<User> Accounts::userWhere(const std::string& column, const std::string& value) {
  // `column` is one of a fixed set chosen by the callers below, never outside input.
  auto& s = db_.prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE " + column + " = ?");
  s.bind(1, value);
  if (!s.step()) return std::nullopt;
  User u = readUser(s);
  s.reset();
  return u;
}

std::optional<User> Accounts::userById(int64_t id) { return userWhere("id", std::to_string(id)); }
std::optional<User> Accounts::userByOpenid(const std::string& openid) { return userWhere("openid", openid); }

// Looks up before inserting. A new account gets a random openid, the fingerprint platform and
// freeQuestions_ free questions, and is then read back by its new row id.
User Accounts::fingerprintUser(Transaction& tx, const std::string& fingerprint) {
  if (auto u = userWhere("fingerprint", fingerprint)) return *u;
  tx.prepare(
        "INSERT INTO users (openid, platform, fingerprint, left_times, created_at) VALUES (?, 'fingerprint', ?, ?, ?)")
      .bindAll(randomHex(16), fingerprint, freeQuestions_, clock_())
      .run();
  return *userById(tx.lastInsertId());
}

// Works like fingerprintUser, but left_times is not set here, so it takes the column's default.
// The nickname is the masked phone.
User Accounts::phoneUser(Transaction& tx, const std::string& phone) {
  if (auto u = userWhere("phone", phone)) return *u;
  tx.prepare("INSERT INTO users (openid, platform, phone, nickname, created_at) VALUES (?, 'phone', ?, ?, ?)")
      .bindAll(randomHex(16), phone, maskedPhone(phone), clock_())
      .run();
  return *userById(tx.lastInsertId());
}

std::string Accounts::createSession(Transaction& tx, int64_t userId, int64_t expiresAt) {
  std::string token = randomHex(32);
  const int64_t now = clock_();
  // Expired sessions are purged each time a session is created.
  tx.prepare("DELETE FROM sessions WHERE expires_at <= ?").bind(1, now).run();
  tx.prepare("INSERT INTO sessions (token_hash, user_id, expires_at, created_at) VALUES (?, ?, ?, ?)")
      .bindAll(sha256Hex(token), userId, expiresAt, now)
      .run();
  return token;
}

// Matches only unexpired rows, so an expired token reads as signed out even before its row is
// purged.
std::optional<int64_t> Accounts::sessionUser(const std::string& token) {
  auto& s = db_.prepare("SELECT user_id FROM sessions WHERE token_hash = ? AND expires_at > ?");
  s.bindAll(sha256Hex(token), clock_());
  if (!s.step()) return std::nullopt;
  int64_t id = s.integer(0);
  s.reset();
  return id;
}

// Does nothing when both ids are the same or when either account is missing.
void Accounts::mergeAccount(Transaction& tx, int64_t from, int64_t into) {
  if (from == into) return;
  auto source = userById(from);
  auto target = userById(into);
  if (!source || !target) return;
  const int64_t t = clock_();
  // Time left on a membership is added on top of the target's own time left.
  auto extend = [t](int64_t targetEnd, int64_t sourceEnd) {
    if (sourceEnd <= t) return targetEnd;
    // Say t = 1000 and the source ends at 1600, which leaves 600 seconds. A target that ended at
    // 500 then ends at 1600, and a target ending at 2000 ends at 2600. A source that has already
    // ended leaves the target's end unchanged.
    return std::max(targetEnd, t) + (sourceEnd - t);
  };
  // A negative source balance is not carried over; it counts as zero.
  tx.prepare(
        "UPDATE users SET left_times = left_times + ?, gpt4_left_tokens = gpt4_left_tokens + ?, expire_time = ?, "
        "gpt4_expire_time = ? WHERE id = ?")
      .bindAll(std::max<int64_t>(0, source->leftTimes), std::max<int64_t>(0, source->gpt4LeftTokens),
               extend(target->expireTime, source->expireTime), extend(target->gpt4ExpireTime, source->gpt4ExpireTime),
               into)
      .run();
  // The source row stays, but its balance is zeroed. A second merge of the same pair therefore
  // adds nothing.
  tx.prepare(
        "UPDATE users SET left_times = 0, gpt4_left_tokens = 0, expire_time = 0, gpt4_expire_time = 0 WHERE id = ?")
      .bind(1, from)
      .run();
  for (const char* table : {"conversations", "messages", "roles", "runs", "orders", "token_records"}) {
    tx.prepare(std::string("UPDATE ") + table + " SET user_id = ? WHERE user_id = ?").bindAll(into, from).run();
  }
  // Favorites are copied rather than moved, so that ON CONFLICT can skip a role the target already
  // has. The source's rows are deleted afterwards.
  tx.prepare(
        "INSERT INTO favorites (user_id, role_id, created_at) SELECT ?, role_id, created_at FROM favorites "
        "WHERE user_id = ? ON CONFLICT DO NOTHING")
      .bindAll(into, from)
      .run();
  tx.prepare("DELETE FROM favorites WHERE user_id = ?").bind(1, from).run();
  // Removing the source's sessions signs it out everywhere.
  tx.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, from).run();
}

// The upsert replaces a row only when its sent_at is at or before t - minInterval. With
// minInterval 60 and a code last sent at 1000, a call at 1030 changes nothing (1000 <= 970 is
// false), while a call at 1061 replaces the code and resets attempts to 0.
bool Accounts::putSmsCode(Transaction& tx, const std::string& phone, const std::string& code, int64_t lifetime,
                          int64_t minInterval) {
  const int64_t t = clock_();
  // A code sent within the interval keeps its row as it is: nothing changes, nothing is sent.
  tx.prepare(
        "INSERT INTO sms_codes (phone, code_hash, expires_at, attempts, sent_at) VALUES (?, ?, ?, 0, ?) "
        "ON CONFLICT (phone) DO UPDATE SET code_hash = excluded.code_hash, expires_at = excluded.expires_at, "
        "attempts = 0, sent_at = excluded.sent_at WHERE sms_codes.sent_at <= ?")
      .bindAll(phone, sha256Hex(phone + ":" + code), t + lifetime, t, t - minInterval)
      .run();
  // One changed row means a fresh insert or an allowed replacement. Zero means the interval still
  // held.
  return tx.changes() == 1;
}

CodeCheck Accounts::checkSmsCode(Transaction& tx, const std::string& phone, const std::string& code, int maxAttempts) {
  auto& s = tx.prepare("SELECT code_hash, expires_at, attempts FROM sms_codes WHERE phone = ?");
  s.bind(1, phone);
  if (!s.step()) return CodeCheck::Missing;
  std::string hash = s.text(0);
  int64_t expiresAt = s.integer(1);
  int64_t attempts = s.integer(2);
  s.reset();
  // Expired, already used and exhausted codes all read as Missing. With maxAttempts 5, a sixth
  // guess after five wrong ones is Missing even when it is right.
  if (expiresAt <= clock_() || attempts >= maxAttempts) return CodeCheck::Missing;
  if (hash != sha256Hex(phone + ":" + code)) {
    tx.prepare("UPDATE sms_codes SET attempts = attempts + 1 WHERE phone = ?").bind(1, phone).run();
    return CodeCheck::Wrong;
  }
  // A code signs in once; the send time stays so the resend interval still holds.
  tx.prepare("UPDATE sms_codes SET expires_at = 0 WHERE phone = ?").bind(1, phone).run();
  return CodeCheck::Ok;
}

Accounts::SmsSends Accounts::lockSmsSends(Transaction& tx, const std::string& address, int64_t since) {
  // On PostgreSQL the row lock serialises concurrent senders until tx ends, so two counts cannot
  // both see room for the last place.
  if (tx.engine() == Engine::Postgresql) tx.prepare("SELECT id FROM sms_send_lock WHERE id = 1 FOR UPDATE").run();
  // Rows at or before since are purged before counting.
  tx.prepare("DELETE FROM sms_sends WHERE sent_at <= ?").bind(1, since).run();
  auto& s = tx.prepare(
      "SELECT COUNT(*), COALESCE(SUM(CASE WHEN address = ? THEN 1 ELSE 0 END), 0) FROM sms_sends WHERE sent_at > ?");
  s.bindAll(address, since);
  SmsSends sends;
  // Both counts stay zero if no row comes back.
  if (s.step()) sends = {s.integer(0), s.integer(1)};
  s.reset();
  return sends;
}

void Accounts::addSmsSend(Transaction& tx, const std::string& address) {
  tx.prepare("INSERT INTO sms_sends (address, sent_at) VALUES (?, ?)").bindAll(address, clock_()).run();
}

}  // namespace corvina
