#pragma once
// Accounts and sign-in: anonymous login by fingerprint, phone login with its SMS code (binding
// the caller's anonymous account), the bearer token every signed-in call carries, the user.
#include <nlohmann/json.hpp>

#include "api/call.hpp"
#include "sms/quota.hpp"
#include "sms/sender.hpp"

namespace corvina {

class AccountHandlers {
public:
  AccountHandlers(Store& store, const ApiSettings& settings, SmsSender* sms);

  // The caller named by the request's bearer token (an openid alone is not accepted); throws a
  // 401 envelope otherwise.
  User authenticate(const ApiRequest& request);

  nlohmann::json login(ApiCall& call);
  nlohmann::json sendCaptcha(ApiCall& call);
  nlohmann::json userInfo(ApiCall& call);

private:
  // The one check every login code passes before any sender sees it: the per-address and hourly
  // caps. Throws a 429 envelope when a cap is reached; counts the code in `tx` otherwise.
  void admitSms(Transaction& tx, const std::string& clientAddress);

  Store& store_;
  const ApiSettings& settings_;
  SmsSender* sms_;
  SmsQuota smsQuota_;
};

}  // namespace corvina
