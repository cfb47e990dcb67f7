/*
 * Exercises Store through TempStore, whose clock is the test's own now field, so expiry and rate
 * limits are driven by adding seconds instead of sleeping. Each test opens one transaction with
 * begin() and passes it to the account, conversation, role and billing calls that write. Reads
 * such as sessionUser, userById and listOrders take no transaction, yet here they see the open
 * transaction's uncommitted writes. Store allows one transaction at a time, rolls back what is not
 * committed, and must keep its data without seeding again when the file is reopened.
 */
#include "storage/store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.hpp"

using namespace corvina;
using corvina::testing::TempStore;

// createSession returns a 64-character token that is valid until the given time; at exactly now +
// 100 the session is gone, so it expires when now reaches the stored time, not after it.
TEST(Store, KeepsOnlyAHashOfSessionTokensAndExpiresThem) {
  TempStore t;
  auto& accounts = t.store->accounts;
  auto tx = t.store->begin();
  auto user = accounts.fingerprintUser(tx, "fp");
  auto token = accounts.createSession(tx, user.id, t.now + 100);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(accounts.sessionUser(token), user.id);
  // A token with one extra character must not match, so lookup uses the whole token, not a prefix.
  EXPECT_EQ(accounts.sessionUser(token + "0"), std::nullopt);
  t.now += 100;
  EXPECT_EQ(accounts.sessionUser(token), std::nullopt);
}

// The timing here shows how putSmsCode reads its last two arguments: a code lives 300 seconds, and
// a new one can be issued only 60 seconds after the last. The last argument of checkSmsCode is the
// number of wrong tries allowed.
TEST(Store, IssuesSmsCodesOncePerIntervalAndChecksThemWithLimitedAttempts) {
  TempStore t;
  auto& accounts = t.store->accounts;
  auto tx = t.store->begin();
  EXPECT_TRUE(accounts.putSmsCode(tx, "13800001111", "123456", 300, 60));
  // A second code within the interval is refused and the first stays in force, since the check
  // below accepts 123456, not 654321.
  EXPECT_FALSE(accounts.putSmsCode(tx, "13800001111", "654321", 300, 60));
  // A wrong code returns Wrong but leaves the code usable; the right one returns Ok and consumes
  // it, so the same code then reports Missing.
  EXPECT_EQ(accounts.checkSmsCode(tx, "13800001111", "000000", 3), CodeCheck::Wrong);
  EXPECT_EQ(accounts.checkSmsCode(tx, "13800001111", "123456", 3), CodeCheck::Ok);
  EXPECT_EQ(accounts.checkSmsCode(tx, "13800001111", "123456", 3), CodeCheck::Missing);  // used

  t.now += 60;
  EXPECT_TRUE(accounts.putSmsCode(tx, "13800001111", "111111", 300, 60));
  // With a limit of 3, three wrong tries use the code up: even the correct code is then Missing,
  // not Ok.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(accounts.checkSmsCode(tx, "13800001111", "999999", 3), CodeCheck::Wrong);
  EXPECT_EQ(accounts.checkSmsCode(tx, "13800001111", "111111", 3), CodeCheck::Missing);  // too many attempts

  t.now += 60;
  EXPECT_TRUE(accounts.putSmsCode(tx, "13800001111", "222222", 300, 60));
  // The code was issued 120 seconds in; at 420 it is exactly 300 seconds old and already Missing,
  // so the lifetime ends at issue time plus the third argument.
  t.now += 300;
  EXPECT_EQ(accounts.checkSmsCode(tx, "13800001111", "222222", 3), CodeCheck::Missing);  // expired
  // A number that never had a code also gets Missing, the same answer as a used, exhausted or
  // expired code.
  EXPECT_EQ(accounts.checkSmsCode(tx, "13900000000", "222222", 3), CodeCheck::Missing);
}

