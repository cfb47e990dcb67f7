#include "storage/store.hpp"

#include "storage/migrations.hpp"
#include "storage/seed.hpp"

namespace corvina {

Store::Store(const std::string& path, Clock clock, StoreSettings settings)
    : db_(path),
      clock_(std::move(clock)),
      accounts(db_, clock_, settings.freeQuestions),
      conversations(db_, clock_),
      roles(db_, clock_),
      billing(db_, clock_),
      downloads(db_) {
  // The whole upgrade is one transaction: a data folder is either upgraded or left as it was.
  auto tx = db_.begin();
  if (migrate(tx) == 0) seed(tx, now());
  tx.commit();
}

}  // namespace corvina
