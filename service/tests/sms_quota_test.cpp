#include "sms/quota.hpp"

#include <gtest/gtest.h>

using namespace corvina;

TEST(SmsQuota, CapsPerAddressAndInAllOverAnHour) {
  SmsQuota quota({2, 3});
  using V = SmsQuota::Verdict;
  auto send = [&](const std::string& address, int64_t now) {
    auto verdict = quota.check(address, now);
    if (verdict == V::Ok) quota.take(address, now);
    return verdict;
  };
  EXPECT_EQ(send("10.0.0.1", 1000), V::Ok);
  EXPECT_EQ(send("10.0.0.1", 1001), V::Ok);
  EXPECT_EQ(send("10.0.0.1", 1002), V::AddressCap);
  EXPECT_EQ(send("10.0.0.2", 1003), V::Ok);
  EXPECT_EQ(send("10.0.0.3", 1004), V::HourlyCap);
  // An hour after each code, its place comes free, for everyone and for its address.
  EXPECT_EQ(send("10.0.0.3", 4600), V::Ok);
  EXPECT_EQ(send("10.0.0.2", 4600), V::HourlyCap);
  EXPECT_EQ(send("10.0.0.1", 4601), V::Ok);
}
