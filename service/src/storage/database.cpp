#include "storage/database.hpp"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "storage/postgres.hpp"

namespace corvina {

namespace {
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

class SqliteStatement final : public Statement {
public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  Statement& bind(int index, int64_t value) override {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
    return *this;
  }
  Statement& bind(int index, const std::string& value) override {
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      fail(db_, "bind");
    return *this;
  }
  Statement& bindNull(int index) override {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
    return *this;
  }
  void reset() override {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  bool step() override {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (rc != SQLITE_DONE) fail(db_, "step");
    return false;
  }
  int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const override {
    const auto* data = sqlite3_column_text(stmt_, column);
    if (!data) return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  bool isNull(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};
}  // namespace

// Copies the write-ahead log back into the database file on a thread of its own, through a
// connection of its own. SQLite would do it inside the commit that takes the log past its mark,
// syncing both files to disk while the event loop waits. A passive checkpoint never holds up a
// writer: commits go on appending to the log while it copies, and the log starts over from its
// beginning once all of it is in the database file. Commits stay as durable as before: a commit
// is in the log when it returns, whether or not it was copied yet.
class WalCheckpointer {
public:
  // Log pages past which a checkpoint is due (SQLite's own default mark).
  static constexpr int kPages = 1000;

  // Null when the second connection cannot be opened: SQLite then checkpoints as usual.
  static std::unique_ptr<WalCheckpointer> start(sqlite3* db, const std::string& path) {
    sqlite3* own = nullptr;
    if (sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_exec(own, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(own);
      return nullptr;
    }
    return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(db, own));
  }

  ~WalCheckpointer() {
    sqlite3_wal_hook(db_, nullptr, nullptr);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    sqlite3_close(own_);
  }

private:
  WalCheckpointer(sqlite3* db, sqlite3* own) : db_(db), own_(own), thread_([this] { run(); }) {
    // Takes the place of SQLite's automatic checkpoint, which is a hook like this one.
    sqlite3_wal_hook(db_, &WalCheckpointer::onCommit, this);
  }

  // After each commit, with the pages the log holds.
  static int onCommit(void* self, sqlite3*, const char*, int pages) {
    if (pages >= kPages) static_cast<WalCheckpointer*>(self)->wake();
    return SQLITE_OK;
  }

  void wake() {
    {
      std::lock_guard lock(mutex_);
      if (due_) return;
      due_ = true;
    }
    wake_.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return due_ || stopping_; });
      if (stopping_) return;
      due_ = false;
      lock.unlock();
      // A failure (the disk full, say) leaves the log as it is; the next commit past the mark tries again.
      sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
      // A pause between checkpoints: each one syncs both files, and while commits keep coming the
      // log stays past the mark, so that they would otherwise follow each other without end.
      wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; });
    }
  }

  sqlite3* db_;
  sqlite3* own_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is set
};

bool isPostgresqlUrl(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Database> Database::open(const std::string& location, const DatabaseSettings& settings) {
  if (isPostgresqlUrl(location)) return std::make_unique<PostgresDatabase>(location, settings.poolSize);
  return std::make_unique<SqliteDatabase>(location);
}

Transaction Database::begin() {
  if (inTransaction_) throw std::logic_error("a transaction is already open on this connection");
  return Transaction(*this);
}

int64_t Database::integer(const std::string& sql) {
  auto& s = prepare(sql);
  if (!s.step()) return 0;
  int64_t value = s.integer(0);
  s.reset();
  return value;
}

SqliteDatabase::SqliteDatabase(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open database " + path + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  exec("PRAGMA foreign_keys=ON");
  checkpointer_ = WalCheckpointer::start(db_, path);
}

SqliteDatabase::~SqliteDatabase() {
  checkpointer_.reset();  // before the connection: the last one to close copies the rest of the log
  cache_.clear();
  sqlite3_close(db_);
}

Statement& SqliteDatabase::prepare(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    it->second->reset();  // a previous use may have stopped before the last row
    return *it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail(db_, "prepare " + sql);
  auto [inserted, _] = cache_.emplace(sql, std::make_unique<SqliteStatement>(db_, stmt));
  return *inserted->second;
}

void SqliteDatabase::exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("sql: " + message);
  }
}

int64_t SqliteDatabase::lastInsertId() { return sqlite3_last_insert_rowid(db_); }
int SqliteDatabase::changes() { return sqlite3_changes(db_); }

Transaction::Transaction(Database& db) : db_(db) {
  db_.beginTransaction();
  db_.inTransaction_ = true;
}

Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.rollbackTransaction();
    } catch (...) {
    }
  }
  db_.inTransaction_ = false;
}

void Transaction::commit() {
  if (done_) throw std::logic_error("transaction committed twice");
  db_.commitTransaction();
  done_ = true;
}

void checkDatabaseFile(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_CANTOPEN) {
    sqlite3_close(db);
    return;  // no database yet: one is created
  }
  std::string problem;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(5)", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const char* line = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      std::string text = line ? line : "";
      if (text != "ok") problem += (problem.empty() ? "" : "; ") + text;
    }
    if (rc != SQLITE_DONE && problem.empty()) problem = sqlite3_errmsg(db);
  } else {
    problem = sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (!problem.empty()) {
    throw std::runtime_error("the database " + path + " is damaged (" + problem +
                             "); the service does not start on it. Restore it from a backup, or move it aside "
                             "(with its -wal and -shm files) to start with an empty one");
  }
}

}  // namespace corvina
