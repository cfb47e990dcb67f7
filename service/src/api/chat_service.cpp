/*
 * Serves the whole API from one object. A static route table maps a path and method to a member
 * handler; answer() authenticates where needed and wraps the result or error in an envelope, and
 * handle() delivers it through a callback. Handlers share the store and settings, while
 * sendCaptcha leaves its code in outgoingCode_, which handle() clears before and takes after each
 * answer, so requests must be handled one at a time. Reply streams live in memory: ask files a
 * PendingStream under a random token, openStream spends it and counts the stream, and streamEnded
 * uncounts it. checkpoint and finish write the reply and settle its charge.
 */
#include "api/chat_service.hpp"

#include <algorithm>
#include <cctype>
#include <regex>
#include <utility>

#include "api/records.hpp"
#include "text/crypto.hpp"
#include "text/json_text.hpp"
#include "text/tokens.hpp"
#include "text/utf8.hpp"

namespace corvina {

using nlohmann::json;

namespace {

// kShortText caps names, phone numbers and tags at 256 bytes; kRoleTextBytes caps app prompts,
// intros and demos at 16 KiB.
constexpr size_t kShortText = 256;
constexpr size_t kRoleTextBytes = 16 * 1024;

// At most 128 hex digits; anything else never reaches the session lookup and ends as a 401.
bool isHexToken(const std::string& text) {
  return !text.empty() && text.size() <= 128 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Exactly 11 digits, a leading 1 and a second digit from 3 to 9: an 11-digit string starting 13
// passes, one starting 12 or with 12 digits fails.
bool validPhone(const std::string& phone) {
  static const std::regex pattern("^1[3-9][0-9]{9}$");
  return std::regex_match(phone, pattern);
}

// The title of a new conversation: the question truncated with a limit of 60, with newlines and
// tabs turned into spaces so it stays on one line.
std::string conversationTitle(const std::string& question) {
  std::string title = truncateUtf8(question, 60);
  std::replace_if(
      title.begin(), title.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return title;
}

// The login answer, shared by fingerprint and phone login.
json loginRecord(const std::string& token, int64_t expiresAt, const User& user) {
  return {{"token", token},
          {"expires_at", expiresAt},
          {"uid", user.id},
          {"openid", user.openid},
          {"platform", user.platform}};
}

}  // namespace

// The API: method, path, who may call, handler. The reply streams ("/chatapi/stream",
// "/chatweb/stream") and the payment stand-in ("/mppay") are served by the HTTP glue.
const ChatService::Route ChatService::kRoutes[] = {
    {"POST", "/user/login", Access::Open, &ChatService::login},
    {"POST", "/sms/send-captcha", Access::Open, &ChatService::sendCaptcha},
    {"GET", "/user/info", Access::SignedIn, &ChatService::userInfo},

    {"GET", "/recharge/info", Access::SignedIn, &ChatService::balance},
    {"GET", "/recharge/orders", Access::SignedIn, &ChatService::orders},
    {"GET", "/recharge/token-records", Access::SignedIn, &ChatService::tokenRecords},
    {"GET", "/recharge/cases", Access::SignedIn, &ChatService::rechargePlans},
    {"GET", "/apps", Access::SignedIn, &ChatService::clientDownloads},

    {"GET", "/conversations", Access::SignedIn, &ChatService::conversations},
    {"POST", "/conversation/delete", Access::SignedIn, &ChatService::deleteConversation},
    {"POST", "/conversation/clear", Access::SignedIn, &ChatService::clearConversations},
    {"GET", "/messages", Access::SignedIn, &ChatService::messages},
    {"POST", "/message/delete", Access::SignedIn, &ChatService::deleteMessage},
    {"POST", "/message/set-cut-status", Access::SignedIn, &ChatService::setCutStatus},

    {"POST", "/chatapi/text", Access::SignedIn, &ChatService::askGpt35},
    {"POST", "/chatweb/text", Access::SignedIn, &ChatService::askGpt4},

    {"GET", "/roles", Access::SignedIn, &ChatService::roles},
    {"GET", "/role/info", Access::SignedIn, &ChatService::roleInfo},
    {"POST", "/role/create", Access::SignedIn, &ChatService::createRole},
    {"POST", "/role/update", Access::SignedIn, &ChatService::updateRole},
    {"POST", "/role/favorite", Access::SignedIn, &ChatService::favoriteRole},
};

// The sender may be null; sendCaptcha then refuses with an Internal error before any code is
// stored.
ChatService::ChatService(Store& store, ChatSettings settings, SmsSender* smsSender)
    : store_(store), settings_(std::move(settings)), sms_(smsSender), smsQuota_(settings_.sms) {}

void ChatService::handle(const ApiRequest& request, Reply reply) {
  // Cleared first, so a code left by an earlier request can never be sent with this one's answer.
  outgoingCode_.reset();
  ApiResponse response = answer(request);
  // Taken out with exchange, so the member is empty again before the send starts.
  auto outgoing = std::exchange(outgoingCode_, std::nullopt);
  // A failed envelope, or a success with no code waiting, is answered at once; only a successful
  // sendCaptcha waits for the sender.
  if (!outgoing || response.body.value("code", -1) != 0) return reply(std::move(response));
  // The caller hears of success only once the sender has taken the code.
  sms_->send(outgoing->phone, outgoing->code,
             [reply = std::move(reply), response = std::move(response)](const std::string& failure) {
               // An empty failure string means the sender took the code; on failure the stored
               // code and its resend interval stay in place.
               if (failure.empty())
                 reply(response);
               else
                 reply(failureEnvelope(ApiError(ErrorKind::Unavailable, "短信发送失败，请稍后再试")));
             });
}

ApiResponse ChatService::handle(const ApiRequest& request) {
  // Shared so the slot outlives this call if the sender answers later; in that case answered is
  // still empty on return and the caller gets an Internal error.
  auto answered = std::make_shared<std::optional<ApiResponse>>();
  handle(request, [answered](ApiResponse response) { *answered = std::move(response); });
  if (*answered) return **answered;
  return failureEnvelope(ApiError(ErrorKind::Internal, "服务内部错误，请稍后再试"));
}

ApiResponse ChatService::answer(const ApiRequest& request) {
  try {
    // Routes match on path alone, so a known path with the other method is a 400, not a 404.
    auto route =
        std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const Route& r) { return request.path == r.path; });
    if (route == std::end(kRoutes)) throw notFound("接口不存在");
    if (request.method != route->method) throw ApiError(ErrorKind::BadRequest, "不支持的请求方法");
    // Open routes run with a default User.
    User user;
    if (route->access == Access::SignedIn) user = authenticate(request);
    // ApiErrors from authentication or the handler become failure envelopes, and any other
    // std::exception a generic Internal one.
    return successEnvelope((this->*route->handler)(request, user));
  } catch (const ApiError& error) {
    return failureEnvelope(error);
  } catch (const std::exception&) {
    return failureEnvelope(ApiError(ErrorKind::Internal, "服务内部错误，请稍后再试"));
  }
}

User ChatService::authenticate(const ApiRequest& request) {
  const std::string& header = request.authorization;
  std::string token;
  // The scheme match ignores case and needs at least one byte after "Bearer "; spaces around the
  // token are trimmed, so "bearer  ab12 " yields ab12.
  if (header.size() > 7 && strncasecmp(header.c_str(), "Bearer ", 7) == 0) {
    token = header.substr(7);
    token.erase(0, token.find_first_not_of(' '));
    while (!token.empty() && token.back() == ' ') token.pop_back();
  }
  // X-Auth-Openid alone is not accepted: an openid is not a secret (it travels in payment links).
  if (token.empty()) throw ApiError(ErrorKind::Unauthenticated, "请先登录");
  std::optional<int64_t> userId;
  // A non-hex token is never looked up, so it ends in the same 401 as an expired session.
  if (isHexToken(token)) userId = store_.accounts.sessionUser(token);
  std::optional<User> user;
  if (userId) user = store_.accounts.userById(*userId);
  // An unknown or expired session and a session whose user is gone both end here.
  if (!user) throw ApiError(ErrorKind::Unauthenticated, "登录已过期，请重新登录");
  return *user;
}

// ---- accounts ----

json ChatService::login(const ApiRequest& request, const User&) {
  auto body = parseJsonBody(request.body);
  auto platform = requiredString(body, "platform", kShortText);
  // Fingerprint login needs no code; each call creates a new session for the fingerprint's
  // account.
  if (platform == "fingerprint") {
    auto fingerprint = requiredString(body, "fingerprint", kShortText);
    auto tx = store_.begin();
    User user = store_.accounts.fingerprintUser(tx, fingerprint);
    int64_t expiresAt = store_.now() + settings_.sessionLifetime;
    std::string token = store_.accounts.createSession(tx, user.id, expiresAt);
    tx.commit();
    return loginRecord(token, expiresAt, user);
  }
  if (platform != "phone") throw badRequest("platform 不支持");
  auto phone = requiredString(body, "phone", kShortText);
  auto captcha = requiredString(body, "captcha", kShortText);
  auto bindOpenid = optionalString(body, "bind_openid", kShortText);
  // Checked after all fields are read, so a missing captcha is reported before a malformed phone.
  if (!validPhone(phone)) throw badRequest("手机号有误");
  CodeCheck check;
  {
    // Kept whatever follows: a wrong code counts as an attempt, a right one is spent.
    auto tx = store_.begin();
    // The attempt limit (smsMaxAttempts, 5 by default) goes to the store along with the phone and
    // code.
    check = store_.accounts.checkSmsCode(tx, phone, captcha, settings_.smsMaxAttempts);
    tx.commit();
  }
  switch (check) {
    case CodeCheck::Ok: break;
    case CodeCheck::Wrong: throw ApiError(ErrorKind::WrongCode, "验证码有误");
    case CodeCheck::Missing: throw ApiError(ErrorKind::WrongCode, "验证码已过期，请重新获取");
  }
  std::optional<User> caller;
  if (bindOpenid && !bindOpenid->empty()) {
    // Binding moves the anonymous account's data, so the caller must prove it holds that
    // account (its bearer token); an openid alone is public and proves nothing.
    try {
      caller = authenticate(request);
    } catch (const ApiError&) {
    }
    // Binding needs the bearer's account to be the named openid, to have no phone and to be a
    // fingerprint account; any mismatch logs in without binding instead of failing.
    if (caller && !(caller->openid == *bindOpenid && caller->phone.empty() && caller->platform == "fingerprint"))
      caller.reset();
  }
  auto tx = store_.begin();
  User user = store_.accounts.phoneUser(tx, phone);
  if (caller) {
    // The merge and the new session commit together; the user is read again so the answer shows
    // the account after the merge.
    store_.accounts.mergeAccount(tx, caller->id, user.id);
    user = *store_.accounts.userById(user.id);
  }
  int64_t expiresAt = store_.now() + settings_.sessionLifetime;
  std::string token = store_.accounts.createSession(tx, user.id, expiresAt);
  tx.commit();
  return loginRecord(token, expiresAt, user);
}

json ChatService::sendCaptcha(const ApiRequest& request, const User&) {
  auto body = parseJsonBody(request.body);
  auto phone = requiredString(body, "phone", kShortText);
  if (!validPhone(phone)) throw badRequest("手机号有误");
  if (!sms_) throw ApiError(ErrorKind::Internal, "短信服务未开通");
  // Six random digits, stored by the same call that checks the resend interval.
  std::string code = randomDigits(6);
  {
    // Committed before sending: a failed send still counts for the resend interval.
    auto tx = store_.begin();
    // A false result, given the code lifetime and smsResendInterval (60 seconds by default), is
    // answered as rate limited and nothing is committed.
    if (!store_.accounts.putSmsCode(tx, phone, code, settings_.smsCodeLifetime, settings_.smsResendInterval))
      throw ApiError(ErrorKind::RateLimited, "发送太频繁，请稍后再试");
    tx.commit();
  }
  // The address and hourly caps are checked after the commit, so a call refused here still leaves
  // a stored code and a started resend interval.
  admitSms(request.clientAddress);
  // Sent by handle() once this call has succeeded: every check above comes first.
  outgoingCode_ = OutgoingCode{phone, code};
  return {{"expires_in", settings_.smsCodeLifetime}};
}

json ChatService::userInfo(const ApiRequest&, const User& user) { return userRecord(user); }

// ---- billing ----

json ChatService::balance(const ApiRequest&, const User& user) { return balanceRecord(user, store_.now()); }

json ChatService::orders(const ApiRequest&, const User& user) {
  return records(store_.billing.listOrders(user.id), orderRecord);
}

json ChatService::tokenRecords(const ApiRequest&, const User& user) {
  return records(store_.billing.listTokenRecords(user.id), tokenRecordRecord);
}

json ChatService::rechargePlans(const ApiRequest& request, const User&) {
  auto model = queryString(request.query, "model").value_or(kModelGpt35);
  if (model != kModelGpt35 && model != kModelGpt4) throw badRequest("model 不支持");
  return records(store_.billing.listRechargePlans(model), rechargePlanRecord);
}

// The operator's list wins when the function is set and returns one; nullopt falls back to the
// stored downloads.
json ChatService::clientDownloads(const ApiRequest&, const User&) {
  if (settings_.downloadList) {
    if (auto list = settings_.downloadList()) return records(*list, clientDownloadRecord);
  }
  return records(store_.downloads.listClientDownloads(), clientDownloadRecord);
}

void ChatService::admitSms(const std::string& clientAddress) {
  int64_t now = store_.now();
  // Check, then take, at one timestamp: the quota is used only once both caps pass.
  switch (smsQuota_.check(clientAddress, now)) {
    case SmsQuota::Verdict::Ok: break;
    case SmsQuota::Verdict::AddressCap: throw ApiError(ErrorKind::RateLimited, "此网络获取验证码过多，请一小时后再试");
    case SmsQuota::Verdict::HourlyCap: throw ApiError(ErrorKind::RateLimited, "验证码发送量已达上限，请稍后再试");
  }
  smsQuota_.take(clientAddress, now);
}

// gpt-4 is paid by its membership and then its tokens; gpt-3.5 by the general membership and then
// one free question.
Charge ChatService::chargeQuestion(Transaction& tx, const User& user, const std::string& model) {
  int64_t now = store_.now();
  if (model == kModelGpt4) {
    if (user.gpt4ExpireTime > now) return Charge::Membership;
    if (user.gpt4LeftTokens > 0) return Charge::Gpt4Tokens;
    throw ApiError(ErrorKind::NoQuota, "gpt-4 额度不足，请先充值");
  }
  if (user.expireTime > now) return Charge::Membership;
  // The one branch that writes: the free question is spent in tx, so it is kept only if the
  // question is committed.
  if (store_.billing.takeFreeQuestion(tx, user.id)) return Charge::FreeQuestion;
  throw ApiError(ErrorKind::NoQuota, "无可用额度，请先充值~");
}

// ---- conversations and messages ----

json ChatService::conversations(const ApiRequest&, const User& user) {
  return records(store_.conversations.listConversations(user.id), conversationRecord);
}

json ChatService::deleteConversation(const ApiRequest& request, const User& user) {
  auto body = parseJsonBody(request.body);
  // ownConversation throws 404 first, so deleting someone else's conversation looks like deleting
  // a missing one.
  auto c = ownConversation(user.id, requiredId(body, "conversation_id"));
  auto tx = store_.begin();
  store_.conversations.deleteConversation(tx, c.id);
  tx.commit();
  return nullptr;
}

json ChatService::clearConversations(const ApiRequest& request, const User& user) {
  // Parsed only so that a malformed body is refused; nothing in it is used.
  parseJsonBody(request.body);
  auto tx = store_.begin();
  store_.conversations.clearConversations(tx, user.id);
  tx.commit();
  return nullptr;
}

json ChatService::messages(const ApiRequest& request, const User& user) {
  auto id = queryId(request.query, "conversation_id");
  if (!id || *id == 0) throw badRequest("conversation_id 不能为空");
  auto c = ownConversation(user.id, *id);
  // Without last_id, 0 is passed to listMessages.
  return records(store_.conversations.listMessages(c.id, queryId(request.query, "last_id").value_or(0)), messageRecord);
}

json ChatService::deleteMessage(const ApiRequest& request, const User& user) {
  auto body = parseJsonBody(request.body);
  auto m = ownMessage(user.id, requiredId(body, "message_id"));
  auto tx = store_.begin();
  store_.conversations.deleteMessage(tx, m.id);
  tx.commit();
  return nullptr;
}

json ChatService::setCutStatus(const ApiRequest& request, const User& user) {
  auto body = parseJsonBody(request.body);
  auto id = requiredId(body, "message_id");
  auto cut = optionalInt(body, "is_cut");
  // is_cut is required and must be 0 or 1.
  if (!cut || (*cut != 0 && *cut != 1)) throw badRequest("is_cut 应为 0 或 1");
  auto m = ownMessage(user.id, id);
  // Only messages whose from is 2 may be marked, the value openStream gives the reply rows it
  // creates.
  if (m.from != 2) throw badRequest("只有回复可以设为上下文起点");
  auto tx = store_.begin();
  store_.conversations.setCutStatus(tx, m.id, static_cast<int>(*cut));
  tx.commit();
  return nullptr;
}

Conversation ChatService::ownConversation(int64_t userId, int64_t id) {
  auto c = store_.conversations.conversation(id);
  // Someone else's conversation is reported like a missing one, so ids reveal nothing.
  if (!c || c->userId != userId) throw notFound("会话不存在");
  return *c;
}

Message ChatService::ownMessage(int64_t userId, int64_t id) {
  auto m = store_.conversations.message(id);
  // Checked against the message's own userId, not through its conversation.
  if (!m || m->userId != userId) throw notFound("消息不存在");
  return *m;
}

// ---- asking ----

json ChatService::askGpt35(const ApiRequest& request, const User& user) { return ask(request, user, kModelGpt35); }
json ChatService::askGpt4(const ApiRequest& request, const User& user) { return ask(request, user, kModelGpt4); }

json ChatService::ask(const ApiRequest& request, const User& user, const std::string& defaultModel) {
  auto body = parseJsonBody(request.body);
  std::string content = sanitizeUtf8(requiredString(body, "content", settings_.maxContentBytes));
  std::string model = optionalString(body, "model", kShortText).value_or("");
  if (model.empty()) model = defaultModel;
  if (model != kModelGpt35 && model != kModelGpt4) throw badRequest("model 不支持");
  auto prompt = optionalString(body, "prompt", settings_.maxContentBytes);
  auto roid = optionalId(body, "roid");
  const bool isRun = prompt.has_value() || roid.has_value();

  // Starts with the caller, the model, zero ids, empty system text and the content; the Membership
  // charge is overwritten by chargeQuestion below.
  PendingStream pending{user.id, model, 0, 0, 0, Charge::Membership, "", content, 0};
  std::optional<Conversation> conversation;
  if (isRun) {
    if (roid) {
      auto role = visibleRole(user.id, *roid);
      if (!prompt || prompt->empty()) prompt = role.prompt;
      pending.appName = role.name;
    }
    if (!prompt || prompt->empty()) throw badRequest("prompt 不能为空");
    pending.system = sanitizeUtf8(*prompt);
  } else if (auto id = optionalId(body, "conversation_id")) {
    conversation = ownConversation(user.id, *id);
  }

  // Refused before anything is stored or charged; the stream checks again when it opens.
  if (auto refusal = streamRefusal(user.id)) throw ApiError(ErrorKind::RateLimited, *refusal);
  // The charge and the question are kept together, or neither is.
  auto tx = store_.begin();
  pending.charge = chargeQuestion(tx, user, model);
  json answer;
  if (isRun) {
    pending.runId = store_.roles.addRun(tx, user.id, roid, model, pending.system, content);
    answer = {{"conversation_id", 0}, {"question_id", pending.runId}};
  } else {
    pending.conversationId =
        conversation ? conversation->id
                     : store_.conversations.createConversation(tx, user.id, conversationTitle(content), model);
    pending.questionId = store_.conversations.addMessage(tx, pending.conversationId, user.id, 1, model, content,
                                                         std::to_string(user.id), true);
    answer = {{"conversation_id", pending.conversationId}, {"question_id", pending.questionId}};
  }
  tx.commit();
  // Expired entries are dropped on each new question, so pending_ holds only tokens issued within
  // about streamTokenLifetime.
  purgeExpiredStreams();
  // The token exists only after the commit, so a rolled-back question never gets one.
  std::string token = randomHex(16);
  pending.expiresAt = store_.now() + settings_.streamTokenLifetime;
  // Appended in issue order; with one fixed lifetime, later entries never expire before earlier
  // ones while the clock runs forward, which purgeExpiredStreams relies on.
  pendingOrder_.emplace_back(pending.expiresAt, token);
  pending_.emplace(token, std::move(pending));
  answer["token"] = token;
  answer["content"] = "";
  answer["model"] = model;
  return answer;
}

// ---- roles ----

Role ChatService::visibleRole(int64_t userId, int64_t id) {
  auto role = store_.roles.role(id);
  // A private app of someone else is reported as missing, not as forbidden.
  if (!role || !visibleTo(*role, userId)) throw notFound("应用不存在");
  return *role;
}

json ChatService::roles(const ApiRequest& request, const User& user) {
  auto type = queryString(request.query, "type").value_or("public");
  RoleList list;
  if (type == "public")
    list = RoleList::Public;
  else if (type == "private")
    list = RoleList::Private;
  else if (type == "favorite")
    list = RoleList::Favorite;
  else
    throw badRequest("type 不支持");
  return records(store_.roles.listRoles(list, user.id, static_cast<int64_t>(settings_.maxListItems)),
                 [&](const RoleListItem& item) { return roleRecord(item.role, item.isFavorite, user.id); });
}

json ChatService::roleInfo(const ApiRequest& request, const User& user) {
  auto id = queryId(request.query, "roid");
  if (!id || *id == 0) throw badRequest("roid 不能为空");
  auto role = visibleRole(user.id, *id);
  return roleRecord(role, store_.roles.isFavorite(user.id, role.id), user.id);
}

namespace {

RoleFields roleFields(const json& body) {
  RoleFields fields;
  fields.name = requiredString(body, "name", kShortText);
  fields.prompt = requiredString(body, "prompt", kRoleTextBytes);
  fields.intro = optionalString(body, "intro", kRoleTextBytes).value_or("");
  fields.demo = optionalString(body, "demo", kRoleTextBytes).value_or("");
  fields.tags = optionalString(body, "tags", kShortText).value_or("");
  auto isPublic = optionalInt(body, "is_public").value_or(kRolePublic);
  if (isPublic == 0) isPublic = kRolePublic;
  if (isPublic != kRolePublic && isPublic != kRolePrivate) throw badRequest("is_public 应为 1 或 2");
  fields.isPublic = static_cast<int>(isPublic);
  return fields;
}

}  // namespace

json ChatService::createRole(const ApiRequest& request, const User& user) {
  auto fields = roleFields(parseJsonBody(request.body));
  auto tx = store_.begin();
  if (store_.roles.countOwnRoles(user.id) >= static_cast<int64_t>(settings_.maxAppsPerAccount))
    throw ApiError(ErrorKind::Forbidden,
                   "创建的应用已达上限（" + std::to_string(settings_.maxAppsPerAccount) + " 个）");
  auto roid = store_.roles.createRole(tx, user.id, fields);
  tx.commit();
  return {{"roid", roid}};
}

json ChatService::updateRole(const ApiRequest& request, const User& user) {
  auto body = parseJsonBody(request.body);
  auto fields = roleFields(body);
  auto roid = requiredId(body, "roid");
  auto role = visibleRole(user.id, roid);
  if (role.userId != user.id) throw forbidden();
  auto tx = store_.begin();
  store_.roles.updateRole(tx, roid, fields);
  tx.commit();
  return {{"roid", roid}};
}

json ChatService::favoriteRole(const ApiRequest& request, const User& user) {
  auto body = parseJsonBody(request.body);
  auto roid = requiredId(body, "roid");
  auto uid = optionalId(body, "uid");
  auto status = optionalInt(body, "status");
  if (!status || (*status != 0 && *status != 1)) throw badRequest("status 应为 0 或 1");
  if (uid && *uid != user.id) throw forbidden();
  visibleRole(user.id, roid);
  auto tx = store_.begin();
  store_.roles.setFavorite(tx, user.id, roid, *status == 1);
  tx.commit();
  return nullptr;
}

// ---- reply streams ----

void ChatService::purgeExpiredStreams() {
  // Tokens expire in the order they were issued: only the expired front of the queue is looked at.
  int64_t now = store_.now();
  // Stops at the first unexpired entry: with entries expiring at 100, 160 and 220 and now 130,
  // only the first is removed.
  while (!pendingOrder_.empty() && pendingOrder_.front().first <= now) {
    auto it = pending_.find(pendingOrder_.front().second);
    // The map is checked again because the token may already have been opened and erased.
    if (it != pending_.end() && it->second.expiresAt <= now) pending_.erase(it);
    pendingOrder_.pop_front();
  }
}

std::optional<ReplyJob> ChatService::openStream(const std::string& token) {
  auto it = pending_.find(token);
  if (it == pending_.end()) return std::nullopt;
  PendingStream p = std::move(it->second);
  pending_.erase(it);  // single use, whether or not the rest succeeds
  // Checked after the erase, so an expired token is spent as well as refused.
  if (p.expiresAt <= store_.now()) return std::nullopt;
  ReplyJob job;
  job.userId = p.userId;
  job.model = p.model;
  job.conversationId = p.conversationId;
  job.questionId = p.questionId;
  // A run is marked by a non-zero runId.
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
      // The context is built from the stored conversation up to the question, limited by
      // contextTurns.
      job.generation.turns = store_.conversations.context(p.conversationId, p.questionId, settings_.contextTurns);
      if (job.generation.turns.empty()) job.generation.turns = {{1, p.content}};  // the question was deleted meanwhile
      auto tx = store_.begin();
      // The empty reply row is created now so events can carry its message_id; finish fills it in
      // or deletes it.
      job.replyId = store_.conversations.addMessage(tx, p.conversationId, p.userId, 2, p.model, "", job.accid, false);
      tx.commit();
    }
  } catch (const std::exception&) {
    return std::nullopt;  // the conversation went away between question and stream
  }
  // Checked again because other streams may have opened since the question was asked; a refused
  // job is still returned, with refusal set and counted left false.
  job.refusal = streamRefusal(job.userId);
  if (!job.refusal) {
    ++streams_;
    ++streamsByUser_[job.userId];
    // Tells streamEnded to decrement, so a refused job never lowers the counts.
    job.counted = true;
  }
  return job;
}

