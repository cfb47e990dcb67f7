#pragma once
// Everything the service keeps, in one database (SQLite in WAL mode by default, or PostgreSQL),
// by domain: accounts, conversations, roles, billing, downloads, reply streams. All SQL of the
// service lives in storage/, behind prepared statements with bound parameters; reads are plain
// calls, every write takes the caller's Transaction.
#include <cstdint>
#include <memory>
#include <string>

#include "storage/accounts.hpp"
#include "storage/billing.hpp"
#include "storage/common.hpp"
#include "storage/conversations.hpp"
#include "storage/database.hpp"
#include "storage/downloads.hpp"
#include "storage/reply_streams.hpp"
#include "storage/roles.hpp"

namespace corvina {

enum class SchemaUpgrade {
  Apply,          // bring the schema up to date (and seed a new database)
  RequireCurrent  // refuse a schema behind or ahead of this service, saying to run migrate
};

struct StoreSettings {
  int64_t freeQuestions = 10;  // trial of a new anonymous account
  int poolSize = 4;            // PostgreSQL connections at most
  SchemaUpgrade upgrade = SchemaUpgrade::Apply;
};

class Store {
  // Declared first: the domains below are built on them.
  std::unique_ptr<Database> database_;
  Database& db_;
  Clock clock_;

public:
  // Opens (or creates) the database at `location` (an SQLite file, or a postgresql:// address)
  // and checks or upgrades its schema as `settings.upgrade` says; a new one is seeded.
  Store(const std::string& location, Clock clock, StoreSettings settings = {});

  int64_t now() const { return clock_(); }
  // The one transaction of the database; see Database::begin.
  Transaction begin() { return db_.begin(); }
  int schemaVersion();
  Engine engine() const { return db_.engine(); }
  // The schema version found when the store opened (0: a new database).
  int versionFound() const { return versionFound_; }

private:
  int versionFound_ = 0;

public:
  Accounts accounts;
  Conversations conversations;
  Roles roles;
  Billing billing;
  Downloads downloads;
  ReplyStreamRows streams;
};

}  // namespace corvina
