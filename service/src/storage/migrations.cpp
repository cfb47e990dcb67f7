#include "storage/migrations.hpp"

#include <stdexcept>
#include <string>

#include "migrations_sql.hpp"

namespace corvina {

std::span<const Migration> builtInMigrations() { return kMigrations; }

int migrate(Transaction& tx, std::span<const Migration> migrations) {
  auto& version = tx.prepare("PRAGMA user_version");
  version.step();
  const int found = static_cast<int>(version.integer(0));
  version.reset();
  const int latest = migrations.empty() ? 0 : migrations.back().version;
  if (found > latest) {
    throw std::runtime_error("the database has schema version " + std::to_string(found) +
                             ", newer than this service knows (" + std::to_string(latest) + ")");
  }
  for (const auto& migration : migrations) {
    if (migration.version <= found) continue;
    try {
      tx.exec(std::string(migration.sql));
    } catch (const std::exception& e) {
      throw std::runtime_error("migration " + std::string(migration.name) + " failed: " + e.what());
    }
    tx.exec("PRAGMA user_version = " + std::to_string(migration.version));
  }
  return found;
}

}  // namespace corvina
