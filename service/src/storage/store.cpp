/*
 * Opens the database and builds every domain on it; these members are declared after the database,
 * so they are built after it. In RequireCurrent mode the constructor only compares the stored
 * schema version with the newest built-in migration and throws when they differ, changing nothing.
 * Otherwise it migrates and, when the database was new, seeds it.
 */
#include "storage/store.hpp"

#include <stdexcept>

#include "storage/migrations.hpp"
#include "storage/seed.hpp"

namespace corvina {

Store::Store(const std::string& location, Clock clock, StoreSettings settings)
    : database_(Database::open(location, DatabaseSettings{settings.poolSize})),
      db_(*database_),
      clock_(std::move(clock)),
      accounts(db_, clock_, settings.freeQuestions),
      conversations(db_, clock_),
      roles(db_, clock_),
      billing(db_, clock_),
      downloads(db_),
      streams(db_, clock_) {
  if (settings.upgrade == SchemaUpgrade::RequireCurrent) {
    versionFound_ = corvina::schemaVersion(db_);
    // The last built-in migration is taken as the newest version.
    const int latest = builtInMigrations().back().version;
    if (versionFound_ < latest)
      throw std::runtime_error("the database has schema version " + std::to_string(versionFound_) +
                               ", this service needs " + std::to_string(latest) +
                               ": run `corvina-service migrate` with the same --database first");
    if (versionFound_ > latest)
      throw std::runtime_error("the database has schema version " + std::to_string(versionFound_) +
                               ", newer than this service knows (" + std::to_string(latest) +
                               "): run this instance from the release that migrated it");
    // Checking leaves the database untouched: no transaction is begun.
    return;
  }
  // The whole upgrade is one transaction: a database is either upgraded or left as it was.
  auto tx = db_.begin();
  versionFound_ = migrate(tx);
  // A found version of 0 means a new database, so it is seeded in the same transaction as its
  // schema.
  if (versionFound_ == 0) seed(tx, now());
  tx.commit();
}

int Store::schemaVersion() { return corvina::schemaVersion(db_); }

}  // namespace corvina
