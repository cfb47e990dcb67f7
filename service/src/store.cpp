/*
 * Stores the whole service in one SQLite database through a single Store class. On construction,
 * migrate creates the full schema on a new file, seeds it and sets user_version to 1, all in one
 * transaction. The methods cover accounts and sessions, SMS codes, conversations and messages,
 * runs, balances, apps, recharge plans and orders. Lookups return structs or optional structs, and
 * listings return nlohmann json arrays keyed for responses. Session tokens and SMS codes are kept
 * only as SHA-256 hex. Each write that spans several statements (migrate, mergeAccount,
 * addMessage, recordPayment) runs inside a Database::Transaction and commits once.
 */
#include "store.hpp"

#include <algorithm>

#include "crypto.hpp"

namespace corvina {

using nlohmann::json;

namespace {

// The order here fixes the column indexes readUser reads, so both must change together. IFNULL
// turns a missing phone into an empty string.
const char* kUserColumns =
    "id, openid, platform, IFNULL(phone, ''), nickname, left_times, expire_time, gpt4_expire_time, gpt4_left_tokens, "
    "created_at";

// Executed once, by migrate, on a database whose user_version is 0.
const char* kSchema = R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  openid TEXT NOT NULL UNIQUE,
  platform TEXT NOT NULL,
  fingerprint TEXT UNIQUE,
  phone TEXT UNIQUE,
  nickname TEXT NOT NULL DEFAULT '',
  left_times INTEGER NOT NULL DEFAULT 0,
  expire_time INTEGER NOT NULL DEFAULT 0,
  gpt4_expire_time INTEGER NOT NULL DEFAULT 0,
  gpt4_left_tokens INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE INDEX sessions_expiry ON sessions(expires_at);
CREATE TABLE sms_codes (
  phone TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  sent_at INTEGER NOT NULL
);
CREATE TABLE conversations (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  title TEXT NOT NULL,
  model TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX conversations_user ON conversations(user_id, updated_at);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY,
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id),
  from_role INTEGER NOT NULL,
  model TEXT NOT NULL,
  content TEXT NOT NULL,
  accid TEXT NOT NULL DEFAULT '',
  is_cut INTEGER NOT NULL DEFAULT 0,
  tokens INTEGER NOT NULL DEFAULT 0,
  complete INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL
);
CREATE INDEX messages_conversation ON messages(conversation_id, id);
CREATE TABLE roles (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  name TEXT NOT NULL,
  intro TEXT NOT NULL DEFAULT '',
  prompt TEXT NOT NULL,
  demo TEXT NOT NULL DEFAULT '',
  tags TEXT NOT NULL DEFAULT '',
  is_public INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE favorites (
  user_id INTEGER NOT NULL REFERENCES users(id),
  role_id INTEGER NOT NULL REFERENCES roles(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, role_id)
);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  role_id INTEGER,
  model TEXT NOT NULL,
  prompt TEXT NOT NULL,
  content TEXT NOT NULL,
  reply TEXT NOT NULL DEFAULT '',
  tokens INTEGER NOT NULL DEFAULT 0,
  complete INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE token_records (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  conversation_id INTEGER NOT NULL,
  model TEXT NOT NULL,
  msg_count INTEGER NOT NULL,
  msg_token INTEGER NOT NULL,
  reply_token INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX token_records_user ON token_records(user_id, id);
CREATE TABLE recharge_cases (
  id INTEGER PRIMARY KEY,
  model TEXT NOT NULL,
  title TEXT NOT NULL,
  fee INTEGER NOT NULL,
  intro TEXT NOT NULL,
  tip TEXT NOT NULL,
  is_selected INTEGER NOT NULL DEFAULT 0,
  days INTEGER NOT NULL DEFAULT 0,
  tokens INTEGER NOT NULL DEFAULT 0,
  sort INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  orderid TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id),
  case_id INTEGER NOT NULL,
  model TEXT NOT NULL,
  fee INTEGER NOT NULL,
  tokens INTEGER NOT NULL,
  days INTEGER NOT NULL,
  type INTEGER NOT NULL,
  paied_at INTEGER NOT NULL
);
CREATE INDEX orders_user ON orders(user_id, id);
CREATE TABLE client_downloads (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  logo TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL,
  version TEXT NOT NULL,
  intro TEXT NOT NULL,
  download_url TEXT NOT NULL DEFAULT '',
  sort INTEGER NOT NULL DEFAULT 0
);
)sql";

// Seconds in a day, used to turn a plan's days into an expiry time, e.g. 30 days → 2,592,000.
constexpr int64_t kDay = 86400;

}  // namespace

