#include "store.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace corvina;
using corvina::testing::TempStore;

TEST(Store, KeepsOnlyAHashOfSessionTokensAndExpiresThem) {
  TempStore t;
  auto user = t.store->fingerprintUser("fp");
  auto token = t.store->createSession(user.id, t.now + 100);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(t.store->sessionUser(token), user.id);
  EXPECT_EQ(t.store->sessionUser(token + "0"), std::nullopt);
  t.now += 100;
  EXPECT_EQ(t.store->sessionUser(token), std::nullopt);
}

TEST(Store, IssuesSmsCodesOncePerIntervalAndChecksThemWithLimitedAttempts) {
  TempStore t;
  EXPECT_TRUE(t.store->putSmsCode("13800001111", "123456", 300, 60));
  EXPECT_FALSE(t.store->putSmsCode("13800001111", "654321", 300, 60));
  EXPECT_EQ(t.store->checkSmsCode("13800001111", "000000", 3), CodeCheck::Wrong);
  EXPECT_EQ(t.store->checkSmsCode("13800001111", "123456", 3), CodeCheck::Ok);
  EXPECT_EQ(t.store->checkSmsCode("13800001111", "123456", 3), CodeCheck::Missing);  // used

  t.now += 60;
  EXPECT_TRUE(t.store->putSmsCode("13800001111", "111111", 300, 60));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.store->checkSmsCode("13800001111", "999999", 3), CodeCheck::Wrong);
  EXPECT_EQ(t.store->checkSmsCode("13800001111", "111111", 3), CodeCheck::Missing);  // too many attempts

  t.now += 60;
  EXPECT_TRUE(t.store->putSmsCode("13800001111", "222222", 300, 60));
  t.now += 300;
  EXPECT_EQ(t.store->checkSmsCode("13800001111", "222222", 3), CodeCheck::Missing);  // expired
  EXPECT_EQ(t.store->checkSmsCode("13900000000", "222222", 3), CodeCheck::Missing);
}

TEST(Store, ContextStartsAfterTheLastContextStartBeforeTheQuestion) {
  TempStore t;
  auto user = t.store->fingerprintUser("fp");
  auto c = t.store->createConversation(user.id, "t", kModelGpt35);
  auto add = [&](int from, const std::string& text) { return t.store->addMessage(c, user.id, from, kModelGpt35, text, "", true); };
  add(1, "q1");
  auto r1 = add(2, "r1");
  add(1, "q2");
  auto r2 = add(2, "r2");
  add(2, "");  // an empty reply (cut off before its first piece) is not context
  auto q3 = add(1, "q3");
  auto texts = [&](int64_t question, size_t limit) {
    std::vector<std::string> out;
    for (const auto& turn : t.store->context(c, question, limit)) out.push_back(turn.content);
    return out;
  };
  EXPECT_EQ(texts(q3, 20), (std::vector<std::string>{"q1", "r1", "q2", "r2", "q3"}));
  EXPECT_EQ(texts(q3, 2), (std::vector<std::string>{"r2", "q3"}));
  t.store->setCutStatus(r1, 1);
  EXPECT_EQ(texts(q3, 20), (std::vector<std::string>{"q2", "r2", "q3"}));
  t.store->setCutStatus(r2, 1);
  EXPECT_EQ(texts(q3, 20), (std::vector<std::string>{"q3"}));
  auto q4 = add(1, "q4");
  t.store->setCutStatus(r2, 0);
  EXPECT_EQ(texts(q4, 20), (std::vector<std::string>{"q2", "r2", "q3", "q4"}));
}

TEST(Store, PaymentsAddUpDaysAndTokens) {
  TempStore t;
  auto user = t.store->fingerprintUser("fp");
  RechargePlan month{1, kModelGpt35, 1990, 30, 0, "月卡"};
  RechargePlan tokens{4, kModelGpt4, 2000, 0, 100000, "10万"};
  t.store->recordPayment(user.id, month, 1);
  t.store->recordPayment(user.id, month, 1);
  t.store->recordPayment(user.id, tokens, 1);
  auto u = *t.store->userById(user.id);
  EXPECT_EQ(u.expireTime, t.now + 60 * 86400);
  EXPECT_EQ(u.gpt4LeftTokens, 100000);
  EXPECT_EQ(u.gpt4ExpireTime, 0);
  EXPECT_EQ(t.store->listOrders(user.id).size(), 3u);
  t.store->takeGpt4Tokens(user.id, 250000);
  EXPECT_EQ(t.store->userById(user.id)->gpt4LeftTokens, 0);  // never below zero
}

TEST(Store, MergingMovesDataAndBalanceAndAddsRemainingTime) {
  TempStore t;
  auto anon = t.store->fingerprintUser("fp");
  auto phone = t.store->phoneUser("13800001111");
  EXPECT_EQ(anon.leftTimes, 10);
  EXPECT_EQ(phone.leftTimes, 0);
  t.store->recordPayment(anon.id, {1, kModelGpt35, 1990, 30, 0, "月卡"}, 1);
  t.store->recordPayment(phone.id, {1, kModelGpt35, 1990, 30, 0, "月卡"}, 1);
  auto c = t.store->createConversation(anon.id, "t", kModelGpt35);
  t.store->addMessage(c, anon.id, 1, kModelGpt35, "q", "", true);
  auto role = t.store->createRole(anon.id, {"n", "", "p", "", "", 1});
  t.store->setFavorite(anon.id, role, true);
  t.store->setFavorite(phone.id, role, true);
  auto anonToken = t.store->createSession(anon.id, t.now + 100);

  t.store->mergeAccount(anon.id, phone.id);
  auto merged = *t.store->userById(phone.id);
  EXPECT_EQ(merged.leftTimes, 10);
  EXPECT_EQ(merged.expireTime, t.now + 60 * 86400);
  EXPECT_EQ(t.store->listConversations(phone.id).size(), 1u);
  EXPECT_EQ(t.store->listRoles("private", phone.id).size(), 1u);
  EXPECT_EQ(t.store->listRoles("favorite", phone.id).size(), 1u);
  EXPECT_EQ(t.store->listOrders(phone.id).size(), 2u);
  EXPECT_EQ(t.store->message(t.store->listMessages(c, 0)[0]["message_id"])->userId, phone.id);
  auto emptied = *t.store->userById(anon.id);
  EXPECT_EQ(emptied.leftTimes, 0);
  EXPECT_EQ(emptied.expireTime, 0);
  EXPECT_TRUE(t.store->listConversations(anon.id).empty());
  EXPECT_EQ(t.store->sessionUser(anonToken), std::nullopt);
}

TEST(Store, SurvivesReopeningWithoutSeedingTwice) {
  TempStore t;
  auto user = t.store->fingerprintUser("fp");
  auto path = t.path();
  auto plans = t.store->listRechargeCases(kModelGpt35).size();
  {
    Store again(path, [&] { return t.now; });
    EXPECT_EQ(again.listRechargeCases(kModelGpt35).size(), plans);
    EXPECT_EQ(again.fingerprintUser("fp").id, user.id);
  }
}

TEST(Store, TreatsHostileTextAsData) {
  TempStore t;
  const std::string evil = "x'); DROP TABLE users; --";
  auto user = t.store->fingerprintUser(evil);
  EXPECT_EQ(t.store->fingerprintUser(evil).id, user.id);
  auto c = t.store->createConversation(user.id, evil, kModelGpt35);
  EXPECT_EQ(t.store->conversation(c)->title, evil);
  EXPECT_TRUE(t.store->userById(user.id).has_value());
}
