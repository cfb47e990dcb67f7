/*
 * Enforces the connection limits of an evhttp server by following each connection it creates.
 * evhttp asks onNewConnection for a bufferevent, which is counted at once and queued in fresh_.
 * The adopt event then runs onAdopt, which finds the evhttp_connection behind each queued buffer
 * and either tracks it as a Conn or refuses it when its address is over its cap. A tracked Conn
 * watches its input buffer, feeds every new byte to its RequestFramer, and moves its single timer
 * between the head, body and drain deadlines as the framer's phase changes. Closing goes through
 * onClosed, which releases the Conn, runs the owner's close function and may re-enable a paused
 * listener; open_, perAddress_ and conns_ are the state these paths share.
 */
#include "http/connection_guard.hpp"

#include <event2/buffer.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace corvina {

namespace {

// Each log key gets at most one line per 10 seconds; repeats in between are only counted.
constexpr auto kLogInterval = std::chrono::seconds(10);
// A refused request's client gets this long to read the answer while what it still sends is
// discarded; closing at once would reset the connection and lose the answer.
constexpr int kDrainMs = 2000;

}  // namespace

struct ConnectionGuard::Conn {
  enum class Deadline { None, Head, Body, Drain };
  // counted tells whether this connection holds one unit of open_, so release gives back exactly
  // what onNewConnection took.
  ConnectionGuard* guard;
  evhttp_connection* conn;
  bufferevent* bev;
  std::string address;
  bool counted;
  RequestFramer framer;
  // Says which of the timer's uses is armed: None means the timer is not pending, and Drain means
  // the request was refused.
  Deadline deadline = Deadline::None;
  event* timer = nullptr;
  evbuffer_cb_entry* watch = nullptr;
  std::function<void()> closed;
};

ConnectionGuard::ConnectionGuard(event_base* base, evhttp* http, ConnectionLimits limits, Logger log,
                                 RefusalWriter refusal)
    : base_(base), http_(http), limits_(limits), log_(std::move(log)), refusal_(std::move(refusal)) {
  // An event with no descriptor and no flags: it fires only when event_active triggers it, after
  // evhttp has finished setting up the connection.
  adopt_ = event_new(base_, -1, 0, &ConnectionGuard::onAdopt, this);
  // Before any of the new connection's own events: its reads must pass the framer first.
  event_priority_set(adopt_, 0);
  resume_ = evtimer_new(base_, &ConnectionGuard::onResume, this);
  evhttp_set_bevcb(http_, &ConnectionGuard::onNewConnection, this);
}

ConnectionGuard::~ConnectionGuard() {
  // Close callbacks are unhooked so that connections evhttp frees later do not call into a
  // destroyed guard; the connections themselves stay open.
  for (auto& [conn, c] : conns_) {
    evhttp_connection_set_closecb(conn, nullptr, nullptr);
    if (c->watch) evbuffer_remove_cb_entry(bufferevent_get_input(c->bev), c->watch);
    if (c->timer) event_free(c->timer);
  }
  conns_.clear();
  event_free(adopt_);
  event_free(resume_);
}

void ConnectionGuard::watchListener(evconnlistener* listener) {
  listener_ = listener;
  evconnlistener_set_error_cb(listener_, &ConnectionGuard::onAcceptError);
}

bufferevent* ConnectionGuard::onNewConnection(event_base* base, void* self) {
  auto* guard = static_cast<ConnectionGuard*>(self);
  // No socket yet (-1); evhttp sets it. CLOSE_ON_FREE closes that socket when the buffer is freed.
  bufferevent* bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
  if (!bev) return nullptr;
  guard->fresh_.push_back(bev);
  ++guard->open_;
  // With the default cap of 4096, the 4096th connection disables the listener; maybeResume enables
  // it again once open_ falls to 4095.
  if (guard->open_ >= guard->limits_.maxConnections)
    guard->pause("the connection limit of " + std::to_string(guard->limits_.maxConnections) + " is reached");
  // evhttp sets the socket and its callbacks after this returns; the guard looks at it then.
  event_active(guard->adopt_, EV_READ, 0);
  return bev;
}