Store::Store(const std::string& path, Clock clock, StoreSettings settings)
    : db_(path), clock_(std::move(clock)), settings_(settings) {
  migrate();
}

void Store::inTransaction(const std::function<void()>& work) {
  Database::Transaction tx(db_);
  work();
  tx.commit();
}

void Store::migrate() {
  // SQLite keeps user_version in the file header, and it reads 0 on a new file.
  auto& version = db_.prepare("PRAGMA user_version");
  version.step();
  int64_t current = version.integer(0);
  version.reset();
  // A database already at version 1 or later only gets the expiry index; IF NOT EXISTS lets this
  // run on every start.
  if (current >= 1) {
    db_.exec("CREATE INDEX IF NOT EXISTS sessions_expiry ON sessions(expires_at)");
    return;
  }
  // The schema, the seed and the version number commit together, so user_version is set to 1 only
  // when all three are done.
  Database::Transaction tx(db_);
  db_.exec(kSchema);
  seed();
  db_.exec("PRAGMA user_version = 1");
  tx.commit();
}

void Store::seed() {
  int64_t t = now();
  // The owner of the public apps that ship with the service.
  db_.prepare("INSERT INTO users (openid, platform, nickname, created_at) VALUES (?, 'system', 'Corvina', ?)")
      .bindAll(std::string("system-") + randomHex(8), t)
      .run();
  // Read straight after the insert, this is the system account's id, which owns every seeded app.
  int64_t system = db_.lastInsertId();
  struct SeedRole {
    const char *name, *intro, *prompt, *demo, *tags;
  };
  const SeedRole roles[] = {
      {"翻译助手", "提供中英文互译功能",
       "请你充当我的翻译助手，如果我输入的是英文，你就翻译成中文；如果我输入的是中文，你就翻译成英文。给出必要的解释和说明。",
       "今天天气真好啊", "翻译,语言"},
      {"周报生成器", "根据要点写出条理清晰的工作周报", "请根据我给出的工作要点，写一份条理清晰、语气专业的工作周报，分为本周完成、遇到的问题和下周计划三部分。",
       "完成登录页改版；修复两个支付问题；下周接入短信登录", "写作,办公"},
      {"代码解释", "逐行解释一段代码的作用", "请逐行解释我给出的代码的作用，指出可能的问题，并给出改进建议。",
       "for (int i = 0; i <= n; ++i) sum += a[i];", ""},
  };
  for (const auto& r : roles) {
    db_.prepare(
           "INSERT INTO roles (user_id, name, intro, prompt, demo, tags, is_public, created_at, updated_at) "
           "VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)")
        .bindAll(system, r.name, r.intro, r.prompt, r.demo, r.tags, t, t)
        .run();
  }
  struct SeedPlan {
    const char *model, *title;
    int64_t fee;
    const char *intro, *tip;
    int selected;
    int64_t days, tokens;
  };
  const SeedPlan plans[] = {
      {kModelGpt35, "月卡", 1990, "30 天不限次数", "gpt-3.5-turbo 月卡（30 天）", 1, 30, 0},
      {kModelGpt35, "季卡", 4990, "90 天不限次数", "gpt-3.5-turbo 季卡（90 天）", 0, 90, 0},
      {kModelGpt35, "年卡", 16800, "365 天不限次数", "gpt-3.5-turbo 年卡（365 天）", 0, 365, 0},
      {kModelGpt4, "10万 tokens", 2000, "按量计费，不限时间", "gpt-4 10万 tokens", 1, 0, 100000},
      {kModelGpt4, "50万 tokens", 9000, "按量计费，不限时间", "gpt-4 50万 tokens", 0, 0, 500000},
      {kModelGpt4, "月卡", 9900, "30 天不限量", "gpt-4 月卡（30 天）", 0, 30, 0},
  };
  // The sort counter is pre-incremented, so positions start at 1 in array order. It is reset
  // before the downloads.
  int sort = 0;
  for (const auto& p : plans) {
    db_.prepare(
           "INSERT INTO recharge_cases (model, title, fee, intro, tip, is_selected, days, tokens, sort) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bindAll(p.model, p.title, p.fee, p.intro, p.tip, p.selected, p.days, p.tokens, ++sort)
        .run();
  }
  struct SeedDownload {
    const char *name, *title, *intro;
  };
  const SeedDownload downloads[] = {
      {"linux", "Corvina for Linux", "GTK 桌面客户端"},
      {"windows", "Corvina for Windows", "敬请期待"},
      {"mac", "Corvina for macOS", "敬请期待"},
  };
  sort = 0;
  for (const auto& d : downloads) {
    db_.prepare("INSERT INTO client_downloads (name, title, version, intro, sort) VALUES (?, ?, '1.5.0', ?, ?)")
        .bindAll(d.name, d.title, d.intro, ++sort)
        .run();
  }
}

// ---- accounts ----

User Store::readUser(Statement& s) {
  // Column indexes follow kUserColumns.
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

std::optional<User> Store::userWhere(const std::string& column, const std::string& value) {
  // `column` is one of a fixed set chosen by the callers below, never outside input.
  auto& s = db_.prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE " + column + " = ?");
  s.bind(1, value);
  if (!s.step()) return std::nullopt;
  User u = readUser(s);
  s.reset();
  return u;
}

// The id is bound as text. Because id is an INTEGER column, SQLite applies numeric affinity to the
// text before comparing, so "42" matches row 42.
std::optional<User> Store::userById(int64_t id) { return userWhere("id", std::to_string(id)); }
std::optional<User> Store::userByOpenid(const std::string& openid) { return userWhere("openid", openid); }

// Finds or creates an account for a fingerprint. A new one gets settings_.freeQuestions free
// questions and a random openid.
User Store::fingerprintUser(const std::string& fingerprint) {
  if (auto u = userWhere("fingerprint", fingerprint)) return *u;
  db_.prepare("INSERT INTO users (openid, platform, fingerprint, left_times, created_at) VALUES (?, 'fingerprint', ?, ?, ?)")
      .bindAll(randomHex(16), fingerprint, settings_.freeQuestions, now())
      .run();
  // Reads the inserted row back, so the returned User carries the column defaults.
  return *userById(db_.lastInsertId());
}

// A new phone account gets no free questions, because left_times defaults to 0. Its nickname masks
// the middle: "13812345678" becomes "138****5678".
User Store::phoneUser(const std::string& phone) {
  if (auto u = userWhere("phone", phone)) return *u;
  db_.prepare("INSERT INTO users (openid, platform, phone, nickname, created_at) VALUES (?, 'phone', ?, ?, ?)")
      .bindAll(randomHex(16), phone, phone.substr(0, 3) + "****" + phone.substr(phone.size() >= 4 ? phone.size() - 4 : 0),
               now())
      .run();
  return *userById(db_.lastInsertId());
}

// Only the hash of the token is stored, so the returned token is the one copy that can sign in.
// Every new session first clears sessions that have expired.
std::string Store::createSession(int64_t userId, int64_t expiresAt) {
  std::string token = randomHex(32);
  db_.prepare("DELETE FROM sessions WHERE expires_at <= ?").bind(1, now()).run();
  db_.prepare("INSERT INTO sessions (token_hash, user_id, expires_at, created_at) VALUES (?, ?, ?, ?)")
      .bindAll(sha256Hex(token), userId, expiresAt, now())
      .run();
  return token;
}

// A session ends exactly at expires_at: this check uses >, while the cleanup in createSession
// deletes rows with <=.
std::optional<int64_t> Store::sessionUser(const std::string& token) {
  auto& s = db_.prepare("SELECT user_id FROM sessions WHERE token_hash = ? AND expires_at > ?");
  s.bindAll(sha256Hex(token), now());
  if (!s.step()) return std::nullopt;
  int64_t id = s.integer(0);
  s.reset();
  return id;
}

// Returns without change when both ids are the same or either account is missing. Otherwise it
// moves balances, rows, favourites and sessions from `from` to `into` in one transaction.
void Store::mergeAccount(int64_t from, int64_t into) {
  if (from == into) return;
  auto source = userById(from);
  auto target = userById(into);
  if (!source || !target) return;
  int64_t t = now();
  // Time left on a membership is added on top of the target's own time left.
  auto extend = [t](int64_t targetEnd, int64_t sourceEnd) {
    if (sourceEnd <= t) return targetEnd;
    return std::max(targetEnd, t) + (sourceEnd - t);
  };
  Database::Transaction tx(db_);
  // Negative balances on the source are clamped to 0, so merging never lowers the target's
  // balance.
  db_.prepare(
         "UPDATE users SET left_times = left_times + ?, gpt4_left_tokens = gpt4_left_tokens + ?, expire_time = ?, "
         "gpt4_expire_time = ? WHERE id = ?")
      .bindAll(std::max<int64_t>(0, source->leftTimes), std::max<int64_t>(0, source->gpt4LeftTokens),
               extend(target->expireTime, source->expireTime), extend(target->gpt4ExpireTime, source->gpt4ExpireTime),
               into)
      .run();
  // Zeroes the source's balances so the moved amounts exist only once.
  db_.prepare("UPDATE users SET left_times = 0, gpt4_left_tokens = 0, expire_time = 0, gpt4_expire_time = 0 WHERE id = ?")
      .bind(1, from)
      .run();
  // The table names come from this fixed list. Each table's rows change owner.
  for (const char* table : {"conversations", "messages", "roles", "runs", "orders", "token_records"}) {
    db_.prepare(std::string("UPDATE ") + table + " SET user_id = ? WHERE user_id = ?").bindAll(into, from).run();
  }
  // When both accounts marked the same app, OR IGNORE keeps the target's own row and its
  // created_at. Otherwise the source's mark moves over with its original time, so the favourites
  // order holds.
  db_.prepare("INSERT OR IGNORE INTO favorites (user_id, role_id, created_at) SELECT ?, role_id, created_at FROM favorites WHERE user_id = ?")
      .bindAll(into, from)
      .run();
  db_.prepare("DELETE FROM favorites WHERE user_id = ?").bind(1, from).run();
  // Signs out every session of the source account.
  db_.prepare("DELETE FROM sessions WHERE user_id = ?").bind(1, from).run();
  tx.commit();
}

// ---- SMS codes ----

bool Store::putSmsCode(const std::string& phone, const std::string& code, int64_t lifetime, int64_t minInterval) {
  // Refuses a resend within minInterval of the last one: with sent_at 100, t 130 and minInterval
  // 60 it returns false. REPLACE resets attempts to 0 along with the new code.
  int64_t t = now();
  auto& s = db_.prepare("SELECT sent_at FROM sms_codes WHERE phone = ?");
  s.bind(1, phone);
  if (s.step()) {
    int64_t sentAt = s.integer(0);
    s.reset();
    if (t - sentAt < minInterval) return false;
  }
  // The hash covers "phone:code", so the same code sent to two phones gives two different hashes.
  db_.prepare("INSERT OR REPLACE INTO sms_codes (phone, code_hash, expires_at, attempts, sent_at) VALUES (?, ?, ?, 0, ?)")
      .bindAll(phone, sha256Hex(phone + ":" + code), t + lifetime, t)
      .run();
  return true;
}

// Compares the hash of "phone:code" with the stored one. A wrong code adds one attempt, and a
// right one returns Ok after ending the code's life.
CodeCheck Store::checkSmsCode(const std::string& phone, const std::string& code, int maxAttempts) {
  auto& s = db_.prepare("SELECT code_hash, expires_at, attempts FROM sms_codes WHERE phone = ?");
  s.bind(1, phone);
  if (!s.step()) return CodeCheck::Missing;
  std::string hash = s.text(0);
  int64_t expiresAt = s.integer(1);
  int64_t attempts = s.integer(2);
  s.reset();
  // An expired code, a code already used (expires_at 0) and a code out of attempts all read as
  // Missing. With maxAttempts 5, after five wrong tries even the right code gives Missing.
  if (expiresAt <= now() || attempts >= maxAttempts) return CodeCheck::Missing;
  if (hash != sha256Hex(phone + ":" + code)) {
    db_.prepare("UPDATE sms_codes SET attempts = attempts + 1 WHERE phone = ?").bind(1, phone).run();
    return CodeCheck::Wrong;
  }
  // A code signs in once; the send time stays so the resend interval still holds.
  db_.prepare("UPDATE sms_codes SET expires_at = 0 WHERE phone = ?").bind(1, phone).run();
  return CodeCheck::Ok;
}

// ---- conversations and messages ----

json Store::listConversations(int64_t userId) {
  json list = json::array();
  // Conversations with the latest activity come first, since addMessage moves updated_at, and id
  // breaks ties.
  auto& s = db_.prepare(
      "SELECT id, title, model, created_at, updated_at FROM conversations WHERE user_id = ? ORDER BY updated_at DESC, id DESC");
  s.bind(1, userId);
  while (s.step()) {
    list.push_back({{"conversation_id", s.integer(0)},
                    {"title", s.text(1)},
                    {"model", s.text(2)},
                    {"created_at", s.integer(3)},
                    {"updated_at", s.integer(4)}});
  }
  return list;
}

std::optional<Conversation> Store::conversation(int64_t id) {
  auto& s = db_.prepare("SELECT id, user_id, title, model FROM conversations WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  Conversation c{s.integer(0), s.integer(1), s.text(2), s.text(3)};
  s.reset();
  return c;
}

// A new conversation starts with the same created and updated time.
int64_t Store::createConversation(int64_t userId, const std::string& title, const std::string& model) {
  int64_t t = now();
  db_.prepare("INSERT INTO conversations (user_id, title, model, created_at, updated_at) VALUES (?, ?, ?, ?, ?)")
      .bindAll(userId, title, model, t, t)
      .run();
  return db_.lastInsertId();
}

void Store::deleteConversation(int64_t id) { db_.prepare("DELETE FROM conversations WHERE id = ?").bind(1, id).run(); }

void Store::clearConversations(int64_t userId) {
  db_.prepare("DELETE FROM conversations WHERE user_id = ?").bind(1, userId).run();
}

// Returns only messages after afterId, oldest first, so a caller can pass the last id it holds to
// get newer ones, or 0 for all.
json Store::listMessages(int64_t conversationId, int64_t afterId) {
  json list = json::array();
  auto& s = db_.prepare(
      "SELECT id, conversation_id, accid, from_role, model, content, created_at, is_cut, tokens FROM messages "
      "WHERE conversation_id = ? AND id > ? ORDER BY id");
  s.bindAll(conversationId, afterId);
  while (s.step()) {
    list.push_back({{"message_id", s.integer(0)},
                    {"conversation_id", s.integer(1)},
                    {"accid", s.text(2)},
                    {"from", s.integer(3)},
                    {"model", s.text(4)},
                    {"content", s.text(5)},
                    {"created_at", s.integer(6)},
                    {"is_cut", s.integer(7)},
                    {"tokens", s.integer(8)}});
  }
  return list;
}

std::optional<Message> Store::message(int64_t id) {
  auto& s = db_.prepare("SELECT id, conversation_id, user_id, from_role, model, content, is_cut FROM messages WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  Message m{s.integer(0), s.integer(1), s.integer(2), static_cast<int>(s.integer(3)), s.text(4), s.text(5),
            static_cast<int>(s.integer(6))};
  s.reset();
  return m;
}

void Store::deleteMessage(int64_t id) { db_.prepare("DELETE FROM messages WHERE id = ?").bind(1, id).run(); }

void Store::setCutStatus(int64_t id, int isCut) {
  db_.prepare("UPDATE messages SET is_cut = ? WHERE id = ?").bindAll(isCut, id).run();
}

// Inserting the message and touching its conversation commit together. The conversation's model
// becomes the model of this latest message.
int64_t Store::addMessage(int64_t conversationId, int64_t userId, int from, const std::string& model,
                          const std::string& content, const std::string& accid, bool complete) {
  int64_t t = now();
  Database::Transaction tx(db_);
  db_.prepare(
         "INSERT INTO messages (conversation_id, user_id, from_role, model, content, accid, complete, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .bindAll(conversationId, userId, from, model, content, accid, complete ? 1 : 0, t)
      .run();
  int64_t id = db_.lastInsertId();
  db_.prepare("UPDATE conversations SET updated_at = ?, model = ? WHERE id = ?").bindAll(t, model, conversationId).run();
  tx.commit();
  return id;
}

// Replaces the stored content with the full text so far.
void Store::updateMessage(int64_t id, const std::string& content, int64_t tokens, bool complete) {
  db_.prepare("UPDATE messages SET content = ?, tokens = ?, complete = ? WHERE id = ?")
      .bindAll(content, tokens, complete ? 1 : 0, id)
      .run();
}

void Store::setMessageTokens(int64_t id, int64_t tokens) {
  db_.prepare("UPDATE messages SET tokens = ? WHERE id = ?").bindAll(tokens, id).run();
}

// Builds the history sent with a question. The newest message marked as a cut before the question
// starts a fresh context, and only messages after that mark count.
std::vector<Turn> Store::context(int64_t conversationId, int64_t questionId, size_t limit) {
  // IFNULL gives 0 when there is no cut, so the whole conversation up to the question counts.
  auto& cut = db_.prepare("SELECT IFNULL(MAX(id), 0) FROM messages WHERE conversation_id = ? AND is_cut = 1 AND id < ?");
  cut.bindAll(conversationId, questionId);
  cut.step();
  int64_t start = cut.integer(0);
  cut.reset();
  std::vector<Turn> turns;
  // Keeps only from_role 1 and 2 with non-empty content, from after the cut up to and including
  // the question itself.
  auto& s = db_.prepare(
      "SELECT from_role, content FROM messages WHERE conversation_id = ? AND id > ? AND id <= ? "
      "AND from_role IN (1, 2) AND content != '' ORDER BY id DESC LIMIT ?");
  s.bindAll(conversationId, start, questionId, static_cast<int64_t>(limit));
  while (s.step()) turns.push_back({static_cast<int>(s.integer(0)), s.text(1)});
  // Rows came newest first so that LIMIT keeps the latest ones. Reversing puts them back in order:
  // with a cut at 10, question 20 and limit 4, the result is the latest four eligible messages of
  // 11..20, oldest first.
  std::reverse(turns.begin(), turns.end());
  return turns;
}

// ---- runs ----

int64_t Store::addRun(int64_t userId, std::optional<int64_t> roleId, const std::string& model, const std::string& prompt,
                      const std::string& content) {
  auto& s = db_.prepare("INSERT INTO runs (user_id, role_id, model, prompt, content, created_at) VALUES (?, ?, ?, ?, ?, ?)");
  s.bind(1, userId);
  // A run without an app stores role_id as NULL.
  if (roleId) s.bind(2, *roleId); else s.bindNull(2);
  s.bind(3, model).bind(4, prompt).bind(5, content).bind(6, now());
  s.run();
  return db_.lastInsertId();
}

void Store::updateRun(int64_t id, const std::string& reply, int64_t tokens, bool complete) {
  db_.prepare("UPDATE runs SET reply = ?, tokens = ?, complete = ? WHERE id = ?").bindAll(reply, tokens, complete ? 1 : 0, id).run();
}

// ---- balance ----

bool Store::takeFreeQuestion(int64_t userId) {
  // The check and the decrement are one statement, so the count never goes below 0 here, and
  // changes() is 1 only when a question was actually taken.
  db_.prepare("UPDATE users SET left_times = left_times - 1 WHERE id = ? AND left_times > 0").bind(1, userId).run();
  return db_.changes() == 1;
}

// Adds one back with no upper bound; it is meant for a question taken by takeFreeQuestion.
void Store::refundFreeQuestion(int64_t userId) {
  db_.prepare("UPDATE users SET left_times = left_times + 1 WHERE id = ?").bind(1, userId).run();
}

// SQLite's two-argument MAX floors the quota at 0: with 300 left, taking 500 leaves 0.
void Store::takeGpt4Tokens(int64_t userId, int64_t tokens) {
  db_.prepare("UPDATE users SET gpt4_left_tokens = MAX(0, gpt4_left_tokens - ?) WHERE id = ?").bindAll(tokens, userId).run();
}

void Store::addTokenRecord(int64_t userId, int64_t conversationId, const std::string& model, int64_t msgCount,
                           int64_t msgToken, int64_t replyToken) {
  db_.prepare(
         "INSERT INTO token_records (user_id, conversation_id, model, msg_count, msg_token, reply_token, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bindAll(userId, conversationId, model, msgCount, msgToken, replyToken, now())
      .run();
}

// Newest first, by insertion order.
json Store::listTokenRecords(int64_t userId) {
  json list = json::array();
  auto& s = db_.prepare(
      "SELECT created_at, model, msg_count, msg_token, reply_token, conversation_id FROM token_records "
      "WHERE user_id = ? ORDER BY id DESC");
  s.bind(1, userId);
  while (s.step()) {
    list.push_back({{"created_at", s.integer(0)},
                    {"model", s.text(1)},
                    {"msg_count", s.integer(2)},
                    {"msg_token", s.integer(3)},
                    {"reply_token", s.integer(4)},
                    {"conversation_id", s.integer(5)}});
  }
  return list;
}

// ---- roles ----

std::optional<Role> Store::role(int64_t id) {
  auto& s = db_.prepare("SELECT id, user_id, name, intro, prompt, demo, tags, is_public FROM roles WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  Role r{s.integer(0), s.integer(1), s.text(2), s.text(3), s.text(4), s.text(5), s.text(6), static_cast<int>(s.integer(7))};
  s.reset();
  return r;
}

// is_owner and is_favorite are relative to userId, the account the app is being shown to.
json Store::roleRecord(const Role& r, int64_t userId) {
  auto& s = db_.prepare("SELECT COUNT(*) FROM favorites WHERE user_id = ? AND role_id = ?");
  s.bindAll(userId, r.id);
  s.step();
  bool favorite = s.integer(0) > 0;
  s.reset();
  return {{"roid", r.id},     {"name", r.name},         {"intro", r.intro},           {"prompt", r.prompt},
          {"demo", r.demo},   {"tags", r.tags},         {"is_public", r.isPublic},    {"is_owner", r.userId == userId},
          {"is_favorite", favorite}, {"uid", r.userId}};
}

// Any type other than "public" or "private" lists favourites. ?1 appears both in the join and in
// the filters, and one bind covers every use.
json Store::listRoles(const std::string& type, int64_t userId) {
  std::string where;
  if (type == "public") {
    where = "r.is_public = 1";
  } else if (type == "private") {
    where = "r.user_id = ?1";
  } else {
    // Favourites stay listed only while the user may still read the app.
    where = "f.user_id IS NOT NULL AND (r.is_public = 1 OR r.user_id = ?1)";
  }
  auto& s = db_.prepare(
      "SELECT r.id, r.user_id, r.name, r.intro, r.prompt, r.demo, r.tags, r.is_public, f.user_id IS NOT NULL "
      "FROM roles r LEFT JOIN favorites f ON f.role_id = r.id AND f.user_id = ?1 WHERE " + where +
      " ORDER BY " + (type == "favorite" ? "f.created_at DESC, r.id DESC" : "r.id DESC"));
  s.bind(1, userId);
  json list = json::array();
  while (s.step()) {
    int64_t owner = s.integer(1);
    list.push_back({{"roid", s.integer(0)},  {"name", s.text(2)},   {"intro", s.text(3)},
                    {"prompt", s.text(4)},   {"demo", s.text(5)},   {"tags", s.text(6)},
                    {"is_public", s.integer(7)}, {"is_owner", owner == userId}, {"is_favorite", s.integer(8) != 0},
                    {"uid", owner}});
  }
  return list;
}

// created_at and updated_at take the same time.
int64_t Store::createRole(int64_t userId, const RoleFields& f) {
  int64_t t = now();
  db_.prepare(
         "INSERT INTO roles (user_id, name, intro, prompt, demo, tags, is_public, created_at, updated_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bindAll(userId, f.name, f.intro, f.prompt, f.demo, f.tags, f.isPublic, t, t)
      .run();
  return db_.lastInsertId();
}

void Store::updateRole(int64_t id, const RoleFields& f) {
  db_.prepare("UPDATE roles SET name = ?, intro = ?, prompt = ?, demo = ?, tags = ?, is_public = ?, updated_at = ? WHERE id = ?")
      .bindAll(f.name, f.intro, f.prompt, f.demo, f.tags, f.isPublic, now(), id)
      .run();
}

// OR IGNORE keeps the time of the first mark, and with it the app's place in the favourites order.
void Store::setFavorite(int64_t userId, int64_t roleId, bool favorite) {
  if (favorite) {
    db_.prepare("INSERT OR IGNORE INTO favorites (user_id, role_id, created_at) VALUES (?, ?, ?)").bindAll(userId, roleId, now()).run();
  } else {
    db_.prepare("DELETE FROM favorites WHERE user_id = ? AND role_id = ?").bindAll(userId, roleId).run();
  }
}

// ---- membership ----

json Store::listRechargeCases(const std::string& model) {
  // Ordered by the seeded sort position, with id breaking ties.
  json list = json::array();
  auto& s = db_.prepare(
      "SELECT id, model, title, fee, intro, tip, is_selected, days, tokens FROM recharge_cases WHERE model = ? ORDER BY sort, id");
  s.bind(1, model);
  while (s.step()) {
    list.push_back({{"id", s.integer(0)},   {"model", s.text(1)}, {"title", s.text(2)},
                    {"fee", s.integer(3)},  {"intro", s.text(4)}, {"tip", s.text(5)},
                    {"is_selected", s.integer(6) != 0}, {"days", s.integer(7)}, {"tokens", s.integer(8)}});
  }
  return list;
}

std::optional<RechargePlan> Store::rechargePlan(int64_t id) {
  auto& s = db_.prepare("SELECT id, model, fee, days, tokens, title FROM recharge_cases WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  RechargePlan p{s.integer(0), s.text(1), s.integer(2), s.integer(3), s.integer(4), s.text(5)};
  s.reset();
  return p;
}

// Writes the order and credits the account in one transaction. The order id is the current time
// followed by eight random digits, so at t = 1000 it is "1000" plus eight digits.
std::string Store::recordPayment(int64_t userId, const RechargePlan& plan, int type) {
  int64_t t = now();
  std::string orderid = std::to_string(t) + randomDigits(8);
  Database::Transaction tx(db_);
  db_.prepare(
         "INSERT INTO orders (orderid, user_id, case_id, model, fee, tokens, days, type, paied_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bindAll(orderid, userId, plan.id, plan.model, plan.fee, plan.tokens, plan.days, type, t)
      .run();
  // Only a gpt-4 plan extends gpt4_expire_time; every other model extends expire_time.
  const bool gpt4 = plan.model == kModelGpt4;
  // The tokens of a plan go to the gpt-4 quota.
  if (plan.tokens > 0) {
    db_.prepare("UPDATE users SET gpt4_left_tokens = gpt4_left_tokens + ? WHERE id = ?").bindAll(plan.tokens, userId).run();
  }
  if (plan.days > 0) {
    // Days add up: a running membership is extended from its end, an ended one starts now.
    const std::string column = gpt4 ? "gpt4_expire_time" : "expire_time";
    // Example with t = 3000 and 30 days: an end of 5000 becomes 5000 + 2,592,000, and an end of
    // 1000 becomes 3000 + 2,592,000. The column name is one of the two literals above.
    db_.prepare("UPDATE users SET " + column + " = MAX(" + column + ", ?) + ? WHERE id = ?")
        .bindAll(t, plan.days * kDay, userId)
        .run();
  }
  tx.commit();
  return orderid;
}

// Newest first, by insertion order.
json Store::listOrders(int64_t userId) {
  json list = json::array();
  auto& s = db_.prepare(
      "SELECT orderid, paied_at, model, fee, tokens, days, type FROM orders WHERE user_id = ? ORDER BY id DESC");
  s.bind(1, userId);
  while (s.step()) {
    list.push_back({{"orderid", s.text(0)}, {"paied_at", s.integer(1)}, {"model", s.text(2)}, {"fee", s.integer(3)},
                    {"tokens", s.integer(4)}, {"days", s.integer(5)}, {"type", s.integer(6)}});
  }
  return list;
}

// Ordered by the seeded sort position, with id breaking ties.
json Store::listClientDownloads() {
  json list = json::array();
  auto& s = db_.prepare("SELECT name, logo, title, version, intro, download_url FROM client_downloads ORDER BY sort, id");
  while (s.step()) {
    list.push_back({{"name", s.text(0)}, {"logo", s.text(1)}, {"title", s.text(2)}, {"version", s.text(3)},
                    {"intro", s.text(4)}, {"download_url", s.text(5)}});
  }
  return list;
}

// Holds only the account's identity and profile; balances go out through balanceRecord.
json userRecord(const User& u) {
  return {{"uid", u.id}, {"openid", u.openid}, {"platform", u.platform}, {"phone", u.phone},
          {"nickname", u.nickname}, {"created_at", u.createdAt}};
}

// Clamps every balance at 0 and gives the time left in the same units as `now`: with expire_time
// 5000 and now 3000, left_time is 2000, and once the time has passed it is 0.
json balanceRecord(const User& u, int64_t now) {
  return {{"left_times", std::max<int64_t>(0, u.leftTimes)},
          {"expire_time", u.expireTime},
          {"left_time", std::max<int64_t>(0, u.expireTime - now)},
          {"gpt4_expire_time", u.gpt4ExpireTime},
          {"gpt4_left_time", std::max<int64_t>(0, u.gpt4ExpireTime - now)},
          {"gpt4_left_tokens", std::max<int64_t>(0, u.gpt4LeftTokens)}};
}

}  // namespace corvina
