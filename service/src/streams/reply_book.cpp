#include "streams/reply_book.hpp"

#include <algorithm>
#include <limits>

#include "text/crypto.hpp"
#include "text/json_text.hpp"
#include "text/tokens.hpp"

namespace corvina {

using nlohmann::json;

namespace {
// How long an ended reply stays known to readers that reconnect.
constexpr int64_t kEndedKeptSeconds = 60;
}  // namespace

ReplyBook::ReplyBook(Store& store, StreamSettings settings)
    : store_(store), settings_(settings), owner_(randomHex(8)) {}

std::string ReplyBook::issue(Transaction& tx, const PendingReply& reply) {
  std::string token = randomHex(16);
  store_.streams.add(tx, sha256Hex(token), reply, store_.now() + settings_.tokenLifetime);
  return token;
}

std::optional<ReplyJob> ReplyBook::open(const std::string& token) {
  auto tx = store_.begin();
  auto job = open(tx, token);
  try {
    tx.commit();
  } catch (...) {
    if (job) ended(*job);
    throw;
  }
  return job;
}

std::optional<ReplyJob> ReplyBook::open(Transaction& tx, const std::string& token) {
  const std::string hash = sha256Hex(token);
  // The count of replies at once and the taking of a place are one step for every instance.
  store_.streams.lockCaps(tx);
  auto row = store_.streams.claim(tx, hash, owner_, leaseUntil());
  if (!row) return std::nullopt;  // unknown, spent or expired
  const PendingReply& p = row->reply;
  ReplyJob job = jobOf(*row);
  // This reply counts already.
  OpenReplies open = openReplies(p.userId);
  if (settings_.soleInstance) {
    ++open.all;
    ++open.account;
  }
  if (open.account > static_cast<int64_t>(settings_.maxStreamsPerAccount))
    job.refusal = "同时进行的回复过多，请等当前回复结束后再提问";
  else if (open.all > static_cast<int64_t>(settings_.maxStreams))
    job.refusal = "服务繁忙，请稍后再试";
  const bool conversationGone = !job.isRun && !store_.conversations.conversation(p.conversationId);
  if (job.refusal || conversationGone) {
    refuse(tx, job);
    if (conversationGone) return std::nullopt;  // deleted between question and stream
    return job;
  }
  generationOf(*row, job);
  if (!job.isRun)
    job.replyId = store_.conversations.addMessage(tx, p.conversationId, p.userId, 2, p.model, "", job.accid, false);
  store_.streams.setReply(tx, hash, job.replyId);
  count(job);
  return job;
}

int64_t ReplyBook::leaseUntil() const {
  // The only instance's leases last while it lives: no other instance is there to take its
  // replies over, and when it starts again it takes over those it left (orphanGenerating). So
  // nothing rewrites every open reply's row each few seconds.
  if (settings_.soleInstance) return std::numeric_limits<int64_t>::max();
  return store_.now() + settings_.leaseSeconds;
}

OpenReplies ReplyBook::openReplies(int64_t userId) {
  if (!settings_.soleInstance) return store_.streams.open(userId);
  auto it = ownByAccount_.find(userId);
  return {ownAll_, it == ownByAccount_.end() ? 0 : it->second};
}

void ReplyBook::count(ReplyJob& job) {
  if (!settings_.soleInstance || job.counted) return;
  job.counted = true;
  ++ownAll_;
  ++ownByAccount_[job.userId];
}

void ReplyBook::ended(ReplyJob& job) {
  if (!settings_.soleInstance || !job.counted) return;
  job.counted = false;
  --ownAll_;
  if (--ownByAccount_[job.userId] <= 0) ownByAccount_.erase(job.userId);
}

ReplyJob ReplyBook::jobOf(const StreamRow& row) {
  const PendingReply& p = row.reply;
  ReplyJob job;
  job.userId = p.userId;
  job.model = p.model;
  job.conversationId = p.conversationId;
  job.questionId = p.questionId;
  job.isRun = p.runId != 0;
  job.replyId = job.isRun ? p.runId : row.replyId;
  job.accid = std::to_string(p.userId);
  job.createdAt = row.createdAt;
  job.charge = p.charge;
  job.tokenHash = row.tokenHash;
  job.seq = row.seq;
  job.generation.model = p.model;
  job.generation.system = p.system;
  job.generation.appName = p.appName;
  return job;
}

std::optional<StreamRow> ReplyBook::find(const std::string& token) { return findHash(sha256Hex(token)); }

std::optional<StreamRow> ReplyBook::findHash(const std::string& tokenHash) {
  auto row = store_.streams.find(tokenHash);
  if (row && row->phase == StreamPhase::Ended && row->endedAt + kEndedKeptSeconds < store_.now()) return std::nullopt;
  return row;
}

std::optional<ReplyJob> ReplyBook::takeOver(const std::string& tokenHash) {
  auto tx = store_.begin();
  auto row = store_.streams.takeOver(tx, tokenHash, owner_, leaseUntil());
  if (!row) return std::nullopt;
  ReplyJob job = jobOf(*row);
  generationOf(*row, job);
  job.generation.soFar = store_.streams.replyText(*row);
  tx.commit();
  count(job);
  return job;
}

void ReplyBook::generationOf(StreamRow& row, ReplyJob& job) {
  const PendingReply& p = row.reply;
  if (!job.isRun) {
    job.generation.turns = store_.conversations.context(p.conversationId, p.questionId, settings_.contextTurns);
    if (!job.generation.turns.empty()) return;
  }
  // A run's prompt, input and app are in its request, and so is the text of a question deleted
  // meanwhile; a question that stands in its conversation is not read a second time from there.
  store_.streams.readRequest(row);
  job.generation.system = p.system;
  job.generation.appName = p.appName;
  job.generation.turns = {{1, p.content}};
}

void ReplyBook::refuse(Transaction& tx, const ReplyJob& job) {
  store_.streams.end(tx, job.tokenHash, owner_, 0);
  if (job.isRun) store_.roles.updateRun(tx, job.replyId, "", 0, true);
  if (job.charge == Charge::FreeQuestion) store_.billing.refundFreeQuestion(tx, job.userId);
}

std::optional<std::string> ReplyBook::refusal(int64_t userId) {
  const OpenReplies open = openReplies(userId);
  if (open.account >= static_cast<int64_t>(settings_.maxStreamsPerAccount))
    return "同时进行的回复过多，请等当前回复结束后再提问";
  if (open.all >= static_cast<int64_t>(settings_.maxStreams)) return "服务繁忙，请稍后再试";
  return std::nullopt;
}

void ReplyBook::maintain(bool renewLeases) {
  const int64_t now = store_.now();
  auto tx = store_.begin();
  // A third of the lease apart: a renewal may be late by two thirds of it before the replies
  // count as orphaned. A reply opened or taken over meanwhile got its own lease then.
  const int64_t renewEvery = std::max<int64_t>(1, settings_.leaseSeconds / 3);
  if (renewLeases && !settings_.soleInstance && now - renewedAt_ >= renewEvery) {
    store_.streams.renewLeases(tx, owner_, now + settings_.leaseSeconds);
    renewedAt_ = now;
  }
  // A question whose stream never opened had its reply cancelled: it costs nothing.
  for (const auto& [userId, charge] : store_.streams.takeExpired(tx))
    if (charge == Charge::FreeQuestion) store_.billing.refundFreeQuestion(tx, userId);
  store_.streams.forgetEnded(tx, now - kEndedKeptSeconds);
  tx.commit();
}

std::string ReplyBook::eventData(const ReplyJob& job, const std::string& content) const {
  return eventHead(job) + escapeJsonText(content) + std::string(kEventEnd);
}

std::string ReplyBook::eventData(const StreamRow& row, const std::string& content, bool last) const {
  ReplyJob job = jobOf(row);
  job.interrupted = row.interrupted;
  return eventHead(job, last) + escapeJsonText(content) + std::string(kEventEnd);
}

bool ReplyBook::abandon(Transaction& tx, const ReplyJob& job) {
  if (!store_.streams.end(tx, job.tokenHash, owner_, job.seq, true)) return false;
  if (job.isRun)
    store_.roles.closeRun(tx, job.replyId);
  else
    store_.conversations.closeMessage(tx, job.replyId);
  return true;
}

std::string ReplyBook::eventHead(const ReplyJob& job, bool last) const {
  json fields = {{"message_id", job.replyId},
                 {"conversation_id", job.conversationId},
                 {"created_at", job.createdAt},
                 {"model", job.model},
                 {"accid", job.accid}};
  if (last) fields["interrupted"] = job.interrupted ? 1 : 0;
  std::string head = jsonText(fields);
  head.pop_back();  // the closing brace: the content follows last
  return head + ",\"content\":\"";
}

void ReplyBook::checkpoint(Transaction& tx, const ReplyJob& job, const std::string& content) {
  store_.streams.saveSeq(tx, job.tokenHash, job.seq);
  if (job.isRun)
    store_.roles.updateRun(tx, job.replyId, content, 0, false);
  else
    store_.conversations.updateMessage(tx, job.replyId, content, 0, false, true);
}

void ReplyBook::finish(Transaction& tx, const ReplyJob& job, const std::string& content) {
  // Once only, and by the instance that owns the reply: a retry after a commit whose answer was
  // lost, or a reply another instance took over, stores nothing twice.
  if (!store_.streams.end(tx, job.tokenHash, owner_, job.seq, job.interrupted)) return;
  if (content.empty()) {
    // Nothing was generated (the model failed, or the reader left before the first word):
    // no empty reply is kept and nothing is charged.
    if (job.isRun)
      store_.roles.updateRun(tx, job.replyId, content, 0, true);
    else
      store_.conversations.deleteMessage(tx, job.replyId);
    if (job.charge == Charge::FreeQuestion) store_.billing.refundFreeQuestion(tx, job.userId);
    return;
  }
  int64_t msgTokens = estimateTokens(job.generation.system);
  for (const auto& turn : job.generation.turns) msgTokens += estimateTokens(turn.content);
  const int64_t replyTokens = estimateTokens(content);
  const bool byTokens = job.charge == Charge::Gpt4Tokens;
  if (job.isRun) {
    store_.roles.updateRun(tx, job.replyId, content, byTokens ? msgTokens + replyTokens : 0, true);
  } else {
    store_.conversations.updateMessage(tx, job.replyId, content, byTokens ? replyTokens : 0, true, job.interrupted);
    if (byTokens) store_.conversations.setMessageTokens(tx, job.questionId, msgTokens);
  }
  if (job.model == kModelGpt4) {
    store_.billing.addTokenRecord(
        tx, job.userId, job.conversationId, job.model,
        static_cast<int64_t>(job.generation.turns.size()) + (job.generation.system.empty() ? 0 : 1), msgTokens,
        replyTokens);
  }
  if (byTokens) store_.billing.takeGpt4Tokens(tx, job.userId, msgTokens + replyTokens);
}

}  // namespace corvina
