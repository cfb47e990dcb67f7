#include "streams/reply_book.hpp"

#include "text/crypto.hpp"
#include "text/json_text.hpp"
#include "text/tokens.hpp"

namespace corvina {

using nlohmann::json;

ReplyBook::ReplyBook(Store& store, StreamSettings settings, std::unique_ptr<StreamState> state)
    : store_(store), settings_(settings), state_(state ? std::move(state) : std::make_unique<MemoryStreamState>()) {}

std::string ReplyBook::issue(PendingReply reply) {
  std::string token = randomHex(16);
  const int64_t now = store_.now();
  state_->putPending(token, std::move(reply), now, now + settings_.tokenLifetime);
  return token;
}

std::optional<ReplyJob> ReplyBook::open(const std::string& token) {
  auto pending = state_->takePending(token, store_.now());
  if (!pending) return std::nullopt;
  PendingReply& p = *pending;
  ReplyJob job;
  job.userId = p.userId;
  job.model = p.model;
  job.conversationId = p.conversationId;
  job.questionId = p.questionId;
  job.isRun = p.runId != 0;
  job.accid = std::to_string(p.userId);
  job.createdAt = store_.now();
  job.charge = p.charge;
  job.generation.model = p.model;
  job.generation.system = p.system;
  job.generation.appName = p.appName;
  try {
    if (job.isRun) {
      job.replyId = p.runId;
      job.generation.turns = {{1, p.content}};
    } else {
      job.generation.turns = store_.conversations.context(p.conversationId, p.questionId, settings_.contextTurns);
      if (job.generation.turns.empty()) job.generation.turns = {{1, p.content}};  // the question was deleted meanwhile
      auto tx = store_.begin();
      job.replyId = store_.conversations.addMessage(tx, p.conversationId, p.userId, 2, p.model, "", job.accid, false);
      tx.commit();
    }
  } catch (const std::exception&) {
    return std::nullopt;  // the conversation went away between question and stream
  }
  job.refusal = refusal(job.userId);
  if (!job.refusal) {
    state_->replyOpened(job.userId);
    job.counted = true;
  }
  return job;
}

std::optional<std::string> ReplyBook::refusal(int64_t userId) const {
  if (state_->openReplies(userId) >= settings_.maxStreamsPerAccount)
    return "同时进行的回复过多，请等当前回复结束后再提问";
  if (state_->openReplies() >= settings_.maxStreams) return "服务繁忙，请稍后再试";
  return std::nullopt;
}

void ReplyBook::ended(const ReplyJob& job) {
  if (job.counted) state_->replyEnded(job.userId);
}

std::string ReplyBook::eventData(const ReplyJob& job, const std::string& content) const {
  return eventHead(job) + escapeJsonText(content) + std::string(kEventEnd);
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
  if (job.isRun)
    store_.roles.updateRun(tx, job.replyId, content, 0, false);
  else
    store_.conversations.updateMessage(tx, job.replyId, content, 0, false, true);
}

void ReplyBook::finish(Transaction& tx, const ReplyJob& job, const std::string& content) {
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
