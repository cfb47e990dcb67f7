#pragma once
// The schema as numbered migrations (service/sql/NNN_name.sql, embedded at build time), the same
// numbers for both engines. A file holds SQL both engines run, or, where they differ, a part
// for each after the lines `-- dialect: sqlite` and `-- dialect: postgresql` (text above the
// first such line goes to both). SQLite keeps the number of the last one applied in
// `PRAGMA user_version`; PostgreSQL keeps a row per migration in schema_migrations.
#include <span>
#include <string_view>

#include "storage/database.hpp"

namespace corvina {

struct Migration {
  int version;
  std::string_view name;
  std::string_view sql;         // SQLite's
  std::string_view postgresql;  // PostgreSQL's; empty: the same as `sql`
};

// The migrations built into this service, in order.
std::span<const Migration> builtInMigrations();

// The schema version of the database (0 for a new one).
int schemaVersion(Database& db);

// Applies every migration above the database's version, in order, inside `tx`, and returns the
// version found (0 for a new database). A database newer than the last migration is refused. On
// PostgreSQL the transaction first takes an advisory lock, so migrations started at once apply
// one after another: the first applies, the others find nothing left to do.
int migrate(Transaction& tx, std::span<const Migration> migrations = builtInMigrations());

}  // namespace corvina
