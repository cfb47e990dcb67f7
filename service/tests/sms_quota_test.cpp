#include "sms/quota.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace corvina;
using corvina::testing::TempStore;

TEST(SmsQuota, CapsPerAddressAndInAllOverAnHour) {
  TempStore t;
  SmsQuota quota(*t.store, {2, 3});
  using V = SmsQuota::Verdict;
  // Each code in its own transaction, as the API takes it; a refused one leaves nothing counted.
  auto send = [&](const std::string& address, int64_t now) {
    t.now = now;
    auto tx = t.store->begin();
    auto verdict = quota.take(tx, address);
    tx.commit();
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
