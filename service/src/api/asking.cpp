/*
 * Turns a question into a charged, stored request whose reply is streamed later. ask validates the
 * body and decides between an app run (a prompt or roid is given) and a conversation message. It
 * then checks the reply book's refusal and, in one transaction, charges, stores the question and
 * issues the stream token from replies_. The answer carries that token with empty content.
 * chargeQuestion picks the kind of charge from the user's memberships and balances.
 */
#include "api/asking.hpp"

#include <algorithm>

#include "api/apps.hpp"
#include "api/conversations.hpp"
#include "text/utf8.hpp"

namespace corvina {

using nlohmann::json;

namespace {

// The title of a new conversation: the question truncated by truncateUtf8 with a limit of 60, kept
// on one line by turning newlines and tabs into spaces.
std::string conversationTitle(const std::string& question) {
  std::string title = truncateUtf8(question, 60);
  std::replace_if(
      title.begin(), title.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return title;
}

}  // namespace

// Each route only supplies the model used when the body names none; either route accepts either
// model.
json AskingHandlers::askGpt35(ApiCall& call) { return ask(call, kModelGpt35); }
json AskingHandlers::askGpt4(ApiCall& call) { return ask(call, kModelGpt4); }

json AskingHandlers::ask(ApiCall& call, const std::string& defaultModel) {
  const User& user = call.user;
  auto body = parseJsonBody(call.request.body);
  // The content is capped at maxContentBytes (32 KiB by default) and then passed through
  // sanitizeUtf8.
  std::string content = sanitizeUtf8(requiredString(body, "content", settings_.maxContentBytes));
  std::string model = optionalString(body, "model", kShortText).value_or("");
  if (model.empty()) model = defaultModel;
  if (model != kModelGpt35 && model != kModelGpt4) throw badRequest("model 不支持");
  auto prompt = optionalString(body, "prompt", settings_.maxContentBytes);
  auto roid = optionalId(body, "roid");
  // Either field, even an empty prompt, makes this a run: no conversation is touched and
  // conversation_id is ignored.
  const bool isRun = prompt.has_value() || roid.has_value();

  PendingReply pending;
  pending.userId = user.id;
  pending.model = model;
  pending.content = content;
  std::optional<Conversation> conversation;
  if (isRun) {
    if (roid) {
      auto role = visibleRole(store_, user.id, *roid);
      // A non-empty prompt in the body overrides the app's own; the app still lends its name.
      if (!prompt || prompt->empty()) prompt = role.prompt;
      pending.appName = role.name;
    }
    // Reached when neither the body nor the app gives a prompt, e.g. prompt "" and no roid.
    if (!prompt || prompt->empty()) throw badRequest("prompt 不能为空");
    pending.system = sanitizeUtf8(*prompt);
  } else if (auto id = optionalId(body, "conversation_id")) {
    // Someone else's conversation throws here; without an id, a new conversation is created inside
    // the transaction below.
    conversation = ownConversation(store_, user.id, *id);
  }

  // Refused before anything is stored or charged; the stream checks again when it opens.
  if (auto refusal = replies_.refusal(user.id)) throw ApiError(ErrorKind::RateLimited, *refusal);
  // The charge, the question and its stream token are kept together, or none is.
  auto tx = store_.begin();
  // Throws NoQuota before the run or message is inserted.
  pending.charge = chargeQuestion(tx, user, model);
  json answer;
  if (isRun) {
    pending.runId = store_.roles.addRun(tx, user.id, roid, model, pending.system, content);
    // conversation_id 0 marks a run in the answer; question_id then holds the run id.
    answer = {{"conversation_id", 0}, {"question_id", pending.runId}};
  } else {
    pending.conversationId =
        conversation ? conversation->id
                     : store_.conversations.createConversation(tx, user.id, conversationTitle(content), model);
    pending.questionId = store_.conversations.addMessage(tx, pending.conversationId, user.id, 1, model, content,
                                                         std::to_string(user.id), true);
    answer = {{"conversation_id", pending.conversationId}, {"question_id", pending.questionId}};
  }
  // Issued with tx before the commit, so the token is kept together with the charge and the
  // question.
  answer["token"] = replies_.issue(tx, pending);
  tx.commit();
  // Always empty here: the reply text only arrives over the stream.
  answer["content"] = "";
  answer["model"] = model;
  return answer;
}

Charge AskingHandlers::chargeQuestion(Transaction& tx, const User& user, const std::string& model) {
  int64_t now = store_.now();
  // gpt-4 is paid by an active gpt-4 membership first, then by remaining gpt-4 tokens; free
  // questions never apply to it.
  if (model == kModelGpt4) {
    if (user.gpt4ExpireTime > now) return Charge::Membership;
    // Nothing is deducted here; any positive balance, even 1 token, admits the question.
    if (user.gpt4LeftTokens > 0) return Charge::Gpt4Tokens;
    throw ApiError(ErrorKind::NoQuota, "gpt-4 额度不足，请先充值");
  }
  if (user.expireTime > now) return Charge::Membership;
  // The one branch that writes: the free question is spent in tx, so it is kept only if the
  // question is.
  if (store_.billing.takeFreeQuestion(tx, user.id)) return Charge::FreeQuestion;
  throw ApiError(ErrorKind::NoQuota, "无可用额度，请先充值~");
}

}  // namespace corvina