// context(question, limit) returns the turns up to and including the question. It starts after the
// last reply with cut status 1 that comes before the question, skips empty replies, and keeps only
// the last limit turns.
TEST(Store, ContextStartsAfterTheLastContextStartBeforeTheQuestion) {
  TempStore t;
  auto& conversations = t.store->conversations;
  auto tx = t.store->begin();
  auto user = t.store->accounts.fingerprintUser(tx, "fp");
  auto c = conversations.createConversation(tx, user.id, "t", kModelGpt35);
  auto add = [&](int from, const std::string& text) {
    return conversations.addMessage(tx, c, user.id, from, kModelGpt35, text, "", true);
  };
  add(1, "q1");
  auto r1 = add(2, "r1");
  add(1, "q2");
  auto r2 = add(2, "r2");
  add(2, "");  // an empty reply (cut off before its first piece) is not context
  auto q3 = add(1, "q3");
  auto texts = [&](int64_t question, size_t limit) {
    std::vector<std::string> out;
    for (const auto& turn : conversations.context(c, question, limit)) out.push_back(turn.content);
    return out;
  };
  EXPECT_EQ(texts(q3, 20), (std::vector<std::string>{"q1", "r1", "q2", "r2", "q3"}));
  // A limit of 2 keeps the newest turns, r2 and q3, not the oldest.
  EXPECT_EQ(texts(q3, 2), (std::vector<std::string>{"r2", "q3"}));
  conversations.setCutStatus(tx, r1, 1);
  EXPECT_EQ(texts(q3, 20), (std::vector<std::string>{"q2", "r2", "q3"}));
  // With both r1 and r2 cut, the later cut wins and only the question remains.
  conversations.setCutStatus(tx, r2, 1);
  EXPECT_EQ(texts(q3, 20), (std::vector<std::string>{"q3"}));
  auto q4 = add(1, "q4");
  // Clearing r2's cut leaves r1 as the last cut before q4, so context widens back to q2.
  conversations.setCutStatus(tx, r2, 0);
  EXPECT_EQ(texts(q4, 20), (std::vector<std::string>{"q2", "r2", "q3", "q4"}));
}

// Two 30-day month plans add up to 60 days from now instead of both starting now. A token plan
// adds GPT-4 tokens without setting a GPT-4 expiry.
TEST(Store, PaymentsAddUpDaysAndTokens) {
  TempStore t;
  auto& billing = t.store->billing;
  auto tx = t.store->begin();
  auto user = t.store->accounts.fingerprintUser(tx, "fp");
  // In these plans the fourth value is the number of days (30) and the fifth the number of tokens
  // (100000), as the expected expiry and balance show.
  RechargePlan month{1, kModelGpt35, 1990, 30, 0, "月卡"};
  RechargePlan tokens{4, kModelGpt4, 2000, 0, 100000, "10万"};
  billing.recordPayment(tx, user.id, month, 1);
  billing.recordPayment(tx, user.id, month, 1);
  billing.recordPayment(tx, user.id, tokens, 1);
  auto u = *t.store->accounts.userById(user.id);
  EXPECT_EQ(u.expireTime, t.now + 60 * 86400);
  EXPECT_EQ(u.gpt4LeftTokens, 100000);
  EXPECT_EQ(u.gpt4ExpireTime, 0);
  EXPECT_EQ(billing.listOrders(user.id).size(), 3u);
  // Taking 250000 from a balance of 100000 clamps it to zero instead of going negative or failing.
  billing.takeGpt4Tokens(tx, user.id, 250000);
  EXPECT_EQ(t.store->accounts.userById(user.id)->gpt4LeftTokens, 0);  // never below zero
}

