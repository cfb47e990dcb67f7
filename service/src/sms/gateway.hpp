#pragma once
// Sends login codes through an operator-configured HTTP gateway: one JSON POST per code, made
// with libcurl on a worker thread so the event loop never waits for the gateway; the outcome is
// handed back to the loop.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "loop/loop_poster.hpp"
#include "sms/sender.hpp"

namespace corvina {

struct SmsGatewaySettings {
  std::string url;
  std::string bodyTemplate;  // JSON text with {phone} and {code}; checked by parseSmsBodyTemplate
  std::string secretHeader;  // header carrying the secret, e.g. "Authorization"; empty: none
  std::string secret;        // that header's value; never logged
  long timeoutMs = 10000;    // the whole request
  long connectTimeoutMs = 5000;
  int maxInFlight = 16;  // more sends at once than this fail at once instead of piling up threads
};

class HttpSmsSender : public SmsSender {
public:
  using Logger = std::function<void(const std::string&)>;
  // Throws std::invalid_argument when the body template is unusable.
  HttpSmsSender(LoopPoster& poster, SmsGatewaySettings settings, Logger log);
  // Cancels the transfers still running; their outcomes are dropped.
  ~HttpSmsSender() override;
  HttpSmsSender(const HttpSmsSender&) = delete;
  HttpSmsSender& operator=(const HttpSmsSender&) = delete;

  void send(const std::string& phone, const std::string& code, Done done) override;

  struct Shared;

private:
  LoopPoster& poster_;
  SmsGatewaySettings settings_;
  nlohmann::json bodyTemplate_;
  Logger log_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvina
