#pragma once
// How many login codes the service hands to its SMS sender: per client address and in all, each
// over the last hour. Counted in the database, so every instance on it shares the caps; the
// count and the taking of a place are one step.
#include <cstdint>
#include <string>

#include "storage/store.hpp"

namespace corvina {

struct SmsQuotaSettings {
  size_t perAddressHourly = 10;
  size_t hourly = 200;
};

class SmsQuota {
public:
  enum class Verdict { Ok, AddressCap, HourlyCap };
  SmsQuota(Store& store, SmsQuotaSettings settings) : store_(store), settings_(settings) {}
  // Counts one more code to a client at `address` inside `tx` when the caps allow it; the
  // verdict says which cap refused it otherwise.
  Verdict take(Transaction& tx, const std::string& address);

private:
  Store& store_;
  SmsQuotaSettings settings_;
};

}  // namespace corvina
