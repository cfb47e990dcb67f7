#pragma once
// Keeps the HTTP server's connections within bounds: a total cap kept below the descriptor limit
// (the listener stops accepting at the cap and resumes when a connection closes, instead of
// spinning on accept errors), a cap per client address, deadlines of their own for a request's
// head and for its body (an idle time-out that restarts on every byte does not stop a client
// sending one byte a second), and refusals of ambiguous framing before evhttp reads a body.
// Such conditions are logged at most once per interval.
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/listener.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/web.hpp"

namespace corvina {

struct ConnectionLimits {
  size_t maxConnections = 4096;
  size_t maxPerAddress = 256;
  int headerTimeoutMs = 10000;
  int bodyTimeoutMs = 30000;
  size_t maxHeadBytes = 60 * 1024;
  size_t maxBodyBytes = 1024 * 1024;
};

class ConnectionGuard {
public:
  using Logger = std::function<void(const std::string&)>;
  // Builds the raw answer (status line, headers, envelope) for a refusal made before evhttp has
  // a request; `head` is what was read of the request so far.
  using RefusalWriter = std::function<std::string(const FramingRefusal&, const RequestHead& head)>;

  ConnectionGuard(event_base* base, evhttp* http, ConnectionLimits limits, Logger log, RefusalWriter refusal);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  void watchListener(evconnlistener* listener);
  // For shutdown: no new connections from now on.
  void stopAccepting();
  // Runs `onClose` once when the connection closes (not when the guard itself closes it after
  // `forget`); an empty function removes it.
  void onClose(evhttp_connection* conn, std::function<void()> onClose);
  // The client address of a connection ("" when unknown).
  std::string address(evhttp_connection* conn);
  size_t open() const { return open_; }
  const ConnectionLimits& limits() const { return limits_; }

private:
  struct Conn;
  static bufferevent* onNewConnection(event_base* base, void* self);
  static void onAdopt(evutil_socket_t, short, void* self);
  static void onClosed(evhttp_connection* conn, void* self);
  static void onInput(evbuffer* buffer, const evbuffer_cb_info* info, void* conn);
  static void onDeadline(evutil_socket_t, short, void* conn);
  static void onResume(evutil_socket_t, short, void* self);
  static void onAcceptError(evconnlistener* listener, void* self);

  Conn* track(evhttp_connection* conn, bool counted, bool mayRefuse);
  void release(Conn* conn);
  void input(Conn* conn, std::string_view bytes);
  void armDeadline(Conn* conn, int ms);
  void refuse(Conn* conn, const FramingRefusal& refusal);
  void pause(const std::string& reason);
  void maybeResume();
  void throttledLog(const std::string& key, const std::string& line);

  event_base* base_;
  evhttp* http_;
  ConnectionLimits limits_;
  Logger log_;
  RefusalWriter refusal_;
  evconnlistener* listener_ = nullptr;
  bool paused_ = false;
  bool stopped_ = false;
  size_t open_ = 0;  // connections made since accept, counted until they close
  std::vector<bufferevent*> fresh_;
  std::unordered_map<evhttp_connection*, std::unique_ptr<Conn>> conns_;
  std::unordered_map<std::string, size_t> perAddress_;
  event* adopt_;
  event* resume_;
  struct LogNote {
    std::chrono::steady_clock::time_point at;
    size_t suppressed = 0;
  };
  std::unordered_map<std::string, LogNote> lastLogged_;
};

}  // namespace corvina
