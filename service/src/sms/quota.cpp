/*
 * Counts the last hour's sends under lock, then records a new send only while both caps allow it.
 */
#include "sms/quota.hpp"

namespace corvina {

namespace {
constexpr int64_t kHour = 3600;
}

SmsQuota::Verdict SmsQuota::take(Transaction& tx, const std::string& address) {
  const auto sent = store_.accounts.lockSmsSends(tx, address, store_.now() - kHour);
  // The overall cap is checked first, so it wins when both caps are reached.
  if (sent.all >= static_cast<int64_t>(settings_.hourly)) return Verdict::HourlyCap;
  if (sent.address >= static_cast<int64_t>(settings_.perAddressHourly)) return Verdict::AddressCap;
  store_.accounts.addSmsSend(tx, address);
  return Verdict::Ok;
}

}  // namespace corvina