std::optional<std::string> ChatService::streamRefusal(int64_t userId) const {
  auto mine = streamsByUser_.find(userId);
  // The per-account limit is checked first, so a caller at maxStreamsPerAccount gets that message
  // even when the whole service is full too.
  if (mine != streamsByUser_.end() && mine->second >= settings_.maxStreamsPerAccount)
    return "同时进行的回复过多，请等当前回复结束后再提问";
  if (streams_ >= settings_.maxStreams) return "服务繁忙，请稍后再试";
  return std::nullopt;
}

void ChatService::streamEnded(const ReplyJob& job) {
  if (!job.counted) return;
  --streams_;
  auto mine = streamsByUser_.find(job.userId);
  // The entry is removed at zero, so streamsByUser_ holds only accounts with open streams.
  if (mine != streamsByUser_.end() && --mine->second == 0) streamsByUser_.erase(mine);
}

std::string ChatService::eventData(const ReplyJob& job, const std::string& content) const {
  // One event payload: the head, the content escaped as JSON string text, then kEventEnd.
  return eventHead(job) + escapeJsonText(content) + std::string(kEventEnd);
}

std::string ChatService::eventHead(const ReplyJob& job) const {
  json fields = {{"message_id", job.replyId},
                 {"conversation_id", job.conversationId},
                 {"created_at", job.createdAt},
                 {"model", job.model},
                 {"accid", job.accid}};
  // The replace handler keeps dump from throwing on invalid UTF-8 in model or accid.
  std::string head = fields.dump(-1, ' ', false, json::error_handler_t::replace);
  head.pop_back();  // the closing brace: the content follows last
  // E.g. {"accid":"7","model":"x"} becomes {"accid":"7","model":"x","content":" and eventData
  // closes the string and the object.
  return head + ",\"content\":\"";
}