void ConnectionGuard::onAdopt(evutil_socket_t, short, void* self) {
  auto* guard = static_cast<ConnectionGuard*>(self);
  auto fresh = std::move(guard->fresh_);
  // A moved-from vector's contents are unspecified, so it is cleared to start the next batch
  // empty.
  guard->fresh_.clear();
  for (bufferevent* bev : fresh) {
    bufferevent_data_cb readcb = nullptr, writecb = nullptr;
    bufferevent_event_cb eventcb = nullptr;
    void* arg = nullptr;
    bufferevent_getcb(bev, &readcb, &writecb, &eventcb, &arg);
    // evhttp hands its connection to the callbacks of the buffer it was given.
    auto* conn = static_cast<evhttp_connection*>(arg);
    // The callback argument is trusted only if it is a connection that owns this very buffer;
    // otherwise the count taken in onNewConnection is returned.
    if (!conn || evhttp_connection_get_bufferevent(conn) != bev) {
      --guard->open_;
      guard->throttledLog("untracked", "a new connection could not be followed; it is served without limits");
      continue;
    }
    // onClose may have tracked this connection, uncounted, before adoption ran; it now takes over
    // the count from onNewConnection.
    if (auto known = guard->conns_.find(conn); known != guard->conns_.end()) {
      known->second->counted = true;
      continue;
    }
    guard->track(conn, true, true);
  }
  guard->maybeResume();
}

ConnectionGuard::Conn* ConnectionGuard::track(evhttp_connection* conn, bool counted, bool mayRefuse) {
  char* peer = nullptr;
  ev_uint16_t port = 0;
  evhttp_connection_get_peer(conn, &peer, &port);
  std::string address = peer ? peer : "";
  size_t& fromAddress = perAddress_[address];
  if (mayRefuse && fromAddress >= limits_.maxPerAddress) {
    if (fromAddress == 0) perAddress_.erase(address);
    throttledLog("address " + address, "connections from " + address + " are over the limit of " +
                                           std::to_string(limits_.maxPerAddress) + " per address; new ones are closed");
    // Nothing of a request has been read yet, so the writer gets an empty head.
    std::string answer = refusal_({503, "连接过多，请稍后再试"}, RequestHead{});
    ::send(bufferevent_getfd(evhttp_connection_get_bufferevent(conn)), answer.data(), answer.size(),
           MSG_NOSIGNAL | MSG_DONTWAIT);
    // Only connections that came through onNewConnection were counted in open_.
    if (counted) --open_;
    evhttp_connection_free(conn);
    return nullptr;
  }
  ++fromAddress;
  auto owned = std::make_unique<Conn>(Conn{this,
                                           conn,
                                           evhttp_connection_get_bufferevent(conn),
                                           address,
                                           counted,
                                           RequestFramer(limits_.maxHeadBytes, limits_.maxBodyBytes),
                                           Conn::Deadline::None,
                                           nullptr,
                                           nullptr,
                                           {}});
  Conn* c = owned.get();
  conns_.emplace(conn, std::move(owned));
  // The timer's argument is the Conn itself, so onDeadline knows which connection ran out of time.
  c->timer = evtimer_new(base_, &ConnectionGuard::onDeadline, c);
  evhttp_connection_set_closecb(conn, &ConnectionGuard::onClosed, this);
  evbuffer* in = bufferevent_get_input(c->bev);
  c->watch = evbuffer_add_cb(in, &ConnectionGuard::onInput, c);
  // A new connection owes its first request head from the moment it opens.
  armDeadline(c, limits_.headerTimeoutMs);
  c->deadline = Conn::Deadline::Head;
  // The watch sees only bytes added after it exists, so bytes already buffered are copied (not
  // removed) and framed here.
  if (size_t waiting = evbuffer_get_length(in); waiting > 0) {
    std::string bytes(waiting, '\0');
    evbuffer_copyout(in, bytes.data(), waiting);
    input(c, bytes);
  }
  return c;
}

void ConnectionGuard::onClose(evhttp_connection* conn, std::function<void()> onClose) {
  auto it = conns_.find(conn);
  // A connection that has not been adopted yet is tracked without a count and is never refused,
  // since its caller is already using it.
  Conn* c = it != conns_.end() ? it->second.get() : track(conn, false, false);
  if (c) c->closed = std::move(onClose);
}