// mergeAccount(tx, from, into) moves the first account's conversations, messages, roles,
// favourites and orders to the second, and adds its remaining times and paid days. The first
// account is left with nothing, and its sessions end.
TEST(Store, MergingMovesDataAndBalanceAndAddsRemainingTime) {
  TempStore t;
  auto& s = *t.store;
  auto tx = s.begin();
  auto anon = s.accounts.fingerprintUser(tx, "fp");
  auto phone = s.accounts.phoneUser(tx, "13800001111");
  // A fingerprint account starts with 10 free times and a phone account with none, so a merged
  // leftTimes of 10 shows the times were added.
  EXPECT_EQ(anon.leftTimes, 10);
  EXPECT_EQ(phone.leftTimes, 0);
  s.billing.recordPayment(tx, anon.id, {1, kModelGpt35, 1990, 30, 0, "月卡"}, 1);
  s.billing.recordPayment(tx, phone.id, {1, kModelGpt35, 1990, 30, 0, "月卡"}, 1);
  auto c = s.conversations.createConversation(tx, anon.id, "t", kModelGpt35);
  auto question = s.conversations.addMessage(tx, c, anon.id, 1, kModelGpt35, "q", "", true);
  auto role = s.roles.createRole(tx, anon.id, {"n", "", "p", "", "", kRolePrivate});
  s.roles.setFavorite(tx, anon.id, role, true);
  s.roles.setFavorite(tx, phone.id, role, true);
  auto anonToken = s.accounts.createSession(tx, anon.id, t.now + 100);

  s.accounts.mergeAccount(tx, anon.id, phone.id);
  auto merged = *s.accounts.userById(phone.id);
  EXPECT_EQ(merged.leftTimes, 10);
  // Each account had 30 paid days, and the merged expiry is 60 days from now: the source's time is
  // added to the target's, not replaced by the later of the two.
  EXPECT_EQ(merged.expireTime, t.now + 60 * 86400);
  EXPECT_EQ(s.conversations.listConversations(phone.id).size(), 1u);
  EXPECT_EQ(s.roles.listRoles(RoleList::Private, phone.id).size(), 1u);
  // Both accounts favourited the same role, yet the merged account lists one favourite, so the
  // duplicate does not become two entries.
  EXPECT_EQ(s.roles.listRoles(RoleList::Favorite, phone.id).size(), 1u);
  // There are two orders, one from each account, and both are now on the target.
  EXPECT_EQ(s.billing.listOrders(phone.id).size(), 2u);
  EXPECT_EQ(s.conversations.message(question)->userId, phone.id);
  auto emptied = *s.accounts.userById(anon.id);
  EXPECT_EQ(emptied.leftTimes, 0);
  EXPECT_EQ(emptied.expireTime, 0);
  EXPECT_TRUE(s.conversations.listConversations(anon.id).empty());
  EXPECT_EQ(s.accounts.sessionUser(anonToken), std::nullopt);
}

// Favourites are filtered by visibility when they are listed. Once the role is private, only its
// owner still sees it among favourites, while the other user's favourite stays stored.
TEST(Store, FavouritesListOnlyAppsTheUserMayStillSee) {
  TempStore t;
  auto& s = *t.store;
  auto tx = s.begin();
  auto owner = s.accounts.fingerprintUser(tx, "owner");
  auto other = s.accounts.fingerprintUser(tx, "other");
  auto app = s.roles.createRole(tx, owner.id, {"n", "", "p", "", "", kRolePublic});
  s.roles.setFavorite(tx, other.id, app, true);
  s.roles.setFavorite(tx, owner.id, app, true);
  ASSERT_EQ(s.roles.listRoles(RoleList::Favorite, other.id).size(), 1u);
  // isFavorite on a listed role is set for the user who is listing.
  EXPECT_TRUE(s.roles.listRoles(RoleList::Favorite, other.id)[0].isFavorite);
  s.roles.updateRole(tx, app, {"n", "", "p", "", "", kRolePrivate});
  EXPECT_TRUE(s.roles.listRoles(RoleList::Favorite, other.id).empty());
  EXPECT_EQ(s.roles.listRoles(RoleList::Favorite, owner.id).size(), 1u);
  EXPECT_TRUE(s.roles.isFavorite(other.id, app));  // kept, in case the app is made public again
}

// Closing and reopening the same file keeps users and does not add the recharge plans a second
// time.
TEST(Store, SurvivesReopeningWithoutSeedingTwice) {
  TempStore t;
  int64_t userId = 0;
  {
    auto tx = t.store->begin();
    userId = t.store->accounts.fingerprintUser(tx, "fp").id;
    tx.commit();
  }
  auto plans = t.store->billing.listRechargePlans(kModelGpt35).size();
  // open() drops the Store and builds a new one over the same file, as a restart does.
  t.open();
  EXPECT_EQ(t.store->billing.listRechargePlans(kModelGpt35).size(), plans);
  auto tx = t.store->begin();
  EXPECT_EQ(t.store->accounts.fingerprintUser(tx, "fp").id, userId);
}

