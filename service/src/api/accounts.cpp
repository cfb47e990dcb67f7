#include "api/accounts.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "api/records.hpp"
#include "text/crypto.hpp"

namespace corvina {

using nlohmann::json;

namespace {

bool isHexToken(const std::string& text) {
  return !text.empty() && text.size() <= 128 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool validPhone(const std::string& phone) {
  static const std::regex pattern("^1[3-9][0-9]{9}$");
  return std::regex_match(phone, pattern);
}

json loginRecord(const std::string& token, int64_t expiresAt, const User& user) {
  return {{"token", token},
          {"expires_at", expiresAt},
          {"uid", user.id},
          {"openid", user.openid},
          {"platform", user.platform}};
}

}  // namespace

AccountHandlers::AccountHandlers(Store& store, const ApiSettings& settings, SmsSender* sms)
    : store_(store), settings_(settings), sms_(sms), smsQuota_(store, settings.sms) {}

User AccountHandlers::authenticate(const ApiRequest& request) {
  const std::string& header = request.authorization;
  std::string token;
  if (header.size() > 7 && strncasecmp(header.c_str(), "Bearer ", 7) == 0) {
    token = header.substr(7);
    token.erase(0, token.find_first_not_of(' '));
    while (!token.empty() && token.back() == ' ') token.pop_back();
  }
  // X-Auth-Openid alone is not accepted: an openid is not a secret (it travels in payment links).
  if (token.empty()) throw ApiError(ErrorKind::Unauthenticated, "请先登录");
  std::optional<int64_t> userId;
  if (isHexToken(token)) userId = store_.accounts.sessionUser(token);
  std::optional<User> user;
  if (userId) user = store_.accounts.userById(*userId);
  if (!user) throw ApiError(ErrorKind::Unauthenticated, "登录已过期，请重新登录");
  return *user;
}

json AccountHandlers::login(ApiCall& call) {
  const ApiRequest& request = call.request;
  auto body = parseJsonBody(request.body);
  auto platform = requiredString(body, "platform", kShortText);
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
  if (!validPhone(phone)) throw badRequest("手机号有误");
  CodeCheck check;
  {
    // Kept whatever follows: a wrong code counts as an attempt, a right one is spent.
    auto tx = store_.begin();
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
    if (caller && !(caller->openid == *bindOpenid && caller->phone.empty() && caller->platform == "fingerprint"))
      caller.reset();
  }
  auto tx = store_.begin();
  User user = store_.accounts.phoneUser(tx, phone);
  if (caller) {
    store_.accounts.mergeAccount(tx, caller->id, user.id);
    user = *store_.accounts.userById(user.id);
  }
  int64_t expiresAt = store_.now() + settings_.sessionLifetime;
  std::string token = store_.accounts.createSession(tx, user.id, expiresAt);
  tx.commit();
  return loginRecord(token, expiresAt, user);
}

json AccountHandlers::sendCaptcha(ApiCall& call) {
  auto body = parseJsonBody(call.request.body);
  auto phone = requiredString(body, "phone", kShortText);
  if (!validPhone(phone)) throw badRequest("手机号有误");
  if (!sms_) throw ApiError(ErrorKind::Internal, "短信服务未开通");
  std::string code = randomDigits(6);
  {
    // Committed before sending: a failed send still counts for the resend interval. A code over
    // a cap is not kept.
    auto tx = store_.begin();
    if (!store_.accounts.putSmsCode(tx, phone, code, settings_.smsCodeLifetime, settings_.smsResendInterval))
      throw ApiError(ErrorKind::RateLimited, "发送太频繁，请稍后再试");
    admitSms(tx, call.request.clientAddress);
    tx.commit();
  }
  // Sent once this call has succeeded: every check above comes first. The caller hears of
  // success only once the sender has taken the code.
  call.awaited = [sms = sms_, phone, code](const ApiCall::Done& done) {
    sms->send(phone, code, [done](const std::string& failure) {
      if (failure.empty())
        done(std::nullopt);
      else
        done(ApiError(ErrorKind::Unavailable, "短信发送失败，请稍后再试"));
    });
  };
  return {{"expires_in", settings_.smsCodeLifetime}};
}

json AccountHandlers::userInfo(ApiCall& call) { return userRecord(call.user); }

void AccountHandlers::admitSms(Transaction& tx, const std::string& clientAddress) {
  switch (smsQuota_.take(tx, clientAddress)) {
    case SmsQuota::Verdict::Ok: break;
    case SmsQuota::Verdict::AddressCap: throw ApiError(ErrorKind::RateLimited, "此网络获取验证码过多，请一小时后再试");
    case SmsQuota::Verdict::HourlyCap: throw ApiError(ErrorKind::RateLimited, "验证码发送量已达上限，请稍后再试");
  }
}

}  // namespace corvina
