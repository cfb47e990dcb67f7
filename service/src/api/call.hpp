#pragma once
// What every API handler is given: the decoded request, the caller, and the settings.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/params.hpp"
#include "sms/quota.hpp"
#include "storage/store.hpp"

namespace corvina {

struct ApiRequest {
  std::string method;  // "GET" or "POST"
  std::string path;    // below the API base, e.g. "/user/info"
  QueryMap query;
  std::string authorization;
  std::string body;
  std::string clientAddress;  // the peer's IP address
};

struct ApiSettings {
  int64_t sessionLifetime = 30 * 86400;
  int64_t smsCodeLifetime = 300;
  int64_t smsResendInterval = 60;
  int smsMaxAttempts = 5;
  size_t maxContentBytes = 32 * 1024;
  // The operator's download list when there is one (nullopt: the seeded list answers "/apps").
  std::function<std::optional<std::vector<ClientDownload>>()> downloadList;
  size_t maxListItems = 200;       // app lists answer the most recent this many
  size_t maxAppsPerAccount = 100;  // apps one account may create
  SmsQuotaSettings sms;
};

struct ApiCall {
  const ApiRequest& request;
  User user;  // the caller on routes for the signed-in; empty (id 0) on open ones
  // Work the answer waits for once the handler has succeeded (a login code handed to the SMS
  // sender). It calls `done` on the event loop: with nothing when all went well, else with the
  // failure to answer instead.
  using Done = std::function<void(std::optional<ApiError> failure)>;
  std::function<void(Done done)> awaited;
};

// Texts of a few characters (names, phone numbers, tags).
inline constexpr size_t kShortText = 256;

}  // namespace corvina
