#include "storage/database.hpp"

#include <sqlite3.h>

#include <stdexcept>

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
}

SqliteDatabase::~SqliteDatabase() {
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
