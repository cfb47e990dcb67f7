/*
 * The constructor takes a non-blocking exclusive flock on a lock file in the data directory. The
 * lock is released when the descriptor closes, in the destructor or at process exit.
 */
#include "storage/data_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace corvina {

DataDirLock::DataDirLock(const std::string& dataDir) {
  const std::string path = dataDir + "/corvina.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK)
      throw std::runtime_error("another corvina-service is already using the data directory " + dataDir +
                               " (its SQLite database serves one process); stop that one first, or run several "
                               "instances on PostgreSQL with --database");
    throw std::runtime_error("cannot lock " + path + ": " + std::strerror(error));
  }
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvina
