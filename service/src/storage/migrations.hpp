#pragma once
// The schema as numbered migrations (service/sql/NNN_name.sql, embedded at build time). The
// database's `PRAGMA user_version` is the number of the last one applied.
#include <span>
#include <string_view>

#include "storage/database.hpp"

namespace corvina {

struct Migration {
  int version;
  std::string_view name;
  std::string_view sql;
};

// The migrations built into this service, in order.
std::span<const Migration> builtInMigrations();

// Applies every migration above the database's version, in order, inside `tx`, and returns the
// version found (0 for a new database). A database newer than the last migration is refused.
int migrate(Transaction& tx, std::span<const Migration> migrations = builtInMigrations());

}  // namespace corvina