// Saves the text so far with zero tokens and the flag finish sets to true left false, so a stream
// that breaks off keeps its partial reply.
void ChatService::checkpoint(Transaction& tx, const ReplyJob& job, const std::string& content) {
  if (job.isRun)
    store_.roles.updateRun(tx, job.replyId, content, 0, false);
  else
    store_.conversations.updateMessage(tx, job.replyId, content, 0, false);
}

void ChatService::finish(Transaction& tx, const ReplyJob& job, const std::string& content) {
  // Both paths take the same empty check: a run keeps its row marked finished, while an empty
  // conversation reply is deleted.
  if (content.empty()) {
    // Nothing was generated (the model failed, or the reader left before the first word):
    // no empty reply is kept and nothing is charged.
    if (job.isRun)
      store_.roles.updateRun(tx, job.replyId, content, 0, true);
    else
      store_.conversations.deleteMessage(tx, job.replyId);
    // Only a free question is refunded; a membership costs nothing per question, and gpt-4 tokens
    // are taken only further below.
    if (job.charge == Charge::FreeQuestion) store_.billing.refundFreeQuestion(tx, job.userId);
    return;
  }
  // Prompt tokens are estimated over the system text and every context turn: a system of 20 and
  // turns of 30 and 50 give msgTokens 100.
  int64_t msgTokens = estimateTokens(job.generation.system);
  for (const auto& turn : job.generation.turns) msgTokens += estimateTokens(turn.content);
  const int64_t replyTokens = estimateTokens(content);
  const bool byTokens = job.charge == Charge::Gpt4Tokens;
  if (job.isRun) {
    // A run keeps prompt plus reply tokens on its one row; a conversation splits them between the
    // reply and the question.
    store_.roles.updateRun(tx, job.replyId, content, byTokens ? msgTokens + replyTokens : 0, true);
  } else {
    store_.conversations.updateMessage(tx, job.replyId, content, byTokens ? replyTokens : 0, true);
    if (byTokens) store_.conversations.setMessageTokens(tx, job.questionId, msgTokens);
  }
  // Every gpt-4 reply is recorded, even under a membership; the turn count includes the system
  // prompt when there is one.
  if (job.model == kModelGpt4) {
    store_.billing.addTokenRecord(
        tx, job.userId, job.conversationId, job.model,
        static_cast<int64_t>(job.generation.turns.size()) + (job.generation.system.empty() ? 0 : 1), msgTokens,
        replyTokens);
  }
  // Only a Gpt4Tokens charge deducts: 100 prompt plus 40 reply tokens take 140.
  if (byTokens) store_.billing.takeGpt4Tokens(tx, job.userId, msgTokens + replyTokens);
}

}  // namespace corvina