std::string ConnectionGuard::address(evhttp_connection* conn) {
  if (auto it = conns_.find(conn); it != conns_.end()) return it->second->address;
  char* peer = nullptr;
  ev_uint16_t port = 0;
  evhttp_connection_get_peer(conn, &peer, &port);
  return peer ? peer : "";
}

void ConnectionGuard::onClosed(evhttp_connection* conn, void* self) {
  auto* guard = static_cast<ConnectionGuard*>(self);
  auto it = guard->conns_.find(conn);
  if (it == guard->conns_.end()) return;
  Conn* c = it->second.get();
  // Taken out first because release deletes c. It runs afterwards, when the connection is no
  // longer in conns_.
  auto closed = std::move(c->closed);
  guard->release(c);  // deletes c
  if (closed) closed();
  guard->maybeResume();
}

void ConnectionGuard::release(Conn* c) {
  if (c->watch) evbuffer_remove_cb_entry(bufferevent_get_input(c->bev), c->watch);
  if (c->timer) event_free(c->timer);
  // The address entry is removed when its count reaches zero, so perAddress_ holds only addresses
  // with open connections.
  if (auto n = perAddress_.find(c->address); n != perAddress_.end() && --n->second == 0) perAddress_.erase(n);
  if (c->counted) --open_;
  conns_.erase(c->conn);
}

void ConnectionGuard::onInput(evbuffer* buffer, const evbuffer_cb_info* info, void* arg) {
  auto* c = static_cast<Conn*>(arg);
  if (c->deadline == Conn::Deadline::Drain) {
    // A refused request: what the client still sends is read and thrown away.
    if (info->n_added > 0) evbuffer_drain(buffer, evbuffer_get_length(buffer));
    return;
  }
  // The callback also fires when bytes are drained; those reports have nothing new to frame.
  if (info->n_added == 0) return;
  size_t length = evbuffer_get_length(buffer);
  if (info->n_added > length) return;
  evbuffer_ptr start;
  // Only the newly added tail is framed. Example: 100 bytes were waiting and 40 arrive, so length
  // is 140 and framing starts at offset 100.
  if (evbuffer_ptr_set(buffer, &start, length - info->n_added, EVBUFFER_PTR_SET) != 0) return;
  // The first peek has no vector, so it only counts the extents that the second peek then fills.
  int count = evbuffer_peek(buffer, static_cast<ev_ssize_t>(info->n_added), &start, nullptr, 0);
  if (count <= 0) return;
  std::vector<evbuffer_iovec> parts(static_cast<size_t>(count));
  evbuffer_peek(buffer, static_cast<ev_ssize_t>(info->n_added), &start, parts.data(), count);
  size_t left = info->n_added;
  for (const auto& part : parts) {
    size_t take = std::min(left, part.iov_len);
    c->guard->input(c, std::string_view(static_cast<const char*>(part.iov_base), take));
    left -= take;
    // After a refusal the buffer is drained, so the rest of these bytes must not reach the framer.
    if (left == 0 || c->deadline == Conn::Deadline::Drain) break;
  }
}

void ConnectionGuard::input(Conn* c, std::string_view bytes) {
  if (auto refusal = c->framer.feed(bytes)) {
    refuse(c, *refusal);
    return;
  }
  switch (c->framer.phase()) {
    case RequestFramer::Phase::Waiting:
      // The request is whole; evhttp's idle time-out covers the time until the next one.
      if (c->deadline != Conn::Deadline::None) event_del(c->timer);
      c->deadline = Conn::Deadline::None;
      break;
    case RequestFramer::Phase::Head:
      // A deadline is armed only when its phase begins, so a client that trickles bytes cannot
      // push it back.
      if (c->deadline != Conn::Deadline::Head) armDeadline(c, limits_.headerTimeoutMs);
      c->deadline = Conn::Deadline::Head;
      break;
    case RequestFramer::Phase::Body:
      if (c->deadline != Conn::Deadline::Body) armDeadline(c, limits_.bodyTimeoutMs);
      c->deadline = Conn::Deadline::Body;
      break;
  }
}

