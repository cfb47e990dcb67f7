#pragma once
// The storage engines behind one small interface: SQLite (one connection, the default) and
// PostgreSQL through libpq (a small pool). Prepared statements with bound parameters only; SQL
// is written with `?` (or `?N`) placeholders and PostgreSQL's statements get `$N` in their place.
// Every write goes through a Transaction; a Database has at most one open at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <stdexcept>

struct sqlite3;

namespace corvina {

class WalCheckpointer;

enum class Engine { Sqlite, Postgresql };

// The database cannot be reached (PostgreSQL restarting, the network gone): the API answers
// the call that met it with the 503 envelope; its transaction was rolled back by the server, and
// the pool connects again on a later call.
class StorageUnavailable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class Statement {
public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  virtual ~Statement() = default;

  virtual Statement& bind(int index, int64_t value) = 0;
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  virtual Statement& bind(int index, const std::string& value) = 0;
  Statement& bind(int index, const char* value) { return bind(index, std::string(value)); }
  Statement& bind(int index, const std::optional<int64_t>& value) {
    return value ? bind(index, *value) : bindNull(index);
  }
  virtual Statement& bindNull(int index) = 0;
  template <typename... Args>
  Statement& bindAll(const Args&... args) {
    int index = 1;
    (bind(index++, args), ...);
    return *this;
  }

  // Forgets the rows and the bound values.
  virtual void reset() = 0;
  // Steps once; true while a row is available.
  virtual bool step() = 0;
  // Runs to completion (for statements without rows).
  void run() {
    while (step()) {
    }
  }

  // A column of the current row; NULL reads as 0 or "", a truth value as 1 or 0.
  virtual int64_t integer(int column) const = 0;
  virtual std::string text(int column) const = 0;
  virtual bool isNull(int column) const = 0;
};

class Transaction;

// Runs SQLite's quick check on an existing database file before the service uses it; throws with
// a message that says what is wrong and what to do when the file is damaged. A missing file passes.
void checkDatabaseFile(const std::string& path);

// True for a PostgreSQL connection address (postgresql://... or postgres://...).
bool isPostgresqlUrl(const std::string& location);

struct DatabaseSettings {
  int poolSize = 4;  // PostgreSQL connections at most
};

class Database {
public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  virtual ~Database() = default;

  // A PostgreSQL address opens a pool on that database; anything else is an SQLite file.
  static std::unique_ptr<Database> open(const std::string& location, const DatabaseSettings& settings = {});

  virtual Engine engine() const = 0;

  // Opens the one transaction of this database. Throws std::logic_error while another is open,
  // so transactions never nest: a writing function takes the caller's Transaction instead of
  // opening its own. Statements prepared while it is open run inside it.
  Transaction begin();

  // Statements are prepared once and reused; the cache is keyed by the SQL text.
  virtual Statement& prepare(const std::string& sql) = 0;
  // A single value read by `sql` (e.g. a pragma or a count).
  int64_t integer(const std::string& sql);

protected:
  friend class Transaction;
  // Runs statements without parameters or rows (schema scripts, pragmas).
  virtual void exec(const std::string& sql) = 0;
  virtual void beginTransaction() = 0;
  virtual void commitTransaction() = 0;
  virtual void rollbackTransaction() = 0;
  virtual int64_t lastInsertId() = 0;
  virtual int changes() = 0;

  bool inTransaction_ = false;
};

// One SQLite connection (WAL). The log is copied back into the database file by a thread of its
// own (WalCheckpointer), not inside the commit that fills it, so that no commit waits for a disk
// sync.
class SqliteDatabase final : public Database {
public:
  explicit SqliteDatabase(const std::string& path);
  ~SqliteDatabase() override;

  Engine engine() const override { return Engine::Sqlite; }
  Statement& prepare(const std::string& sql) override;

protected:
  void exec(const std::string& sql) override;
  void beginTransaction() override { exec("BEGIN IMMEDIATE"); }
  void commitTransaction() override { exec("COMMIT"); }
  void rollbackTransaction() override { exec("ROLLBACK"); }
  int64_t lastInsertId() override;
  int changes() override;

private:
  sqlite3* db_ = nullptr;
  std::map<std::string, std::unique_ptr<Statement>> cache_;
  std::unique_ptr<WalCheckpointer> checkpointer_;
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
  // The key of the row the last INSERT of this transaction added.
  int64_t lastInsertId() { return db_.lastInsertId(); }
  // Rows the last statement changed.
  int changes() { return db_.changes(); }
  Engine engine() const { return db_.engine(); }
  void commit();

private:
  friend class Database;
  explicit Transaction(Database& db);

  Database& db_;
  bool done_ = false;
};

}  // namespace corvina
