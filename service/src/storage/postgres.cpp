/*
 * Implements the Database interface on libpq with a bounded pool of connections. PostgresStatement
 * holds its bound values as text and runs them with PQexecParams on a connection that acquire
 * lends out and release takes back; while a transaction is open, every call uses txConn_ instead.
 * check turns failed results into exceptions and drops connections that are gone, so the next
 * acquire connects afresh. Statements are cached by their SQL text, which is first rewritten from
 * `?` placeholders to `$N`.
 */
#include "storage/postgres.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace corvina {

namespace {
constexpr Oid kInt8 = 20;  // bigint; text goes untyped and takes the type its place needs

std::string firstLine(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// SQLSTATE classes that mean the server is going away or not there: 08 (connection), 57P
// (shut down, restarting).
bool unavailableState(const char* state) {
  if (!state) return false;
  std::string s = state;
  // rfind at position 0 tests for a prefix: "08006" and "57P01" match, "23505" does not.
  return s.rfind("08", 0) == 0 || s.rfind("57P", 0) == 0;
}
}  // namespace

// Walks the text once and copies quoted spans unchanged; a bare `?` takes the next counter value
// and `?N` keeps its own digits without touching the counter. Example: "a = ? AND b = '?' AND c =
// ?3" becomes "a = $1 AND b = '?' AND c = $3".
std::string dollarPlaceholders(const std::string& sql) {
  std::string out;
  out.reserve(sql.size() + 8);
  int next = 0;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote) {
      out += c;
      // A doubled quote closes the span and at once reopens it, so 'it''s' stays one quoted text.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      continue;
    }
    if (c != '?') {
      out += c;
      continue;
    }
    size_t j = i + 1;
    while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
    if (j > i + 1) {
      out += '$';
      out.append(sql, i + 1, j - i - 1);
      i = j - 1;
    } else {
      out += '$' + std::to_string(++next);
    }
  }
  return out;
}

class PostgresStatement final : public Statement {
public:
  PostgresStatement(PostgresDatabase& db, std::string sql) : db_(db), sql_(std::move(sql)) {}
  ~PostgresStatement() override { clear(); }

  // Integers go as decimal text typed int8; strings keep type 0 so the server infers their type
  // from where they stand.
  Statement& bind(int index, int64_t value) override { return set(index, std::to_string(value), kInt8); }
  Statement& bind(int index, const std::string& value) override {
    // libpq passes text as C strings: a NUL inside would cut it short without a word.
    if (value.find('\0') != std::string::npos) throw std::invalid_argument("text with a NUL character");
    return set(index, value, 0);
  }
  Statement& bindNull(int index) override {
    grow(index);
    // A NULL also gets type 0, leaving its type to the server.
    isNull_[index - 1] = true;
    types_[index - 1] = 0;
    return *this;
  }
  void reset() override {
    clear();
    values_.clear();
    isNull_.clear();
    types_.clear();
  }
  // The first step executes and keeps the whole result, and later steps walk its rows. After the
  // last row, reset frees the result and the bound values, so running the statement again needs
  // fresh binds.
  bool step() override {
    if (!result_) {
      execute();
      row_ = -1;
    }
    if (++row_ < PQntuples(result_)) return true;
    reset();
    return false;
  }
  int64_t integer(int column) const override {
    if (PQgetisnull(result_, row_, column)) return 0;
    const char* value = PQgetvalue(result_, row_, column);
    // Booleans arrive in text form as "t" or "f"; anything else parses as a base-10 integer.
    if (value[0] == 't' && value[1] == 0) return 1;
    if (value[0] == 'f' && value[1] == 0) return 0;
    return std::strtoll(value, nullptr, 10);
  }
  std::string text(int column) const override {
    // libpq gives an empty string of length 0 for a NULL, so a NULL reads as "".
    return std::string(PQgetvalue(result_, row_, column), static_cast<size_t>(PQgetlength(result_, row_, column)));
  }
  bool isNull(int column) const override { return PQgetisnull(result_, row_, column) != 0; }

private:
  void grow(int index) {
    // Indices are 1-based like the placeholders; binding 3 first leaves slots 1 and 2 NULL until
    // they are bound.
    if (index < 1) throw std::out_of_range("parameter index " + std::to_string(index));
    if (static_cast<size_t>(index) > values_.size()) {
      values_.resize(static_cast<size_t>(index));
      isNull_.resize(static_cast<size_t>(index), true);
      types_.resize(static_cast<size_t>(index), 0);
    }
  }
  Statement& set(int index, std::string value, Oid type) {
    grow(index);
    values_[index - 1] = std::move(value);
    isNull_[index - 1] = false;
    types_[index - 1] = type;
    return *this;
  }
  void clear() {
    if (result_) PQclear(result_);
    result_ = nullptr;
    row_ = -1;
  }
  void execute() {
    std::vector<const char*> values(values_.size());
    // A null pointer is how PQexecParams receives a NULL parameter; the c_str pointers stay valid
    // because values_ is not changed before the call returns.
    for (size_t i = 0; i < values_.size(); ++i) values[i] = isNull_[i] ? nullptr : values_[i].c_str();
    pg_conn* conn = db_.acquire();
    PGresult* result = PQexecParams(conn, sql_.c_str(), static_cast<int>(values.size()), types_.data(), values.data(),
                                    nullptr, nullptr, 0);
    try {
      // The connection is handed back whether or not the statement fails; if check already dropped
      // it, release finds it missing from connections_ and does nothing.
      result_ = db_.check(conn, result, "statement");
    } catch (...) {
      db_.release(conn);
      throw;
    }
    db_.release(conn);
    const char* tuples = PQcmdTuples(result_);
    // PQcmdTuples is empty for commands without a row count, which keeps the previous count.
    if (tuples && *tuples) db_.changes_ = std::atoi(tuples);
  }