void ConnectionGuard::armDeadline(Conn* c, int ms) {
  // Milliseconds split into seconds and microseconds: 2500 becomes {2, 500000}. Adding a timer
  // that is already pending reschedules it.
  timeval delay{ms / 1000, (ms % 1000) * 1000};
  evtimer_add(c->timer, &delay);
}

void ConnectionGuard::refuse(Conn* c, const FramingRefusal& refusal) {
  throttledLog("refusal",
               "refused a request before reading it: " + std::to_string(refusal.status) + " " + refusal.message);
  evbuffer* in = bufferevent_get_input(c->bev);
  // Set before draining, so onInput discards from now on and its framing loop stops.
  c->deadline = Conn::Deadline::Drain;
  evbuffer_drain(in, evbuffer_get_length(in));  // evhttp never sees the refused request
  evutil_socket_t fd = bufferevent_getfd(c->bev);
  // Only when no earlier answer is still on its way, or the two would interleave.
  if (evbuffer_get_length(bufferevent_get_output(c->bev)) == 0) {
    std::string answer = refusal_(refusal, c->framer.head());
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  ::shutdown(fd, SHUT_WR);
  armDeadline(c, kDrainMs);
}

void ConnectionGuard::onDeadline(evutil_socket_t, short, void* arg) {
  auto* c = static_cast<Conn*>(arg);
  ConnectionGuard* guard = c->guard;
  // A Drain deadline ends the connection without a log line; refuse has already logged it.
  if (c->deadline == Conn::Deadline::Head || c->deadline == Conn::Deadline::Body) {
    const bool head = c->deadline == Conn::Deadline::Head;
    guard->throttledLog(head ? "head deadline" : "body deadline",
                        std::string("closed a connection from ") + c->address + ": its request " +
                            (head ? "head" : "body") + " did not arrive within " +
                            std::to_string(head ? guard->limits_.headerTimeoutMs : guard->limits_.bodyTimeoutMs) +
                            " ms");
  }
  evhttp_connection_free(c->conn);  // the close callback releases c
}

void ConnectionGuard::pause(const std::string& reason) {
  // With no listener there is nothing to disable, and a listener that is already paused is not
  // logged again.
  if (!listener_ || paused_) return;
  evconnlistener_disable(listener_);
  paused_ = true;
  throttledLog("pause", "not accepting new connections: " + reason);
}

void ConnectionGuard::stopAccepting() {
  stopped_ = true;
  if (listener_) evconnlistener_disable(listener_);
}

void ConnectionGuard::maybeResume() {
  // Resuming waits while shut down, while the cap is still reached, and while the one-second
  // back-off after an accept error is pending.
  if (stopped_ || !paused_ || open_ >= limits_.maxConnections || evtimer_pending(resume_, nullptr)) return;
  evconnlistener_enable(listener_);
  paused_ = false;
}

void ConnectionGuard::onResume(evutil_socket_t, short, void* self) {
  static_cast<ConnectionGuard*>(self)->maybeResume();
}

void ConnectionGuard::onAcceptError(evconnlistener*, void* self) {
  auto* guard = static_cast<ConnectionGuard*>(self);
  int error = EVUTIL_SOCKET_ERROR();
  // Other accept errors are left to the listener; only running out of descriptors or memory pauses
  // it.
  if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return;
  // Out of descriptors: retrying at once would spin; wait a moment or until a connection closes.
  guard->pause(std::string("accept failed: ") + std::strerror(error));
  timeval wait{1, 0};
  evtimer_add(guard->resume_, &wait);
}

void ConnectionGuard::throttledLog(const std::string& key, const std::string& line) {
  auto now = std::chrono::steady_clock::now();
  auto it = lastLogged_.find(key);
  if (it != lastLogged_.end() && now - it->second.at < kLogInterval) {
    ++it->second.suppressed;
    return;
  }
  // Keys include client addresses, so the map is emptied once it holds over 1024 of them.
  if (lastLogged_.size() > 1024) lastLogged_.clear();
  // The count of lines held back since the last one is reported with this line and then reset.
  size_t suppressed = it != lastLogged_.end() ? it->second.suppressed : 0;
  lastLogged_[key] = LogNote{now, 0};
  log_(line + (suppressed ? " (and " + std::to_string(suppressed) + " more like it since the last note)" : ""));
}

}  // namespace corvina
