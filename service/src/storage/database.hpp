#pragma once
// Thin RAII over SQLite: one connection, prepared statements with bound parameters only.
// Every write goes through a Transaction; a connection has at most one open at a time.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace corvina {

class Statement {
public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, const std::string& value);
  Statement& bind(int index, const char* value) { return bind(index, std::string(value)); }
  Statement& bind(int index, const std::optional<int64_t>& value) {
    return value ? bind(index, *value) : bindNull(index);
  }
  Statement& bindNull(int index);
  template <typename... Args>
  Statement& bindAll(const Args&... args) {
    int index = 1;
    (bind(index++, args), ...);
    return *this;
  }

  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // Steps once; true while a row is available.
  bool step();
  // Runs to completion (for statements without rows).
  void run();

  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const;
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Transaction;

// Runs SQLite's quick check on an existing database file before the service uses it; throws with
// a message that says what is wrong and what to do when the file is damaged. A missing file passes.
void checkDatabaseFile(const std::string& path);

class Database {
public:
  explicit Database(const std::string& path);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens the one transaction of this connection (BEGIN IMMEDIATE). Throws std::logic_error while
  // another is open, so transactions never nest: a writing function takes the caller's
  // Transaction instead of opening its own.
  Transaction begin();

  // Statements are prepared once and reused; the cache is keyed by the SQL text.
  Statement& prepare(const std::string& sql);
  // A single value read by `sql` (e.g. a pragma or a count).
  int64_t integer(const std::string& sql);

private:
  friend class Transaction;
  void exec(const std::string& sql);

  sqlite3* db_ = nullptr;
  std::map<std::string, std::unique_ptr<Statement>> cache_;
  bool inTransaction_ = false;
};

// Rolled back when it goes out of scope without commit(). Neither copied nor moved: it lives in
// the scope that began it and is handed down by reference.
class Transaction {
public:
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Statement& prepare(const std::string& sql) { return db_.prepare(sql); }
  // Runs statements without parameters or rows (schema scripts, pragmas).
  void exec(const std::string& sql) { db_.exec(sql); }
  int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_.db_); }
  int changes() const { return sqlite3_changes(db_.db_); }
  void commit();

private:
  friend class Database;
  explicit Transaction(Database& db);

  Database& db_;
  bool done_ = false;
};

}  // namespace corvina
