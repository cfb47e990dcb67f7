/*
 * Tests the numbered schema migrations on SQLite, where user_version holds the schema version. It
 * checks the built-in list, the upgrade of a fresh database and of a first-release fixture to the
 * latest version, and the refusal of a database newer than the service. It also checks that one
 * failing migration undoes its whole migrate run.
 */
#include "storage/migrations.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.hpp"

using namespace corvina;
using corvina::testing::TempStore;

namespace {

// The fixture directory comes from the CORVINA_SERVICE_FIXTURES macro.
const std::filesystem::path kV1 = std::filesystem::path(CORVINA_SERVICE_FIXTURES) / "v1.sqlite";

// Relies on the list being in ascending order, which the first test checks, so the last entry has
// the highest version.
int latestVersion() { return builtInMigrations().back().version; }

}  // namespace

TEST(Migrations, AreNumberedOneByOne) {
  int expected = 1;
  for (const auto& m : builtInMigrations()) EXPECT_EQ(m.version, expected++) << m.name;
  EXPECT_GE(latestVersion(), 2);
}

TEST(Migrations, BringANewDatabaseToTheLatestVersionAndSeedIt) {
  TempStore t;
  EXPECT_EQ(t.store->schemaVersion(), latestVersion());
  // Seeding gives three public roles, three GPT-3.5 plans and three downloads.
  EXPECT_EQ(t.store->roles.listRoles(RoleList::Public, 0).size(), 3u);
  EXPECT_EQ(t.store->billing.listRechargePlans(kModelGpt35).size(), 3u);
  EXPECT_EQ(t.store->downloads.listClientDownloads().size(), 3u);
}

// v1.sqlite was written by the service before its schema became numbered migrations
// (fixtures/make_v1_database.sh): an anonymous user who asked one question, got a reply, made a
// private app, marked a public one as favourite and paid for a month.
TEST(Migrations, UpgradeADatabaseOfTheFirstReleaseInPlaceWithItsDataIntact) {
  TempStore t(kV1);
  auto& s = *t.store;
  EXPECT_EQ(s.schemaVersion(), latestVersion());

  auto user = s.accounts.userById(2);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->platform, "fingerprint");
  EXPECT_EQ(user->leftTimes, 9);
  // The paid month shows as an expiry more than 29 days after the account was created.
  EXPECT_GT(user->expireTime, user->createdAt + 29 * kDay);
  {
    auto tx = s.begin();
    EXPECT_EQ(s.accounts.fingerprintUser(tx, "fixture-visitor").id, 2);  // found, not created again
  }

  auto conversations = s.conversations.listConversations(2);
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_EQ(conversations[0].title, "你好，请介绍一下你自己");
  auto messages = s.conversations.listMessages(conversations[0].id, 0);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].from, 1);
  EXPECT_EQ(messages[0].content, "你好，请介绍一下你自己");
  EXPECT_EQ(messages[1].from, 2);
  // The stored reply contains the question's text.
  EXPECT_NE(messages[1].content.find("你好，请介绍一下你自己"), std::string::npos);

  auto own = s.roles.listRoles(RoleList::Private, 2);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].role.name, "私人助手");
  EXPECT_EQ(own[0].role.isPublic, kRolePrivate);
  auto favourites = s.roles.listRoles(RoleList::Favorite, 2);
  ASSERT_EQ(favourites.size(), 1u);
  EXPECT_EQ(favourites[0].role.name, "翻译助手");
  EXPECT_EQ(s.roles.listRoles(RoleList::Public, 2).size(), 3u);  // not seeded a second time
  EXPECT_EQ(s.billing.listRechargePlans(kModelGpt35).size(), 3u);

  auto orders = s.billing.listOrders(2);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].fee, 1990);
  EXPECT_EQ(orders[0].days, 30);

  // The upgraded database goes on working, and opens again without migrating twice.
  {
    auto tx = s.begin();
    s.conversations.addMessage(tx, conversations[0].id, 2, 1, kModelGpt35, "再问一次", "2", true);
    tx.commit();
  }
  // Reopening on an up-to-date database keeps the version, and the message added after the upgrade
  // is still there.
  t.open();
  EXPECT_EQ(t.store->schemaVersion(), latestVersion());
  EXPECT_EQ(t.store->conversations.listMessages(conversations[0].id, 0).size(), 3u);
}

TEST(Migrations, RefuseADatabaseNewerThanTheService) {
  TempStore t;
  {
    Database db(t.path());
    auto tx = db.begin();
    // Writing user_version one past the latest through a plain Database makes the store refuse to
    // open the file.
    tx.exec("PRAGMA user_version = " + std::to_string(latestVersion() + 1));
    tx.commit();
  }
  EXPECT_THROW(t.open(), std::runtime_error);
}

TEST(Migrations, AFailingMigrationLeavesTheDatabaseAsItWas) {
  TempStore t;
  t.store.reset();
  const Migration migrations[] = {
      {1, "001_a.sql", "CREATE TABLE a (x INTEGER);"},
      {2, "002_b.sql", "CREATE TABLE b (x INTEGER); INSERT INTO nowhere VALUES (1);"},
  };
  // A separate file, so migrate runs on a database with no migrations applied.
  Database db(t.path() + ".other");
  {
    auto tx = db.begin();
    // Migration 2 inserts into a table that does not exist; the transaction then goes out of scope
    // without commit.
    EXPECT_THROW(migrate(tx, migrations), std::runtime_error);
  }
  // Neither the version nor table a from the successful first migration remains, so the whole run
  // is undone, not only the failing step.
  EXPECT_EQ(db.integer("PRAGMA user_version"), 0);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('a', 'b')"), 0);
  {
    auto tx = db.begin();
    // With the failing migration left out, the same database migrates to version 1.
    EXPECT_EQ(migrate(tx, std::span(migrations, 1)), 0);
    tx.commit();
  }
  EXPECT_EQ(db.integer("PRAGMA user_version"), 1);
}