  PostgresDatabase& db_;
  std::string sql_;
  std::vector<std::string> values_;
  std::vector<bool> isNull_;
  std::vector<Oid> types_;
  PGresult* result_ = nullptr;
  int row_ = -1;
};

// A pool size below 1 is raised to 1, so the start-up connection below can always be made.
PostgresDatabase::PostgresDatabase(std::string url, int poolSize)
    : url_(std::move(url)), poolSize_(static_cast<size_t>(std::max(1, poolSize))) {
  // One connection at once: a wrong address or a missing database is said at start-up.
  release(acquire());
}

PostgresDatabase::~PostgresDatabase() {
  cache_.clear();
  for (auto* conn : connections_) PQfinish(conn);
}

pg_conn* PostgresDatabase::connect() {
  // The address may set its own connect_timeout: it comes after ours and wins.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"5", "corvina-service", url_.c_str(), nullptr};
  // The final 1 makes libpq expand the dbname value as a connection string or URI.
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (!conn) throw StorageUnavailable("out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message names host and port, never the password.
    std::string message = firstLine(PQerrorMessage(conn));
    PQfinish(conn);
    throw StorageUnavailable("cannot connect to PostgreSQL: " + message);
  }
  return conn;
}

pg_conn* PostgresDatabase::acquire() {
  if (inTransaction_) {
    // A transaction whose connection broke is over: nothing more of it runs elsewhere.
    if (!txConn_) throw StorageUnavailable("the transaction's connection was lost");
    return txConn_;
  }
  // Idle connections are reused newest first; a dead one is closed and the next one is tried.
  while (!idle_.empty()) {
    PGconn* conn = idle_.back();
    idle_.pop_back();
    // Reads what the server sent meanwhile without waiting: a server that restarted said goodbye
    // and closed, and this connection is then known dead before a call is spent on it.
    if (PQconsumeInput(conn) == 1 && PQstatus(conn) == CONNECTION_OK) return conn;
    drop(conn);
  }
  // When every pooled connection is lent out, this throws logic_error, not StorageUnavailable.
  if (connections_.size() >= poolSize_) throw std::logic_error("all database connections are in use");
  PGconn* conn = connect();
  connections_.push_back(conn);
  return conn;
}

