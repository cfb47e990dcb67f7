#pragma once
#include <functional>
#include <string>

namespace corvina {

// Delivers login codes. A real gateway plugs in here; development mode writes codes to the log.
class SmsSender {
public:
  virtual ~SmsSender() = default;
  // False when the code could not be handed over.
  virtual bool send(const std::string& phone, const std::string& code) = 0;
};

class LogSmsSender : public SmsSender {
public:
  explicit LogSmsSender(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
  bool send(const std::string& phone, const std::string& code) override {
    log_("SMS code for " + phone + ": " + code + " (development mode)");
    return true;
  }

private:
  std::function<void(const std::string&)> log_;
};

}  // namespace corvina
