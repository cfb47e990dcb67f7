#pragma once
// How many login codes the service hands to its SMS sender: per client address and in all, each
// over the last hour. Counted in memory; a restart forgets the counts.
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace corvina {

struct SmsQuotaSettings {
  size_t perAddressHourly = 10;
  size_t hourly = 200;
};

class SmsQuota {
public:
  enum class Verdict { Ok, AddressCap, HourlyCap };
  explicit SmsQuota(SmsQuotaSettings settings) : settings_(settings) {}
  // Whether one more code may go to a client at `address` at time `now` (seconds).
  Verdict check(const std::string& address, int64_t now);
  // Counts one code handed to the sender.
  void take(const std::string& address, int64_t now);

private:
  void forgetBefore(std::deque<int64_t>& times, int64_t now);

  SmsQuotaSettings settings_;
  std::deque<int64_t> all_;
  std::unordered_map<std::string, std::deque<int64_t>> byAddress_;
};

}  // namespace corvina
