/*
 * Keeps reply streams as rows of reply_streams, with each request's text in reply_requests, and
 * moves a row through states 0, 1 and 2 with conditional updates. claim moves a waiting, unexpired
 * row to state 1 under an owner and lease; renewLeases extends leases, end moves a row to 2, and
 * takeOver gives a row whose lease ran out to another owner. takeExpired and forgetEnded delete
 * expired waiting rows and old ended rows. Writes go through the caller's Transaction, reads
 * through the Database, and times come from clock_.
 */
#include "storage/reply_streams.hpp"

namespace corvina {

namespace {

// The column order here is the index order readRow reads, so the two change together.
constexpr const char* kColumns =
    "token_hash, user_id, model, conversation_id, question_id, run_id, charge, state, reply_id, created_at, owner, "
    "lease_until, seq, ended_at, interrupted";

StreamRow readRow(Statement& s) {
  StreamRow row;
  row.tokenHash = s.text(0);
  row.reply.userId = s.integer(1);
  row.reply.model = s.text(2);
  row.reply.conversationId = s.integer(3);
  row.reply.questionId = s.integer(4);
  row.reply.runId = s.integer(5);
  // charge and state are stored as the integer values of their enums.
  row.reply.charge = static_cast<Charge>(s.integer(6));
  row.phase = static_cast<StreamPhase>(s.integer(7));
  row.replyId = s.integer(8);
  row.createdAt = s.integer(9);
  row.owner = s.text(10);
  row.leaseUntil = s.integer(11);
  row.seq = s.integer(12);
  row.endedAt = s.integer(13);
  row.interrupted = s.integer(14) != 0;
  return row;
}

// Only the first row is read and reset then discards the result; an empty result gives nullopt.
std::optional<StreamRow> oneRow(Statement& s) {
  if (!s.step()) return std::nullopt;
  StreamRow row = readRow(s);
  s.reset();
  return row;
}

}  // namespace

void ReplyStreamRows::add(Transaction& tx, const std::string& tokenHash, const PendingReply& reply, int64_t expiresAt) {
  // The stream row and its request row are written in the same transaction under the same token
  // hash.
  tx.prepare(
        "INSERT INTO reply_streams (token_hash, user_id, model, conversation_id, question_id, run_id, charge, "
        "expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .bindAll(tokenHash, reply.userId, reply.model, reply.conversationId, reply.questionId, reply.runId,
               static_cast<int64_t>(reply.charge), expiresAt)
      .run();
  tx.prepare("INSERT INTO reply_requests (token_hash, prompt, question, app_name) VALUES (?, ?, ?, ?)")
      .bindAll(tokenHash, reply.system, reply.content, reply.appName)
      .run();
}

void ReplyStreamRows::readRequest(StreamRow& row) {
  auto& s = db_.prepare("SELECT prompt, question, app_name FROM reply_requests WHERE token_hash = ?");
  s.bind(1, row.tokenHash);
  // A missing request row leaves the reply's text fields as they were.
  if (s.step()) {
    row.reply.system = s.text(0);
    row.reply.content = s.text(1);
    row.reply.appName = s.text(2);
  }
  s.reset();
}

void ReplyStreamRows::lockCaps(Transaction& tx) {
  // SQLite transactions begin with BEGIN IMMEDIATE and already hold the write lock; on PostgreSQL,
  // FOR UPDATE on the single lock row makes transactions that call this wait for each other until
  // commit.
  if (tx.engine() != Engine::Postgresql) return;
  auto& s = tx.prepare("SELECT id FROM reply_stream_lock WHERE id = 1 FOR UPDATE");
  s.run();
}

std::optional<StreamRow> ReplyStreamRows::claim(Transaction& tx, const std::string& tokenHash, const std::string& owner,
                                                int64_t leaseUntil) {
  const int64_t now = clock_();
  // The WHERE clause lets a claim succeed at most once: a row already claimed, ended or past
  // expires_at changes nothing and gives nullopt. created_at becomes the claim time.
  return oneRow(tx.prepare(std::string("UPDATE reply_streams SET state = 1, owner = ?, lease_until = ?, created_at = ? "
                                       "WHERE token_hash = ? AND state = 0 AND expires_at > ? RETURNING ") +
                           kColumns)
                    .bindAll(owner, leaseUntil, now, tokenHash, now));
}

OpenReplies ReplyStreamRows::open(int64_t userId) {
  // Counts generating rows with a live lease, overall and for this user; a lease ending exactly
  // now still counts. Example: three live rows, one of them this user's, gives {3, 1}. COALESCE
  // gives 0 instead of NULL when nothing matches.
  auto& s = db_.prepare(
      "SELECT COUNT(*), COALESCE(SUM(CASE WHEN user_id = ? THEN 1 ELSE 0 END), 0) FROM reply_streams "
      "WHERE state = 1 AND lease_until >= ?");
  s.bindAll(userId, clock_());
  OpenReplies open;
  if (s.step()) open = {s.integer(0), s.integer(1)};
  s.reset();
  return open;
}

void ReplyStreamRows::setReply(Transaction& tx, const std::string& tokenHash, int64_t replyId) {
  tx.prepare("UPDATE reply_streams SET reply_id = ? WHERE token_hash = ?").bindAll(replyId, tokenHash).run();
}

void ReplyStreamRows::saveSeq(Transaction& tx, const std::string& tokenHash, int64_t seq) {
  tx.prepare("UPDATE reply_streams SET seq = ? WHERE token_hash = ?").bindAll(seq, tokenHash).run();
}

bool ReplyStreamRows::end(Transaction& tx, const std::string& tokenHash, const std::string& owner, int64_t seq,
                          bool interrupted) {
  tx.prepare(
        "UPDATE reply_streams SET state = 2, seq = ?, ended_at = ?, interrupted = ? "
        "WHERE token_hash = ? AND state = 1 AND owner = ?")
      .bindAll(seq, clock_(), int64_t{interrupted ? 1 : 0}, tokenHash, owner)
      .run();
  // One changed row means this owner still held the stream; false when another owner took it over
  // or it had already ended.
  return tx.changes() == 1;
}

void ReplyStreamRows::renewLeases(Transaction& tx, const std::string& owner, int64_t leaseUntil) {
  // Extends every generating row of this owner in one statement.
  tx.prepare("UPDATE reply_streams SET lease_until = ? WHERE owner = ? AND state = 1").bindAll(leaseUntil, owner).run();
}

std::vector<std::pair<int64_t, Charge>> ReplyStreamRows::takeExpired(Transaction& tx) {
  // Only never-claimed rows expire; each deleted row's user and charge is returned.
  auto& s = tx.prepare("DELETE FROM reply_streams WHERE state = 0 AND expires_at <= ? RETURNING user_id, charge");
  s.bind(1, clock_());
  std::vector<std::pair<int64_t, Charge>> expired;
  while (s.step()) expired.emplace_back(s.integer(0), static_cast<Charge>(s.integer(1)));
  return expired;
}

void ReplyStreamRows::forgetEnded(Transaction& tx, int64_t before) {
  tx.prepare("DELETE FROM reply_streams WHERE state = 2 AND ended_at < ?").bind(1, before).run();
}

void ReplyStreamRows::orphanGenerating(Transaction& tx) {
  // A lease of 0 lies in the past, so orphans lists every generating row and takeOver may claim
  // it.
  tx.prepare("UPDATE reply_streams SET lease_until = 0 WHERE state = 1").run();
}

std::vector<std::string> ReplyStreamRows::orphans(size_t limit) {
  // Rows whose lease has passed, at most limit of them, in no set order.
  auto& s = db_.prepare("SELECT token_hash FROM reply_streams WHERE state = 1 AND lease_until < ? LIMIT ?");
  s.bindAll(clock_(), static_cast<int64_t>(limit));
  std::vector<std::string> hashes;
  while (s.step()) hashes.push_back(s.text(0));
  return hashes;
}

std::optional<StreamRow> ReplyStreamRows::takeOver(Transaction& tx, const std::string& tokenHash,
                                                   const std::string& owner, int64_t leaseUntil) {
  // owner <> ? keeps an owner from taking over its own row, and a lease still running blocks a
  // takeover; no match gives nullopt.
  return oneRow(
      tx.prepare(std::string("UPDATE reply_streams SET owner = ?, lease_until = ? "
                             "WHERE token_hash = ? AND state = 1 AND lease_until < ? AND owner <> ? RETURNING ") +
                 kColumns)
          .bindAll(owner, leaseUntil, tokenHash, clock_(), owner));
}

std::string ReplyStreamRows::replyText(const StreamRow& row) {
  // A nonzero runId reads the reply from runs, otherwise from messages, both by replyId; an
  // unknown id gives an empty string.
  auto& s = db_.prepare(row.reply.runId != 0 ? "SELECT reply FROM runs WHERE id = ?"
                                             : "SELECT content FROM messages WHERE id = ?");
  s.bind(1, row.replyId);
  std::string text = s.step() ? s.text(0) : std::string();
  s.reset();
  return text;
}

std::optional<StreamRow> ReplyStreamRows::find(const std::string& tokenHash) {
  // Reads the row by its hash whatever its state; nullopt when there is none.
  return oneRow(
      db_.prepare(std::string("SELECT ") + kColumns + " FROM reply_streams WHERE token_hash = ?").bind(1, tokenHash));
}

}  // namespace corvina
