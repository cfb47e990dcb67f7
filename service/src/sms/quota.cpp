#include "sms/quota.hpp"

namespace corvina {

namespace {
constexpr int64_t kHour = 3600;
}

void SmsQuota::forgetBefore(std::deque<int64_t>& times, int64_t now) {
  while (!times.empty() && times.front() <= now - kHour) times.pop_front();
}

SmsQuota::Verdict SmsQuota::check(const std::string& address, int64_t now) {
  forgetBefore(all_, now);
  if (all_.size() >= settings_.hourly) return Verdict::HourlyCap;
  auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return Verdict::Ok;
  forgetBefore(it->second, now);
  if (it->second.empty()) {
    byAddress_.erase(it);
    return Verdict::Ok;
  }
  return it->second.size() >= settings_.perAddressHourly ? Verdict::AddressCap : Verdict::Ok;
}

void SmsQuota::take(const std::string& address, int64_t now) {
  all_.push_back(now);
  byAddress_[address].push_back(now);
  // Addresses seen within the hour are bounded by the hourly cap; older ones are swept out.
  if (byAddress_.size() > settings_.hourly) {
    for (auto it = byAddress_.begin(); it != byAddress_.end();) {
      forgetBefore(it->second, now);
      it = it->second.empty() ? byAddress_.erase(it) : std::next(it);
    }
  }
}

}  // namespace corvina