void PostgresDatabase::release(pg_conn* conn) {
  // The transaction keeps its connection; commit and rollback clear txConn_ before handing it
  // back.
  if (conn == txConn_) return;
  if (std::find(connections_.begin(), connections_.end(), conn) == connections_.end()) return;  // dropped
  // A broken connection, or one still inside a transaction, is closed instead of pooled, so no
  // idle connection carries an open transaction.
  if (PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE) {
    drop(conn);
    return;
  }
  idle_.push_back(conn);
}

void PostgresDatabase::drop(pg_conn* conn) {
  // Clearing txConn_ makes the rest of the transaction fail in acquire and commit, and makes
  // rollback do nothing.
  if (conn == txConn_) txConn_ = nullptr;
  connections_.erase(std::remove(connections_.begin(), connections_.end(), conn), connections_.end());
  idle_.erase(std::remove(idle_.begin(), idle_.end(), conn), idle_.end());
  PQfinish(conn);
}

pg_result* PostgresDatabase::check(pg_conn* conn, pg_result* result, const std::string& what) {
  // A null result counts as a fatal error and takes its message from the connection.
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  std::string message = firstLine(result ? PQresultErrorMessage(result) : PQerrorMessage(conn));
  bool gone =
      PQstatus(conn) != CONNECTION_OK || (result && unavailableState(PQresultErrorField(result, PG_DIAG_SQLSTATE)));
  if (result) PQclear(result);
  if (gone) {
    // The server went away: the others idle on the same server are as dead; connect afresh.
    for (auto* other : std::vector<pg_conn*>(idle_)) drop(other);
    drop(conn);
    throw StorageUnavailable(what + ": " + message);
  }
  throw std::runtime_error(what + ": " + message);
}

Statement& PostgresDatabase::prepare(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    it->second->reset();
    return *it->second;
  }
  auto [inserted, _] = cache_.emplace(sql, std::make_unique<PostgresStatement>(*this, dollarPlaceholders(sql)));
  return *inserted->second;
}

void PostgresDatabase::exec(const std::string& sql) {
  PGconn* conn = acquire();
  PGresult* result = PQexec(conn, sql.c_str());
  try {
    PQclear(check(conn, result, "sql"));
  } catch (...) {
    release(conn);
    throw;
  }
  release(conn);
}

void PostgresDatabase::beginTransaction() {
  PGconn* conn = acquire();
  txConn_ = conn;
  try {
    // txConn_ is set first so that a dropped connection clears it through drop; the catch then
    // clears it itself before release, which otherwise keeps the transaction's connection out of
    // the pool.
    PQclear(check(conn, PQexec(conn, "BEGIN"), "begin"));
  } catch (...) {
    if (txConn_) {
      txConn_ = nullptr;
      release(conn);
    }
    throw;
  }
}

void PostgresDatabase::commitTransaction() {
  PGconn* conn = txConn_;
  if (!conn) throw StorageUnavailable("commit: the connection was lost");
  PGresult* result = PQexec(conn, "COMMIT");
  // Status is read now because check may finish the connection, after which conn must not be
  // touched.
  bool connected = PQstatus(conn) == CONNECTION_OK;
  try {
    PQclear(check(conn, result, "commit"));
  } catch (...) {
    // release then pools the connection only if its transaction status is back to idle, else
    // closes it.
    if (connected && txConn_) {
      txConn_ = nullptr;
      release(conn);
    }
    throw;
  }
  txConn_ = nullptr;
  release(conn);
}

void PostgresDatabase::rollbackTransaction() {
  PGconn* conn = txConn_;
  if (!conn) return;  // lost with its connection: the server rolled it back
  txConn_ = nullptr;
  PGresult* result = PQexec(conn, "ROLLBACK");
  // The ROLLBACK result is ignored; release closes the connection if it is broken or not idle.
  if (result) PQclear(result);
  release(conn);
}

int64_t PostgresDatabase::lastInsertId() {
  // lastval reports the last sequence value drawn in the session of the connection this runs on,
  // which inside a transaction is txConn_.
  auto& s = prepare("SELECT lastval()");
  if (!s.step()) return 0;
  int64_t id = s.integer(0);
  s.reset();
  return id;
}

}  // namespace corvina