// Text shaped like SQL is stored and returned unchanged as a fingerprint and as a title, and the
// users row is still there afterwards, so the text is handled as data, not as part of a statement.
TEST(Store, TreatsHostileTextAsData) {
  TempStore t;
  const std::string evil = "x'); DROP TABLE users; --";
  auto tx = t.store->begin();
  auto user = t.store->accounts.fingerprintUser(tx, evil);
  EXPECT_EQ(t.store->accounts.fingerprintUser(tx, evil).id, user.id);
  auto c = t.store->conversations.createConversation(tx, user.id, evil, kModelGpt35);
  EXPECT_EQ(t.store->conversations.conversation(c)->title, evil);
  EXPECT_TRUE(t.store->accounts.userById(user.id).has_value());
}

// begin() while a transaction is open throws logic_error. A transaction destroyed without commit()
// rolls back, and committing twice throws.
TEST(Store, HasOneTransactionAtATimeAndRollsBackWhatIsNotCommitted) {
  TempStore t;
  {
    auto tx = t.store->begin();
    EXPECT_THROW(t.store->begin(), std::logic_error);
    t.store->accounts.fingerprintUser(tx, "gone");
  }                            // not committed
  auto tx = t.store->begin();  // the connection is free again
  auto user = t.store->accounts.fingerprintUser(tx, "kept");
  tx.commit();
  EXPECT_TRUE(t.store->accounts.userById(user.id).has_value());
  EXPECT_EQ(user.id, 2);  // the seeded system account is 1; the rolled-back insert left no row
  // After commit the transaction is finished, so a second commit throws logic_error instead of
  // doing nothing.
  EXPECT_THROW(tx.commit(), std::logic_error);
}

// The write-ahead log is copied into the database file by the store's own thread, and starts over
// once all of it is copied, however many commits go through it; nothing else copies it (SQLite's
// own automatic checkpoint gives way to that thread).
TEST(Store, CopiesItsLogIntoTheDatabaseFileAndStartsItOver) {
  TempStore t;
  namespace fs = std::filesystem;
  // SQLite keeps the write-ahead log beside the database, in a file with the -wal suffix.
  const fs::path file = t.path(), log = t.path() + "-wal";
  int64_t conversation = 0, user = 0;
  {
    auto tx = t.store->begin();
    user = t.store->accounts.fingerprintUser(tx, "fp").id;
    conversation = t.store->conversations.createConversation(tx, user, "t", kModelGpt35);
    tx.commit();
  }
  auto add = [&](const std::string& text) {
    auto tx = t.store->begin();
    t.store->conversations.addMessage(tx, conversation, user, 2, kModelGpt35, text, "", true);
    tx.commit();
  };
  // The log's header counts the times it started over (bytes 12 to 15, big-endian).
  auto startsOver = [&] {
    std::ifstream in(log, std::ios::binary);
    // A missing or short log leaves this zeroed buffer as it is, so the count reads 0 until the
    // log exists.
    unsigned char header[16] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    return (uint32_t{header[12]} << 24) | (uint32_t{header[13]} << 16) | (uint32_t{header[14]} << 8) | header[15];
  };
  // Each message is 65,536 bytes, so one round of 100 puts 6,553,600 bytes through the log.
  const std::string text(64 * 1024, 'x');
  constexpr int kCommitsPerRound = 100;  // 6.4 MB, past the log's mark of 1,000 pages (4 MB)
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < kCommitsPerRound; ++i) add(text);
    // Small commits until one starts the log over, which it does once all of the log is in the
    // database file (each commit past the mark asks the thread for a checkpoint).
    const uint32_t before = startsOver();
    bool over = false;
    // Polls for up to 20 seconds with a small commit every 20 ms, because the checkpoint runs on
    // the store's thread and the test does not control its timing.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !over && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      add("x");
      // The counter only has to change, not rise by exactly one.
      over = startsOver() != before;
    }
    ASSERT_TRUE(over) << "round " << round << ": the log was not started over";
    // Every round's messages must already be in the database file: after round 2 it holds at least
    // 2 × 100 × 65,536 = 13,107,200 bytes.
    EXPECT_GE(fs::file_size(file), static_cast<uintmax_t>(round) * kCommitsPerRound * text.size()) << "round " << round;
  }
  // Written again from its beginning each round instead of growing by every round.
  EXPECT_LT(fs::file_size(log), 2 * kCommitsPerRound * text.size());
  // At least the 300 large messages are still listed, so starting the log over lost no committed
  // message.
  EXPECT_GE(t.store->conversations.listMessages(conversation, 0).size(), 3u * kCommitsPerRound);
}
