#pragma once
// The API's one entry: the route table (method, path, who may call, handler), the caller's
// authentication, and the envelope every answer comes in. The handlers, one class per domain,
// live beside it.
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "api/accounts.hpp"
#include "api/apps.hpp"
#include "api/asking.hpp"
#include "api/billing.hpp"
#include "api/call.hpp"
#include "api/conversations.hpp"
#include "api/downloads.hpp"
#include "sms/sender.hpp"
#include "streams/reply_book.hpp"

namespace corvina {

class Router {
public:
  Router(Store& store, ReplyBook& replies, ApiSettings settings, SmsSender* smsSender);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Answers one API call through `reply`, exactly once: at once, or (a code handed to an SMS
  // gateway) later on the event loop. Never throws.
  using Reply = std::function<void(ApiResponse)>;
  void handle(const ApiRequest& request, Reply reply);
  // The same for callers that need the answer at once; only for senders that answer at once
  // (development mode, tests).
  ApiResponse handle(const ApiRequest& request);

  // The payment stand-in's page is served by the HTTP layer, through these.
  BillingHandlers& billing() { return billing_; }

private:
  enum class Access { Open, SignedIn };
  struct Route {
    const char* method;
    const char* path;
    Access access;
    std::function<nlohmann::json(ApiCall&)> handler;
  };
  ApiResponse answer(ApiCall& call);

  ApiSettings settings_;
  AccountHandlers accounts_;
  ConversationHandlers conversations_;
  AskingHandlers asking_;
  AppHandlers apps_;
  BillingHandlers billing_;
  DownloadHandlers downloads_;
  std::vector<Route> routes_;
};

}  // namespace corvina
