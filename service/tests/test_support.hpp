#pragma once
// A store in a fresh temporary database with a clock the test moves by hand.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "store.hpp"

namespace corvina::testing {

class TempStore {
public:
  TempStore() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("corvina-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    store = std::make_unique<Store>((dir_ / "db.sqlite").string(), [this] { return now; });
  }
  ~TempStore() {
    store.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string path() const { return (dir_ / "db.sqlite").string(); }

  int64_t now = 1'700'000'000;
  std::unique_ptr<Store> store;

private:
  std::filesystem::path dir_;
};

}  // namespace corvina::testing
