#pragma once
#include <functional>
#include <string>

namespace corvina {

// Delivers login codes: development mode writes them to the log, otherwise an operator-configured
// HTTP gateway (sms/gateway.hpp) sends them.
class SmsSender {
public:
  // Called once on the event loop: an empty text when the code was handed over, else what failed
  // (for the log; it never holds the code or a secret).
  using Done = std::function<void(const std::string& failure)>;
  virtual ~SmsSender() = default;
  virtual void send(const std::string& phone, const std::string& code, Done done) = 0;
};

class LogSmsSender : public SmsSender {
public:
  explicit LogSmsSender(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
  void send(const std::string& phone, const std::string& code, Done done) override {
    log_("SMS code for " + phone + ": " + code + " (development mode)");
    done({});
  }

private:
  std::function<void(const std::string&)> log_;
};

}  // namespace corvina
