#pragma once
// A store in a temporary database (fresh, or a copy of a fixture) with a clock the test moves by hand.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "storage/store.hpp"

namespace corvina::testing {

class TempStore {
public:
  // `copyOf`: a database file to start from instead of an empty one.
  explicit TempStore(const std::filesystem::path& copyOf = {}) {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("corvina-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    if (!copyOf.empty()) std::filesystem::copy_file(copyOf, path());
    open();
  }
  ~TempStore() {
    store.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string path() const { return (dir_ / "db.sqlite").string(); }
  // Closes and opens the database again, as a restart of the service would.
  void open() {
    store.reset();
    store = std::make_unique<Store>(path(), [this] { return now; });
  }

  int64_t now = 1'700'000'000;
  std::unique_ptr<Store> store;

private:
  std::filesystem::path dir_;
};

}  // namespace corvina::testing
