#pragma once
// Everything the service keeps, in one SQLite database (WAL), by domain: accounts, conversations,
// roles, billing, downloads. All SQL of the service lives in storage/, behind prepared statements
// with bound parameters; reads are plain calls, every write takes the caller's Transaction.
#include <cstdint>
#include <string>

#include "storage/accounts.hpp"
#include "storage/billing.hpp"
#include "storage/common.hpp"
#include "storage/conversations.hpp"
#include "storage/database.hpp"
#include "storage/downloads.hpp"
#include "storage/roles.hpp"

namespace corvina {

struct StoreSettings {
  int64_t freeQuestions = 10;  // trial of a new anonymous account
};

class Store {
  // Declared first: the domains below are built on them.
  Database db_;
  Clock clock_;

public:
  // Opens (or creates) the database and brings its schema up to date; a new one is seeded.
  Store(const std::string& path, Clock clock, StoreSettings settings = {});

  int64_t now() const { return clock_(); }
  // The one transaction of the connection; see Database::begin.
  Transaction begin() { return db_.begin(); }
  int schemaVersion() { return static_cast<int>(db_.integer("PRAGMA user_version")); }

  Accounts accounts;
  Conversations conversations;
  Roles roles;
  Billing billing;
  Downloads downloads;
};

}  // namespace corvina
