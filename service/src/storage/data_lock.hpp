#pragma once
// One service per SQLite data directory: an exclusive lock on DIR/corvina.lock, held for the
// life of the process (the kernel drops it when the process ends, however it ends).
#include <string>

namespace corvina {

class DataDirLock {
public:
  // Throws with a message for the operator when another process holds the directory.
  explicit DataDirLock(const std::string& dataDir);
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

private:
  int fd_ = -1;
};

}  // namespace corvina
