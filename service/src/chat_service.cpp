/*
 * Serves a chat API from one class: a map from path to allowed method and handler, login by
 * fingerprint or by phone code, bearer-token authentication, charging for questions, and the
 * handover from a question to its reply stream. ask validates the question, charges it, stores it
 * and parks a PendingStream under a random token in pending_. openStream consumes that token once
 * and builds a ReplyJob. While the reply is produced, checkpoint saves partial text, and finish
 * stores the final reply, its token counts and its charge. handle turns ApiError and any other
 * std::exception into failure envelopes.
 */
#include "chat_service.hpp"

#include <algorithm>
#include <cctype>
#include <regex>

#include "crypto.hpp"
#include "reply_text.hpp"

namespace corvina {

using nlohmann::json;

namespace {

// A byte limit for short fields such as names, phones, codes, models and tags.
constexpr size_t kShortText = 256;
// A 16 KiB byte limit for a role's prompt, intro and demo.
constexpr size_t kRoleTextBytes = 16 * 1024;

// Only 1 to 128 hex digits are looked up as a session. Any other text is never sent to the store
// and is answered like an expired session.
bool isHexToken(const std::string& text) {
  return !text.empty() && text.size() <= 128 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool validPhone(const std::string& phone) {
  // Eleven digits, a leading 1, then 3 to 9: "13800000000" passes and "12800000000" fails. Being
  // static, the pattern is compiled once.
  static const std::regex pattern("^1[3-9][0-9]{9}$");
  return std::regex_match(phone, pattern);
}

std::string conversationTitle(const std::string& question) {
  // The question is cut with truncateUtf8 at 60, and tabs and line breaks become spaces so the
  // title stays on one line.
  std::string title = truncateUtf8(question, 60);
  std::replace_if(title.begin(), title.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return title;
}

}  // namespace

ChatService::ChatService(Store& store, ChatSettings settings, SmsSender* smsSender)
    : store_(store), settings_(settings), sms_(smsSender) {
  // authed runs authenticate before the wrapped body, so its ApiError ends the call before the
  // body sees the request.
  auto authed = [this](auto body) {
    return [this, body](const ApiRequest& r) { return body(r, authenticate(r)); };
  };
  // Login and sending a code are the two routes that need no session.
  routes_["/user/login"] = {"POST", [this](const ApiRequest& r) { return login(r); }};
  routes_["/sms/send-captcha"] = {"POST", [this](const ApiRequest& r) { return sendCaptcha(r); }};
  routes_["/user/info"] = {"GET", authed([](const ApiRequest&, const User& u) { return userRecord(u); })};
  routes_["/recharge/info"] = {"GET", authed([this](const ApiRequest&, const User& u) { return balanceRecord(u, store_.now()); })};
  routes_["/recharge/orders"] = {"GET", authed([this](const ApiRequest&, const User& u) { return store_.listOrders(u.id); })};
  routes_["/recharge/token-records"] = {
      "GET", authed([this](const ApiRequest&, const User& u) { return store_.listTokenRecords(u.id); })};
  routes_["/recharge/cases"] = {"GET", authed([this](const ApiRequest& r, const User&) {
                                  // The model defaults to kModelGpt35, and only the two known
                                  // models are accepted.
                                  auto model = queryString(r.query, "model").value_or(kModelGpt35);
                                  if (model != kModelGpt35 && model != kModelGpt4) throw badRequest("model 不支持");
                                  return store_.listRechargeCases(model);
                                })};
  routes_["/apps"] = {"GET", authed([this](const ApiRequest&, const User&) { return store_.listClientDownloads(); })};
  routes_["/conversations"] = {"GET", authed([this](const ApiRequest&, const User& u) { return store_.listConversations(u.id); })};
  routes_["/conversation/delete"] = {"POST", authed([this](const ApiRequest& r, const User& u) {
                                       auto body = parseJsonBody(r.body);
                                       // ownConversation confirms ownership before anything is
                                       // deleted; another user's id gets NotFound.
                                       auto c = ownConversation(u.id, requiredId(body, "conversation_id"));
                                       store_.deleteConversation(c.id);
                                       return json(nullptr);
                                     })};
  routes_["/conversation/clear"] = {"POST", authed([this](const ApiRequest& r, const User& u) {
                                      // The body is parsed only so that a malformed or non-object
                                      // one is refused before anything is cleared.
                                      parseJsonBody(r.body);
                                      store_.clearConversations(u.id);
                                      return json(nullptr);
                                    })};
  routes_["/messages"] = {"GET", authed([this](const ApiRequest& r, const User& u) {
                            auto id = queryId(r.query, "conversation_id");
                            // queryId lets 0 through, so 0 is refused here as an empty id.
                            if (!id || *id == 0) throw badRequest("conversation_id 不能为空");
                            auto c = ownConversation(u.id, *id);
                            // An absent last_id is passed to listMessages as 0.
                            return store_.listMessages(c.id, queryId(r.query, "last_id").value_or(0));
                          })};
  routes_["/message/delete"] = {"POST", authed([this](const ApiRequest& r, const User& u) {
                                  auto body = parseJsonBody(r.body);
                                  auto m = ownMessage(u.id, requiredId(body, "message_id"));
                                  store_.deleteMessage(m.id);
                                  return json(nullptr);
                                })};
  routes_["/message/set-cut-status"] = {"POST", authed([this](const ApiRequest& r, const User& u) {
                                          auto body = parseJsonBody(r.body);
                                          auto id = requiredId(body, "message_id");
                                          auto cut = optionalInt(body, "is_cut");
                                          // is_cut must be present and be 0 or 1. This is checked
                                          // before the message is read from the store.
                                          if (!cut || (*cut != 0 && *cut != 1)) throw badRequest("is_cut 应为 0 或 1");
                                          auto m = ownMessage(u.id, id);
                                          // Questions are stored with from 1 and replies with from
                                          // 2 (see ask and openStream), so only replies can be cut
                                          // points.
                                          if (m.from != 2) throw badRequest("只有回复可以设为上下文起点");
                                          store_.setCutStatus(m.id, static_cast<int>(*cut));
                                          return json(nullptr);
                                        })};
  // ask authenticates by itself rather than through authed.
  routes_["/chatapi/text"] = {"POST", [this](const ApiRequest& r) { return ask(r, kModelGpt35); }};
  routes_["/chatweb/text"] = {"POST", [this](const ApiRequest& r) { return ask(r, kModelGpt4); }};
  routes_["/roles"] = {"GET", authed([this](const ApiRequest& r, const User& u) {
                         // The list type defaults to public; the only other accepted values are
                         // private and favorite.
                         auto type = queryString(r.query, "type").value_or("public");
                         if (type != "public" && type != "private" && type != "favorite") throw badRequest("type 不支持");
                         return store_.listRoles(type, u.id);
                       })};
  routes_["/role/info"] = {"GET", authed([this](const ApiRequest& r, const User& u) {
                             auto id = queryId(r.query, "roid");
                             if (!id || *id == 0) throw badRequest("roid 不能为空");
                             auto role = store_.role(*id);
                             // A private app of someone else is reported as missing, not as forbidden.
                             if (!role || (role->isPublic != 1 && role->userId != u.id)) throw notFound("应用不存在");
                             // The record is built with the caller's id, which decides its
                             // ownership and favorite fields.
                             return store_.roleRecord(*role, u.id);
                           })};
  // saveRole authenticates by itself; the flag chooses between create and update.
  routes_["/role/create"] = {"POST", [this](const ApiRequest& r) { return saveRole(r, true); }};
  routes_["/role/update"] = {"POST", [this](const ApiRequest& r) { return saveRole(r, false); }};
  routes_["/role/favorite"] = {"POST", authed([this](const ApiRequest& r, const User& u) {
                                 auto body = parseJsonBody(r.body);
                                 auto roid = requiredId(body, "roid");
                                 auto uid = optionalId(body, "uid");
                                 auto status = optionalInt(body, "status");
                                 if (!status || (*status != 0 && *status != 1)) throw badRequest("status 应为 0 或 1");
                                 // A uid that is given must be the caller's own; this is checked
                                 // before the role lookup.
                                 if (uid && *uid != u.id) throw forbidden();
                                 auto role = store_.role(roid);
                                 // The same visibility rule as /role/info: a role is visible when
                                 // isPublic is 1 or the caller owns it.
                                 if (!role || (role->isPublic != 1 && role->userId != u.id)) throw notFound("应用不存在");
                                 // A status of 1 marks the role as a favorite and 0 removes the
                                 // mark.
                                 store_.setFavorite(u.id, roid, *status == 1);
                                 return json(nullptr);
                               })};
}

ApiResponse ChatService::handle(const ApiRequest& request) {
  try {
    // Paths must match exactly; there is no prefix matching or trailing-slash handling.
    auto route = routes_.find(request.path);
    if (route == routes_.end()) throw notFound("接口不存在");
    if (route->second.method != request.method) throw ApiError(ErrorKind::BadRequest, "不支持的请求方法");
    return successEnvelope(route->second.handler(request));
  } catch (const ApiError& error) {
    return failureEnvelope(error);
  } catch (const std::exception&) {
    // Any other std::exception becomes a generic Internal answer, without its message.
    return failureEnvelope(ApiError(ErrorKind::Internal, "服务内部错误，请稍后再试"));
  }
}

User ChatService::authenticate(const ApiRequest& request) {
  const std::string& header = request.authorization;
  std::string token;
  // The scheme is matched without regard to case and needs at least one character after "Bearer ".
  // Spaces are then trimmed from both ends, so "Bearer  abc " gives "abc".
  if (header.size() > 7 && strncasecmp(header.c_str(), "Bearer ", 7) == 0) {
    token = header.substr(7);
    token.erase(0, token.find_first_not_of(' '));
    while (!token.empty() && token.back() == ' ') token.pop_back();
  }
  // X-Auth-Openid alone is not accepted: an openid is not a secret (it travels in payment links).
  if (token.empty()) throw ApiError(ErrorKind::Unauthenticated, "请先登录");
  std::optional<int64_t> userId;
  // A token that is not hex never reaches the store, so userId stays empty.
  if (isHexToken(token)) userId = store_.sessionUser(token);
  std::optional<User> user;
  if (userId) user = store_.userById(*userId);
  // An unknown session and a session whose user no longer exists get the same answer.
  if (!user) throw ApiError(ErrorKind::Unauthenticated, "登录已过期，请重新登录");
  return *user;
}

json ChatService::login(const ApiRequest& request) {
  auto body = parseJsonBody(request.body);
  auto platform = requiredString(body, "platform", kShortText);
  User user;
  // A fingerprint account needs only the fingerprint text, and the store resolves it to a user.
  if (platform == "fingerprint") {
    user = store_.fingerprintUser(requiredString(body, "fingerprint", kShortText));
  } else if (platform == "phone") {
    auto phone = requiredString(body, "phone", kShortText);
    auto captcha = requiredString(body, "captcha", kShortText);
    auto bindOpenid = optionalString(body, "bind_openid", kShortText);
    // All fields are read before the phone is checked, so a missing captcha is reported ahead of a
    // malformed phone.
    if (!validPhone(phone)) throw badRequest("手机号有误");
    // Wrong and Missing both become WrongCode, but they carry different texts: a wrong code, or an
    // expired one.
    switch (store_.checkSmsCode(phone, captcha, settings_.smsMaxAttempts)) {
      case CodeCheck::Ok: break;
      case CodeCheck::Wrong: throw ApiError(ErrorKind::WrongCode, "验证码有误");
      case CodeCheck::Missing: throw ApiError(ErrorKind::WrongCode, "验证码已过期，请重新获取");
    }
    user = store_.phoneUser(phone);
    // Binding is tried only when a non-empty bind_openid is given.
    if (bindOpenid && !bindOpenid->empty()) {
      // Binding moves the anonymous account's data, so the caller must prove it holds that
      // account (its bearer token); an openid alone is public and proves nothing.
      std::optional<User> caller;
      // A failed authentication is swallowed here: the phone login still succeeds, only without a
      // merge.
      try {
        caller = authenticate(request);
      } catch (const ApiError&) {
      }
      // The merge happens only when the caller's own openid equals bind_openid and the caller is a
      // fingerprint account with no phone. Otherwise the login goes ahead without merging, and no
      // error is raised.
      if (caller && caller->openid == *bindOpenid && caller->phone.empty() && caller->platform == "fingerprint") {
        store_.mergeAccount(caller->id, user.id);
        // The user is reloaded after the merge so that the answer reflects the merged account.
        user = *store_.userById(user.id);
      }
    }
  } else {
    throw badRequest("platform 不支持");
  }
  // The session lasts sessionLifetime in the units of store_.now(): now 1000 with a lifetime of
  // 3600 gives 4600.
  int64_t expiresAt = store_.now() + settings_.sessionLifetime;
  std::string token = store_.createSession(user.id, expiresAt);
  return {{"token", token}, {"expires_at", expiresAt}, {"uid", user.id}, {"openid", user.openid}, {"platform", user.platform}};
}

json ChatService::sendCaptcha(const ApiRequest& request) {
  auto body = parseJsonBody(request.body);
  auto phone = requiredString(body, "phone", kShortText);
  if (!validPhone(phone)) throw badRequest("手机号有误");
  // Without a sender, the call fails after the phone check and before any code is made or stored.
  if (!sms_) throw ApiError(ErrorKind::Internal, "短信服务未开通");
  std::string code = randomDigits(6);
  // The code is stored before it is sent. A false result (too soon after the last code) becomes
  // RateLimited, and if the send below fails, the stored code is not removed here.
  if (!store_.putSmsCode(phone, code, settings_.smsCodeLifetime, settings_.smsResendInterval))
    throw ApiError(ErrorKind::RateLimited, "发送太频繁，请稍后再试");
  if (!sms_->send(phone, code)) throw ApiError(ErrorKind::Internal, "短信发送失败，请稍后再试");
  return {{"expires_in", settings_.smsCodeLifetime}};
}

// gpt-4 is charged to an active gpt-4 membership first, then to gpt-4 tokens. Other models are
// charged to an active membership first, then to a free question. The free question is the only
// charge taken here; tokens are deducted in finish. For example, gpt4ExpireTime 500 at now 600
// with 0 tokens gives NoQuota.
Charge ChatService::chargeQuestion(const User& user, const std::string& model) {
  int64_t now = store_.now();
  if (model == kModelGpt4) {
    if (user.gpt4ExpireTime > now) return Charge::Membership;
    if (user.gpt4LeftTokens > 0) return Charge::Gpt4Tokens;
    throw ApiError(ErrorKind::NoQuota, "gpt-4 额度不足，请先充值");
  }
  if (user.expireTime > now) return Charge::Membership;
  if (store_.takeFreeQuestion(user.id)) return Charge::FreeQuestion;
  throw ApiError(ErrorKind::NoQuota, "无可用额度，请先充值~");
}

json ChatService::ask(const ApiRequest& request, const std::string& defaultModel) {
  // Authentication comes before the body is parsed, so a caller without a session is refused
  // first.
  User user = authenticate(request);
  auto body = parseJsonBody(request.body);
  // The byte limit applies to the raw text, and sanitizeUtf8 runs afterwards.
  std::string content = sanitizeUtf8(requiredString(body, "content", settings_.maxContentBytes));
  std::string model = optionalString(body, "model", kShortText).value_or("");
  // An absent or empty model falls back to the route's default.
  if (model.empty()) model = defaultModel;
  if (model != kModelGpt35 && model != kModelGpt4) throw badRequest("model 不支持");
  auto prompt = optionalString(body, "prompt", settings_.maxContentBytes);
  auto roid = optionalId(body, "roid");
  // A run is a one-off question with a system prompt. It uses no conversation, so conversation_id
  // is ignored for it.
  const bool isRun = prompt.has_value() || roid.has_value();

  // The ids, the expiry and the system prompt are filled in below; the Membership charge is only a
  // placeholder until chargeQuestion sets the real one.
  PendingStream pending{user.id, model, 0, 0, 0, Charge::Membership, "", content, 0};
  std::optional<Conversation> conversation;
  if (isRun) {
    if (roid) {
      auto role = store_.role(*roid);
      if (!role || (role->isPublic != 1 && role->userId != user.id)) throw notFound("应用不存在");
      // When the prompt is absent or empty, the role's own prompt is used.
      if (!prompt || prompt->empty()) prompt = role->prompt;
    }
    // After that fallback, a run still needs a non-empty prompt.
    if (!prompt || prompt->empty()) throw badRequest("prompt 不能为空");
    pending.system = sanitizeUtf8(*prompt);
  } else if (auto id = optionalId(body, "conversation_id")) {
    // Ownership of a given conversation is checked before anything is charged.
    conversation = ownConversation(user.id, *id);
  }

  // Charging comes after all validation, so a refused request never uses up a free question.
  pending.charge = chargeQuestion(user, model);
  json answer;
  if (isRun) {
    // A run is stored as its own record, and its answer reports conversation_id 0.
    pending.runId = store_.addRun(user.id, roid, model, pending.system, content);
    answer = {{"conversation_id", 0}, {"question_id", pending.runId}};
  } else {
    pending.conversationId =
        conversation ? conversation->id : store_.createConversation(user.id, conversationTitle(content), model);
    // The question is stored with from 1 and the user id as accid text.
    pending.questionId = store_.addMessage(pending.conversationId, user.id, 1, model, content, std::to_string(user.id), true);
    answer = {{"conversation_id", pending.conversationId}, {"question_id", pending.questionId}};
  }
  // Expired tokens are swept before a new one is added.
  purgeExpiredStreams();
  std::string token = randomHex(16);
  // The token expires streamTokenLifetime after now; openStream refuses it after that time.
  pending.expiresAt = store_.now() + settings_.streamTokenLifetime;
  pending_.emplace(token, std::move(pending));
  answer["token"] = token;
  // The reply itself is not in this answer; it comes over the stream opened with the token.
  answer["content"] = "";
  answer["model"] = model;
  return answer;
}

json ChatService::saveRole(const ApiRequest& request, bool create) {
  User user = authenticate(request);
  auto body = parseJsonBody(request.body);
  RoleFields fields;
  fields.name = requiredString(body, "name", kShortText);
  fields.prompt = requiredString(body, "prompt", kRoleTextBytes);
  fields.intro = optionalString(body, "intro", kRoleTextBytes).value_or("");
  fields.demo = optionalString(body, "demo", kRoleTextBytes).value_or("");
  fields.tags = optionalString(body, "tags", kShortText).value_or("");
  auto isPublic = optionalInt(body, "is_public").value_or(1);
  // is_public defaults to 1 and 0 is read as 1, so only 1 and 2 are stored; for example, 3 is
  // refused.
  if (isPublic == 0) isPublic = 1;
  if (isPublic != 1 && isPublic != 2) throw badRequest("is_public 应为 1 或 2");
  fields.isPublic = static_cast<int>(isPublic);
  // A create returns the new id straight away and never reads roid.
  if (create) return {{"roid", store_.createRole(user.id, fields)}};
  auto roid = requiredId(body, "roid");
  auto role = store_.role(roid);
  // Another user's private role is reported as missing; another user's public role passes here and
  // is refused as Forbidden on the next line.
  if (!role || (role->isPublic != 1 && role->userId != user.id)) throw notFound("应用不存在");
  if (role->userId != user.id) throw forbidden();
  store_.updateRole(roid, fields);
  return {{"roid", roid}};
}

Conversation ChatService::ownConversation(int64_t userId, int64_t id) {
  auto c = store_.conversation(id);
  // Someone else's conversation is reported like a missing one, so ids reveal nothing.
  if (!c || c->userId != userId) throw notFound("会话不存在");
  return *c;
}

Message ChatService::ownMessage(int64_t userId, int64_t id) {
  auto m = store_.message(id);
  // Messages follow the same rule as conversations: not owned reads as not found.
  if (!m || m->userId != userId) throw notFound("消息不存在");
  return *m;
}

void ChatService::purgeExpiredStreams() {
  // The sweep runs only when 64 or more streams are pending. Below that, an expired entry stays
  // until openStream meets it.
  if (pending_.size() < 64) return;
  int64_t now = store_.now();
  // An entry is dropped when its expiry is at or before now.
  std::erase_if(pending_, [now](const auto& entry) { return entry.second.expiresAt <= now; });
}

std::optional<ReplyJob> ChatService::openStream(const std::string& token) {
  auto it = pending_.find(token);
  if (it == pending_.end()) return std::nullopt;
  PendingStream p = std::move(it->second);
  // The entry is moved out before being erased, so the token works at most once even when the
  // checks below fail.
  pending_.erase(it);  // single use, whether or not the rest succeeds
  // An expired token is consumed and still refused.
  if (p.expiresAt <= store_.now()) return std::nullopt;
  ReplyJob job;
  job.userId = p.userId;
  job.model = p.model;
  job.conversationId = p.conversationId;
  job.questionId = p.questionId;
  // A runId of 0 marks a conversation question; any other value marks a run.
  job.isRun = p.runId != 0;
  job.accid = std::to_string(p.userId);
  job.createdAt = store_.now();
  job.charge = p.charge;
  job.generation.model = p.model;
  job.generation.system = p.system;
  try {
    if (job.isRun) {
      job.replyId = p.runId;
      job.generation.turns = {{1, p.content}};
    } else {
      // Earlier turns are loaded up to contextTurns.
      job.generation.turns = store_.context(p.conversationId, p.questionId, settings_.contextTurns);
      if (job.generation.turns.empty()) job.generation.turns = {{1, p.content}};  // the question was deleted meanwhile
      // An empty reply row with from 2 is created before generation; checkpoint and finish later
      // fill it in.
      job.replyId = store_.addMessage(p.conversationId, p.userId, 2, p.model, "", job.accid, false);
    }
  } catch (const std::exception&) {
    return std::nullopt;  // the conversation went away between question and stream
  }
  return job;
}

std::string ChatService::eventData(const ReplyJob& job, const std::string& content) const {
  json event = {{"message_id", job.replyId}, {"conversation_id", job.conversationId}, {"created_at", job.createdAt},
                {"model", job.model},        {"accid", job.accid},                   {"content", content}};
  // Compact output with non-ASCII kept as is. Invalid UTF-8 in partial text is replaced rather
  // than thrown.
  return event.dump(-1, ' ', false, json::error_handler_t::replace);
}

void ChatService::checkpoint(const ReplyJob& job, const std::string& content) {
  // Partial text is saved with 0 tokens and the final flag false; finish writes the final values.
  if (job.isRun) store_.updateRun(job.replyId, content, 0, false);
  else store_.updateMessage(job.replyId, content, 0, false);
}

void ChatService::finish(const ReplyJob& job, const std::string& content) {
  // Prompt tokens are the system prompt plus every turn. For example, a system prompt of 10 and
  // turns of 20 and 30 give 60; a reply of 40 then makes 100 to deduct when the charge is
  // Gpt4Tokens.
  int64_t msgTokens = estimateTokens(job.generation.system);
  for (const auto& turn : job.generation.turns) msgTokens += estimateTokens(turn.content);
  int64_t replyTokens = estimateTokens(content);
  const bool byTokens = job.charge == Charge::Gpt4Tokens;
  // The caller wraps this in a transaction: the reply, its record and its charge go together.
  [&] {
    // The lambda lets this case return early, before the storing and charging steps below.
    if (content.empty()) {
      // Nothing was generated (the model failed, or the reader left before the first word):
      // no empty reply is kept and nothing is charged.
      if (job.isRun) store_.updateRun(job.replyId, content, 0, true);
      else store_.deleteMessage(job.replyId);
      // Only a free question was taken beforehand, so it is the only charge to give back.
      if (job.charge == Charge::FreeQuestion) store_.refundFreeQuestion(job.userId);
      return;
    }
    if (job.isRun) {
      // A run keeps the combined count on one record. A conversation splits it: reply tokens on
      // the reply row and prompt tokens on the question row.
      store_.updateRun(job.replyId, content, byTokens ? msgTokens + replyTokens : 0, true);
    } else {
      store_.updateMessage(job.replyId, content, byTokens ? replyTokens : 0, true);
      if (byTokens) store_.setMessageTokens(job.questionId, msgTokens);
    }
    // Every non-empty gpt-4 reply gets a token record, whatever its charge. The message count is
    // the turns plus one when there is a system prompt, so three turns with a prompt give 4.
    if (job.model == kModelGpt4) {
      store_.addTokenRecord(job.userId, job.conversationId, job.model,
                            static_cast<int64_t>(job.generation.turns.size()) + (job.generation.system.empty() ? 0 : 1),
                            msgTokens, replyTokens);
    }
    // Tokens are deducted only when the question was charged to gpt-4 tokens.
    if (byTokens) store_.takeGpt4Tokens(job.userId, msgTokens + replyTokens);
  }();
}

}  // namespace corvina
