#pragma once
// PostgreSQL through libpq: a small pool of connections to one database. Statements run with
// PQexecParams (typed, bound parameters; no server-side state, so any connection of the pool can
// run any statement and a reconnect loses nothing). A transaction keeps its connection until it
// ends; outside one, each statement borrows an idle connection for its round trip. A connection
// that breaks fails its call with StorageUnavailable (the 503 envelope) and the pool connects
// again at the next call.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/database.hpp"

struct pg_conn;
struct pg_result;

namespace corvina {

class PostgresStatement;

class PostgresDatabase final : public Database {
public:
  PostgresDatabase(std::string url, int poolSize);
  ~PostgresDatabase() override;

  Engine engine() const override { return Engine::Postgresql; }
  Statement& prepare(const std::string& sql) override;
  // Connections open now (for tests and the log).
  size_t openConnections() const { return connections_.size(); }

protected:
  void exec(const std::string& sql) override;
  void beginTransaction() override;
  void commitTransaction() override;
  void rollbackTransaction() override;
  int64_t lastInsertId() override;
  int changes() override { return changes_; }

private:
  friend class PostgresStatement;
  pg_conn* acquire();
  void release(pg_conn* conn);
  pg_conn* connect();
  // Checks a result: returns it when it succeeded, else frees it and throws (StorageUnavailable
  // when the connection is gone, dropping it and its idle siblings).
  pg_result* check(pg_conn* conn, pg_result* result, const std::string& what);
  void drop(pg_conn* conn);

  std::string url_;
  size_t poolSize_;
  std::vector<pg_conn*> connections_;  // all open ones
  std::vector<pg_conn*> idle_;
  pg_conn* txConn_ = nullptr;
  int changes_ = 0;
  std::map<std::string, std::unique_ptr<Statement>> cache_;
};

// `?` placeholders as `$1, $2, ...` (`?N` as `$N`), outside quoted text.
std::string dollarPlaceholders(const std::string& sql);

}  // namespace corvina
