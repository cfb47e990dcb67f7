#include "storage/migrations.hpp"

#include <ctime>
#include <stdexcept>
#include <string>

#include "migrations_sql.hpp"

namespace corvina {

namespace {
// Any fixed number: the key of the advisory lock the migrating transactions queue on.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7307418620412913)";

// Migrations come in ascending order, so the last one's version is the newest; an empty list gives
// 0.
int latestOf(std::span<const Migration> migrations) { return migrations.empty() ? 0 : migrations.back().version; }

int readVersion(Transaction& tx) {
  auto& s = tx.prepare(tx.engine() == Engine::Sqlite ? "PRAGMA user_version"
                                                     : "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
  // An empty result reads as version 0, and reset leaves the cached statement ready for its next
  // use.
  int found = s.step() ? static_cast<int>(s.integer(0)) : 0;
  s.reset();
  return found;
}
}  // namespace

std::span<const Migration> builtInMigrations() { return kMigrations; }

int schemaVersion(Database& db) {
  if (db.engine() == Engine::Sqlite) return static_cast<int>(db.integer("PRAGMA user_version"));
  // The table may not exist yet outside a migration, so a database never migrated reports 0
  // instead of failing the query.
  if (db.integer("SELECT to_regclass('schema_migrations') IS NOT NULL") == 0) return 0;
  return static_cast<int>(db.integer("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
}

int migrate(Transaction& tx, std::span<const Migration> migrations) {
  const bool postgresql = tx.engine() == Engine::Postgresql;
  if (postgresql) {
    // The lock is held until the transaction ends, so a second migrator waits here and then reads
    // the version the first one committed.
    tx.exec(kMigrationLock);
    tx.exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
        "applied_at BIGINT NOT NULL)");
  }
  const int found = readVersion(tx);
  const int latest = latestOf(migrations);
  if (found > latest) {
    throw std::runtime_error("the database has schema version " + std::to_string(found) +
                             ", newer than this service knows (" + std::to_string(latest) + ")");
  }
  for (const auto& migration : migrations) {
    // Example: with 3 found and migrations 1 to 5, only 4 and 5 run, each followed by its version
    // record.
    if (migration.version <= found) continue;
    std::string_view sql = postgresql && !migration.postgresql.empty() ? migration.postgresql : migration.sql;
    try {
      tx.exec(std::string(sql));
    } catch (const StorageUnavailable&) {
      // A lost connection passes through unchanged, so the caller still sees StorageUnavailable
      // rather than a migration failure.
      throw;
    } catch (const std::exception& e) {
      throw std::runtime_error("migration " + std::string(migration.name) + " failed: " + e.what());
    }
    if (postgresql) {
      tx.prepare("INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)")
          .bindAll(migration.version, std::string(migration.name), static_cast<int64_t>(std::time(nullptr)))
          .run();
    } else {
      tx.exec("PRAGMA user_version = " + std::to_string(migration.version));
    }
  }
  // The version from before this run, not the one reached.
  return found;
}

}  // namespace corvina
