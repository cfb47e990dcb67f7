/*
 * Runs the service's HTTP side on one libevent loop. listen() builds the evhttp server, the
 * connection guard and the allowed CORS origins, then binds or adopts a socket. Each request goes
 * through onRequest and handle: the Host and target authority are checked first. Then come CORS
 * preflight and the test clock, and finally dispatch by path to the API router, reply streams,
 * payment pages, downloads or static files. Answers that arrive after handle() returns are tracked
 * in pendingCalls_, together with a guard close hook that clears the request once its client
 * leaves. The destructor detaches those calls, stops the streams and frees evhttp before the
 * guard.
 */
#include "http/server.hpp"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/keyvalq_struct.h>
#include <event2/listener.h>
#include <event2/util.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <variant>

#include "http/reply_output.hpp"
#include "text/crypto.hpp"
#include "text/json_text.hpp"

namespace corvina {

namespace {

// handle() strips this prefix, so the router and stream checks see paths such as
// "/chatapi/stream"; the bare prefix without a trailing slash is not an API path.
constexpr const char* kApiBase = "/api/tessera";

// An absent header and an empty one both come back as "", so callers cannot tell them apart.
std::string header(evhttp_request* req, const char* name) {
  const char* value = evhttp_find_header(evhttp_request_get_input_headers(req), name);
  return value ? value : "";
}

// Splits at '&', then each piece at its first '='. Both halves are percent-decoded, and a piece
// without '=' gets an empty value. For example, "a=1&&b&a=2" yields a="1" and b="": the empty
// piece is skipped and the second "a" is ignored.
QueryMap parseQuery(const char* raw) {
  QueryMap query;
  if (!raw) return query;
  std::string_view text(raw);
  size_t start = 0;
  // Using <= rather than < means the piece after the last '&' is still read; at start == size it
  // is empty, and start then passes the end.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    auto pair = text.substr(start, end - start);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      std::string key = percentDecode(pair.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1), true);
      // emplace leaves an existing key untouched, so the first occurrence wins.
      query.emplace(std::move(key), std::move(value));  // the first occurrence wins
    }
    start = end + 1;
  }
  return query;
}

// Connections the kernel completes and queues while the loop is busy elsewhere. libevent's own
// socket listens with a queue of 128: a burst of readers (a thousand reply streams opened at
// once, or a balancer passing them on) overflows it, and a connect whose handshake is dropped is
// tried again only after a second. The kernel caps the queue at net.core.somaxconn.
constexpr int kListenQueue = SOMAXCONN;

// A listening socket on the first address `host` names, made as libevent makes its own (keep-alive,
// the address reusable at once after a restart) but with a longer queue; -1 on failure.
int listeningSocket(const std::string& host, int port) {
  evutil_addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The address is passive for binding, and address families the host has no interface for are
  // left out; only the first result is used below.
  hints.ai_flags = EVUTIL_AI_PASSIVE | EVUTIL_AI_ADDRCONFIG;
  evutil_addrinfo* found = nullptr;
  if (evutil_getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return -1;
  // Frees the address list on every return path, including the early failures below.
  std::unique_ptr<evutil_addrinfo, decltype(&evutil_freeaddrinfo)> addresses(found, &evutil_freeaddrinfo);
  // The socket is non-blocking, as libevent's listener needs, and close-on-exec so child processes
  // do not inherit it.
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // The checks short-circuit: the first step that fails skips the rest and closes the socket, so
  // no half-set-up descriptor leaks.
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 || evutil_make_listen_socket_reuseable(fd) != 0 ||
      bind(fd, found->ai_addr, static_cast<socklen_t>(found->ai_addrlen)) != 0 || ::listen(fd, kListenQueue) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Only the four allowed methods get names; the name feeds the verbose log and ApiRequest::method.
const char* methodName(evhttp_cmd_type type) {
  switch (type) {
    case EVHTTP_REQ_GET: return "GET";
    case EVHTTP_REQ_POST: return "POST";
    case EVHTTP_REQ_HEAD: return "HEAD";
    case EVHTTP_REQ_OPTIONS: return "OPTIONS";
    default: return "OTHER";
  }
}

}  // namespace

// Only stores its collaborators; nothing listens until listen() runs.
HttpServer::HttpServer(event_base* base, Router& router, ReplyStreams& streams, Store& store, ServerSettings settings,
                       Logger log)
    : base_(base),
      router_(router),
      streams_(streams),
      store_(store),
      settings_(std::move(settings)),
      log_(std::move(log)) {}

HttpServer::~HttpServer() {
  // Each deferred call's close hook is removed before evhttp_free below could fire it
  // mid-iteration. Its request is nulled so that a late router answer sends nothing.
  for (auto& [call, owner] : pendingCalls_) {
    guard_->onClose(call->conn, {});
    call->req = nullptr;
  }
  pendingCalls_.clear();
  // The streams' outputs hold their connections: the generations stop and the replies are
  // stored before the connections go.
  streams_.stop();
  // http_ is freed before guard_ is reset, so the guard still exists while evhttp closes the
  // connections it tracks.
  if (http_) evhttp_free(http_);  // closes every connection while the guard still counts them
  guard_.reset();
}

void HttpServer::shutdown() {
  // Refuses new connections first, then asks the streams to finish the open replies; the loop
  // still has to run for those ends to be written.
  guard_->stopAccepting();
  streams_.shutdown();
}

void HttpServer::noteSlowReader() {
  // Counts every drop but logs at most once per 10 seconds, with the count since the last line.
  // Drops at 0 s, 3 s and 12 s: the first logs "1" (the default time_point is far in the past),
  // the second only counts, and the third logs "2".
  auto now = std::chrono::steady_clock::now();
  ++slowReaders_;
  if (now - slowReaderNote_ < std::chrono::seconds(10)) return;
  slowReaderNote_ = now;
  log("reply stream dropped: client not reading (" + std::to_string(slowReaders_) + " since the last note)");
  slowReaders_ = 0;
}

int HttpServer::listen(std::optional<int> inheritedSocket) {
  http_ = evhttp_new(base_);
  if (!http_) throw std::runtime_error("cannot create the HTTP server");
  // The guard refuses longer bodies and heads with an envelope before these limits are reached.
  evhttp_set_max_body_size(http_, static_cast<ev_ssize_t>(settings_.limits.maxBodyBytes * 2));
  evhttp_set_max_headers_size(http_, static_cast<ev_ssize_t>(settings_.limits.maxHeadBytes + 4096));
  // Created only after http_ exists. Its refusals are built by rawRefusal, so they carry the same
  // CORS headers as normal answers.
  guard_ = std::make_unique<ConnectionGuard>(
      base_, http_, settings_.limits, log_,
      [this](const FramingRefusal& refusal, const RequestHead& head) { return rawRefusal(refusal, head); });
  // evhttp answers other methods itself, so handle() only ever sees these four.
  evhttp_set_allowed_methods(http_, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_OPTIONS);
  // Connection read/write timeout, in seconds.
  evhttp_set_timeout(http_, 120);
  evhttp_set_gencb(http_, &HttpServer::onRequest, this);
  // A socket handed over by the service manager listens with the queue its unit set.
  const int fd = inheritedSocket ? *inheritedSocket : listeningSocket(settings_.host, settings_.port);
  if (fd < 0) {
    throw std::runtime_error("cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) +
                             " (address in use or not available)");
  }
  evhttp_bound_socket* bound = evhttp_accept_socket_with_handle(http_, fd);
  if (!bound) {
    // Only a socket this process created is closed; an inherited one stays its owner's.
    if (!inheritedSocket) ::close(fd);
    throw std::runtime_error("cannot accept on the " + std::string(inheritedSocket ? "inherited " : "") + "socket");
  }
  // Lets the guard pause or stop accepting on this listener.
  guard_->watchListener(evhttp_bound_socket_get_listener(bound));
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // Reads back the actual bound port, which differs from the setting when port 0 asked the kernel
  // to choose one; the CORS origins and the return value use it.
  getsockname(evhttp_bound_socket_get_fd(bound), reinterpret_cast<sockaddr*>(&address), &length);
  int port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  cors_.allow("app://localhost");
  std::string suffix = ":" + std::to_string(port);
  cors_.allow("http://" + settings_.host + suffix);
  if (settings_.host == "127.0.0.1" || settings_.host == "localhost" || settings_.host == "0.0.0.0" ||
      settings_.host == "::1") {
    cors_.allow("http://127.0.0.1" + suffix);
    cors_.allow("http://localhost" + suffix);
  }
  if (settings_.dev) {
    // The page's development server (Vite) runs on port 1420.
    cors_.allow("http://127.0.0.1:1420");
    cors_.allow("http://localhost:1420");
  }
  for (const auto& origin : settings_.extraOrigins) cors_.allow(origin);
  return port;
}

void HttpServer::onRequest(evhttp_request* req, void* self) {
  auto* server = static_cast<HttpServer*>(self);
  // Any exception from handle() is logged and answered with an internal-error envelope, so no
  // request is left without a reply from this path.
  try {
    server->handle(req);
  } catch (const std::exception& e) {
    server->log(std::string("request failed: ") + e.what());
    server->sendJson(req, failureEnvelope(ApiError(ErrorKind::Internal, "服务内部错误，请稍后再试")));
  }
}

// Echoes the request's own Origin only when the policy allows it. Vary tells caches the answer
// depends on Origin. The return value lets the preflight add its extra headers only for allowed
// origins.
bool HttpServer::addCors(evhttp_request* req) {
  std::string origin = header(req, "Origin");
  if (origin.empty() || !cors_.allows(origin)) return false;
  auto* out = evhttp_request_get_output_headers(req);
  evhttp_add_header(out, "Access-Control-Allow-Origin", origin.c_str());
  evhttp_add_header(out, "Vary", "Origin");
  return true;
}

void HttpServer::handle(evhttp_request* req) {
  const evhttp_uri* uri = evhttp_request_get_evhttp_uri(req);
  const char* rawPath = uri ? evhttp_uri_get_path(uri) : nullptr;
  // An empty or missing path is treated as "/".
  std::string path = rawPath && *rawPath ? rawPath : "/";
  QueryMap query = parseQuery(uri ? evhttp_uri_get_query(uri) : nullptr);
  evhttp_cmd_type method = evhttp_request_get_command(req);
  if (settings_.verbose) log(std::string(methodName(method)) + " " + path);
  // The authority check runs before every other route, preflight included.
  if (auto refusal = checkAuthority(req)) {
    sendJson(req, failureEnvelope(*refusal));
    return;
  }

  if (method == EVHTTP_REQ_OPTIONS) {
    auto* out = evhttp_request_get_output_headers(req);
    // A disallowed origin still gets the 204, but without Allow headers, so the browser refuses
    // the real request.
    if (addCors(req)) {
      evhttp_add_header(out, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      evhttp_add_header(out, "Access-Control-Allow-Headers", kAllowedHeaders);
      evhttp_add_header(out, "Access-Control-Max-Age", "600");
    }
    sendReply(req, 204, "No Content", nullptr);
    return;
  }

  // Active only when a test-clock offset was provided. At most 1024 body bytes are read, and the
  // "advance" value (0 when absent) is added to the shared offset the store's clock reads.
  if (settings_.testClockOffset && path == "/__test/clock" && method == EVHTTP_REQ_POST) {
    evbuffer* input = evhttp_request_get_input_buffer(req);
    std::string body(std::min<size_t>(evbuffer_get_length(input), 1024), '\0');
    evbuffer_copyout(input, body.data(), body.size());
    try {
      auto advance = optionalInt(parseJsonBody(body), "advance").value_or(0);
      *settings_.testClockOffset += advance;
      sendJson(req, successEnvelope({{"now", store_.now()}}));
    } catch (const ApiError& error) {
      sendJson(req, failureEnvelope(error));
    }
    return;
  }

  const std::string base = kApiBase;
  // rfind at position 0 is a prefix test.
  if (path.rfind(base + "/", 0) == 0) {
    std::string sub = path.substr(base.size());
    if (sub == "/chatapi/stream" || sub == "/chatweb/stream") {
      // Only a GET may spend a stream token.
      if (method != EVHTTP_REQ_GET)
        return sendJson(req, failureEnvelope(ApiError(ErrorKind::BadRequest, "不支持的请求方法")));
      return handleStream(req, query);
    }
    if (sub == "/mppay") return handlePayment(req, query);
    return handleApi(req, sub, query);
  }
  if ((method == EVHTTP_REQ_GET || method == EVHTTP_REQ_HEAD) && path.rfind("/downloads/", 0) == 0)
    return handleDownload(req, path.substr(std::string_view("/downloads").size()));
  if (method == EVHTTP_REQ_GET || method == EVHTTP_REQ_HEAD) return handleStatic(req, path);
  // Reached only by POST outside the API prefix, since GET and HEAD fall through to static files.
  sendJson(req, failureEnvelope(notFound("接口不存在")));
}

std::optional<ApiError> HttpServer::checkAuthority(evhttp_request* req) const {
  const ApiError malformed(ErrorKind::BadRequest, "请求格式有误");
  auto* headers = evhttp_request_get_input_headers(req);
  std::optional<HostPort> host;
  // A request with two Host fields, or a Host field that does not parse, is malformed.
  int hosts = 0;
  for (evkeyval* field = headers->tqh_first; field; field = field->next.tqe_next) {
    if (strcasecmp(field->key, "Host") != 0) continue;
    if (++hosts > 1) return malformed;
    host = parseHostHeader(field->value);
    if (!host) return malformed;
  }
  const bool loopback = isLoopbackAddress(settings_.host);
  auto isLoopbackName = [](const HostPort& h) {
    return h.host == "127.0.0.1" || h.host == "localhost" || h.host == "::1";
  };
  // Browsers always send Host, so a request without one cannot come from a rebinding page.
  if (host && loopback && !isLoopbackName(*host)) return forbidden();
  // An absolute target ("http://name/..." or "//name/...") names its own authority, which
  // must be this service's too.
  const char* target = evhttp_request_get_uri(req);
  const evhttp_uri* uri = evhttp_request_get_evhttp_uri(req);
  // The target must start with '/', be exactly "*", or be absolute with a host; anything else is
  // malformed.
  if (target && *target != '/' && !(target[0] == '*' && target[1] == 0) && !(uri && evhttp_uri_get_host(uri)))
    return malformed;
  if (uri && evhttp_uri_get_host(uri)) {
    std::string authority = evhttp_uri_get_host(uri);
    // A host containing ':' is bracketed, and the port appended when present (-1 means absent).
    // The authority then has the same form as a Host value and parses the same way.
    if (authority.find(':') != std::string::npos) authority = "[" + authority + "]";
    if (evhttp_uri_get_port(uri) >= 0) authority += ":" + std::to_string(evhttp_uri_get_port(uri));
    auto named = parseHostHeader(authority);
    // An authority with user info is refused as malformed.
    if (!named || evhttp_uri_get_userinfo(uri)) return malformed;
    if (loopback && !isLoopbackName(*named)) return forbidden();
    // When both the target and a Host field name an authority, host and port must match exactly.
    if (host && (named->host != host->host || named->port != host->port)) return forbidden();
  }
  return std::nullopt;
}

void HttpServer::sendReply(evhttp_request* req, int status, const char* reason, evbuffer* body) {
  auto* out = evhttp_request_get_output_headers(req);
  evhttp_add_header(out, "X-Content-Type-Options", kNoSniff);
  if (evhttp_request_get_command(req) == EVHTTP_REQ_HEAD) {
    // evhttp would send a HEAD answer's body, without its length.
    size_t length = body ? evbuffer_get_length(body) : 0;
    if (status != 204 && status != 304) evhttp_add_header(out, "Content-Length", std::to_string(length).c_str());
    if (body) evbuffer_drain(body, length);
  }
  evhttp_send_reply(req, status, reason, body);
}

// Builds a complete raw HTTP/1.1 answer for the guard to write itself, always with Connection:
// close and an exact Content-Length. Statuses other than the four named ones use the reason "Bad
// Request".
std::string HttpServer::rawRefusal(const FramingRefusal& refusal, const RequestHead& head) const {
  std::string text = jsonText(nlohmann::json{{"code", refusal.status}, {"message", refusal.message}});
  const char* reason = refusal.status == 413   ? "Payload Too Large"
                       : refusal.status == 405 ? "Method Not Allowed"
                       : refusal.status == 431 ? "Request Header Fields Too Large"
                       : refusal.status == 503 ? "Service Unavailable"
                                               : "Bad Request";
  std::string answer = "HTTP/1.1 " + std::to_string(refusal.status) + " " + reason +
                       "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
                       "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(text.size()) + "\r\n";
  // CORS is granted from the parsed head's origin field under the same policy as normal answers.
  if (auto origin = head.field("origin"); origin && cors_.allows(*origin))
    answer += "Access-Control-Allow-Origin: " + *origin + "\r\nVary: Origin\r\n";
  return answer + "\r\n" + text;
}

void HttpServer::sendJson(evhttp_request* req, const ApiResponse& response) {
  addCors(req);
  auto* out = evhttp_request_get_output_headers(req);
  evhttp_add_header(out, "Content-Type", "application/json; charset=utf-8");
  evhttp_add_header(out, "Cache-Control", "no-store");
  std::string text = jsonText(response.body);
  evbuffer* buffer = evbuffer_new();
  evbuffer_add(buffer, text.data(), text.size());
  // The reason phrase is "OK" for 200 and "Error" for every other status; evhttp_send_reply has
  // taken the buffer's contents before it is freed below.
  sendReply(req, response.status, response.status == 200 ? "OK" : "Error", buffer);
  evbuffer_free(buffer);
}

// Behind a load balancer every call comes from its address; the client's own is the one it names
// in X-Real-IP, believed only from the proxies the operator listed.
std::string HttpServer::clientAddress(evhttp_request* req) const {
  // The peer is matched against trustedProxies as an exact string.
  std::string peer = guard_->address(evhttp_request_get_connection(req));
  const auto& trusted = settings_.trustedProxies;
  if (std::find(trusted.begin(), trusted.end(), peer) == trusted.end()) return peer;
  // X-Real-IP counts only from a listed proxy, and an unparsable value falls back to the proxy's
  // own address.
  auto named = canonicalIpAddress(header(req, "X-Real-IP"));
  return named ? *named : peer;
}

void HttpServer::handleApi(evhttp_request* req, const std::string& path, const QueryMap& query) {
  ApiRequest request;
  evhttp_cmd_type method = evhttp_request_get_command(req);
  request.method = methodName(method);
  // The router sees a HEAD as a GET; sendReply later strips the body.
  if (method == EVHTTP_REQ_HEAD) request.method = "GET";
  request.path = path;
  request.query = query;
  request.authorization = header(req, "Authorization");
  request.clientAddress = clientAddress(req);
  evbuffer* input = evhttp_request_get_input_buffer(req);
  size_t size = evbuffer_get_length(input);
  // Oversized bodies are refused before copying.
  if (size > settings_.maxBodyBytes) {
    sendJson(req, failureEnvelope(ApiError(ErrorKind::TooLarge, "请求内容过大")));
    return;
  }
  request.body.resize(size);
  evbuffer_copyout(input, request.body.data(), size);
  // Most calls are answered within handle(); a code sent through the SMS gateway is answered
  // later, unless the client has gone by then.
  auto call = std::make_shared<PendingCall>(PendingCall{this, req, nullptr});
  // The answer callback runs either inside router_.handle or later. A null req means the call was
  // already answered or its client left, so nothing is sent. A non-null conn marks a deferred
  // call, whose close hook and map entry must go before the reply.
  router_.handle(request, [this, call](const ApiResponse& response) {
    if (!call->req) return;
    if (call->conn) {
      guard_->onClose(call->conn, {});
      pendingCalls_.erase(call.get());
    }
    sendJson(call->req, response);
    call->req = nullptr;
  });
  // req is still set only when the router has not answered yet; a synchronous answer leaves conn
  // null, so the callback above skips the guard.
  if (call->req) {
    call->conn = evhttp_request_get_connection(req);
    // The map keeps the call alive alongside the callback's copy, and it is what the destructor
    // walks.
    pendingCalls_[call.get()] = call;
    // libevent frees the request with the connection: the late answer must not touch it.
    PendingCall* raw = call.get();
    guard_->onClose(call->conn, [this, raw] {
      // Detached by libevent when the client left first, and then ours to free.
      if (raw->req && !evhttp_request_get_connection(raw->req)) evhttp_request_free(raw->req);
      raw->req = nullptr;
      pendingCalls_.erase(raw);
    });
  }
}

void HttpServer::handleStream(evhttp_request* req, const QueryMap& query) {
  addCors(req);
  auto* out = evhttp_request_get_output_headers(req);
  // The event-stream headers are set before the outcome is known; both a started stream and a
  // refusal answer with 200 and this content type.
  evhttp_add_header(out, "Content-Type", "text/event-stream; charset=utf-8");
  evhttp_add_header(out, "Cache-Control", "no-store");
  evhttp_add_header(out, "X-Accel-Buffering", "no");
  evhttp_add_header(out, "X-Content-Type-Options", kNoSniff);
  auto token = query.find("token");
  // A reader coming back says which event it saw last.
  std::optional<int64_t> lastSeen;
  if (const char* id = evhttp_find_header(evhttp_request_get_input_headers(req), "Last-Event-ID"))
    lastSeen = parseInteger(id).value_or(0);
  // The answer may come later in this loop turn (the streams a turn opens are stored together);
  // a client that has gone by then gets none.
  auto waiting = std::make_shared<PendingCall>(PendingCall{this, req, evhttp_request_get_connection(req)});
  PendingCall* raw = waiting.get();
  pendingCalls_[raw] = waiting;
  guard_->onClose(raw->conn, [this, raw] {
    // Detached by libevent when the client left first, and then ours to free.
    if (raw->req && !evhttp_request_get_connection(raw->req)) evhttp_request_free(raw->req);
    raw->req = nullptr;
    pendingCalls_.erase(raw);
  });
  // The request, taken out of the waiting ones to be answered; null when its client has gone.
  auto take = [this, waiting]() -> evhttp_request* {
    evhttp_request* req = waiting->req;
    if (!req) return nullptr;
    waiting->req = nullptr;
    guard_->onClose(waiting->conn, {});
    pendingCalls_.erase(waiting.get());
    return req;
  };
  // Sends the event text as the whole body of a plain 200 answer rather than as chunks; it does
  // nothing once the request was taken or its client has gone.
  auto refuse = [this, take](const std::string& event) {
    evhttp_request* req = take();
    if (!req) return;
    evbuffer* buffer = evbuffer_new();
    evbuffer_add(buffer, event.data(), event.size());
    evhttp_send_reply(req, 200, "OK", buffer);
    evbuffer_free(buffer);
  };
  try {
    streams_.start(
        token == query.end() ? std::string() : token->second, lastSeen,
        [this, take]() -> std::unique_ptr<ReplyOutput> {
          evhttp_request* req = take();
          if (!req) return nullptr;
          evhttp_send_reply_start(req, 200, "OK");
          return std::make_unique<HttpReplyOutput>(req, *guard_, settings_.streamBacklogBytes, settings_.streamStallMs,
                                                   [this] { noteSlowReader(); });
        },
        refuse);
  } catch (const std::exception& e) {
    log(std::string("reply stream not opened: ") + e.what());
    // The database away a moment: nothing was taken. The reader's EventSource tries again after
    // the hint, which only a 200 event stream makes it do. (A stream that started answers itself.)
    refuse(std::string(ReplyStreams::kRetryHint));
  }
}

void HttpServer::sendHtml(evhttp_request* req, int status, const std::string& title, const std::string& body) {
  // The title is escaped in both places, but body is inserted as given, so callers escape what
  // they put into it.
  std::string page =
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
      htmlEscape(title) +
      "</title><style>body{font-family:sans-serif;max-width:28rem;margin:3rem auto;padding:0 1rem}"
      "button{font-size:1.1rem;padding:.5rem 1.5rem}</style></head><body><h1>" +
      htmlEscape(title) + "</h1>" + body + "</body></html>";
  auto* out = evhttp_request_get_output_headers(req);
  evhttp_add_header(out, "Content-Type", "text/html; charset=utf-8");
  evhttp_add_header(out, "Cache-Control", "no-store");
  // The page may load no scripts, only inline styles, may post forms only to its own origin, and
  // cannot be framed.
  evhttp_add_header(out, "Content-Security-Policy",
                    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  evhttp_add_header(out, "X-Frame-Options", "DENY");
  evbuffer* buffer = evbuffer_new();
  evbuffer_add(buffer, page.data(), page.size());
  sendReply(req, status, status == 200 ? "OK" : "Error", buffer);
  evbuffer_free(buffer);
}

void HttpServer::handlePayment(evhttp_request* req, const QueryMap& query) {
  // Outside development mode every payment request gets a 404 page.
  if (!settings_.dev) {
    sendHtml(req, 404, "支付未开放", "<p>本服务未开启支付。</p>");
    return;
  }
  using Refusal = BillingHandlers::PaymentRefusal;
  auto refuse = [&](Refusal refusal) {
    switch (refusal) {
      case Refusal::NoAccount: return sendHtml(req, 404, "账户不存在", "<p>请先在 Corvina 中登录后再充值。</p>");
      case Refusal::WrongPlan:
        return sendHtml(req, 400, "充值方案有误", "<p>充值方案不存在或金额不符，请重新选择。</p>");
      case Refusal::Spent: return sendHtml(req, 400, "支付已失效", "<p>此支付已完成或已过期，请重新发起。</p>");
      case Refusal::PlanGone: return sendHtml(req, 404, "充值方案不存在", "<p>请重新选择充值方案。</p>");
    }
  };
  // POST confirms: at most 4096 body bytes are read and parsed as a form, and its "payment" value
  // goes to the billing handlers.
  if (evhttp_request_get_command(req) == EVHTTP_REQ_POST) {
    // The confirmation form posts the offer's one-time payment id.
    evbuffer* input = evhttp_request_get_input_buffer(req);
    std::string body(std::min<size_t>(evbuffer_get_length(input), 4096), '\0');
    evbuffer_copyout(input, body.data(), body.size());
    auto form = parseQuery(body.c_str());
    auto paid = router_.billing().confirmPayment(form["payment"]);
    if (auto* refusal = std::get_if<Refusal>(&paid)) return refuse(*refusal);
    const auto& order = std::get<BillingHandlers::PaidOrder>(paid);
    log("simulated payment recorded: order " + order.orderid);
    sendHtml(req, 200, "支付成功",
             "<p>已为你充值：" + htmlEscape(order.plan.model + " " + order.plan.title) + "。</p><p>订单号：" +
                 htmlEscape(order.orderid) + "</p><p>请回到 Corvina 刷新页面查看余额。</p>");
    return;
  }
  // A missing query field is passed as an empty string.
  auto field = [&](const char* name) { return query.count(name) ? query.at(name) : std::string(); };
  auto offered = router_.billing().offerPayment(field("openid"), field("caseid"), field("fee"));
  if (auto* refusal = std::get_if<Refusal>(&offered)) return refuse(*refusal);
  const auto& offer = std::get<BillingHandlers::PaymentOffer>(offered);
  const RechargePlan& plan = offer.plan;
  std::string amount =
      std::to_string(plan.fee / 100) + (plan.fee % 100 ? "." + std::to_string(plan.fee % 100 + 100).substr(1) : "");
  sendHtml(req, 200, "模拟支付",
           "<p>这是开发模式下的模拟支付，不会真实扣款。</p><p>充值方案：" + htmlEscape(plan.model + " " + plan.title) +
               "</p><p>金额：￥" + htmlEscape(amount) + "</p><p>账户：" +
               htmlEscape(offer.user.phone.empty() ? "匿名用户" : offer.user.phone) +
               "</p><form method=\"post\" action=\"mppay\"><input type=\"hidden\" name=\"payment\" value=\"" +
               offer.payment + "\"><button type=\"submit\">确认支付</button></form>");
}

void HttpServer::handleStatic(evhttp_request* req, const std::string& path) {
  std::optional<std::string> file;
  // No file is looked up when webRoot is empty; any failure to resolve, open or stat gives a JSON
  // not-found.
  if (!settings_.webRoot.empty()) file = resolveStaticFile(settings_.webRoot, path);
  int fd = file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC) : -1;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    sendJson(req, failureEnvelope(notFound("页面不存在")));
    return;
  }
  auto* out = evhttp_request_get_output_headers(req);
  evhttp_add_header(out, "Content-Type", mimeType(*file).c_str());
  // Files under "/assets/" are cached for a year as immutable, while everything else is
  // revalidated on each use.
  const bool hashedAsset = path.rfind("/assets/", 0) == 0;
  evhttp_add_header(out, "Cache-Control", hashedAsset ? "public, max-age=31536000, immutable" : "no-cache");
  // The page may not be framed by other sites nor load anything from elsewhere.
  evhttp_add_header(out, "Content-Security-Policy", policyFor(*file, st).c_str());
  evhttp_add_header(out, "X-Frame-Options", "DENY");
  sendFile(req, fd, st.st_size);
}

const std::string& HttpServer::policyFor(const std::string& file, const struct stat& st) {
  // A new entry starts with an empty policy, so it is computed on first use and again whenever the
  // file's mtime changes.
  auto& cached = policies_[file];
  if (cached.first != st.st_mtime || cached.second.empty()) {
    std::vector<std::string> hashes;
    // Only ".html" files are read; each inline script's SHA-256 is added as a "sha256-" source,
    // and other files get the policy without hashes.
    if (file.size() > 5 && file.compare(file.size() - 5, 5, ".html") == 0) {
      // The page's own inline scripts (the theme set before the first paint) are allowed by hash.
      std::ifstream in(file, std::ios::binary);
      std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (const auto& script : inlineScripts(html)) hashes.push_back("sha256-" + sha256Base64(script));
    }
    cached = {st.st_mtime, pagePolicy(hashes)};
  }
  return cached.second;
}

void HttpServer::sendFile(evhttp_request* req, int fd, off_t size) {
  // A HEAD closes the descriptor and sends only the stat size as the length. It bypasses
  // sendReply, so it adds nosniff itself.
  if (evhttp_request_get_command(req) == EVHTTP_REQ_HEAD) {
    ::close(fd);
    auto* out = evhttp_request_get_output_headers(req);
    evhttp_add_header(out, "Content-Length", std::to_string(size).c_str());
    evhttp_add_header(out, "X-Content-Type-Options", kNoSniff);
    evhttp_send_reply(req, 200, "OK", nullptr);
    return;
  }
  evbuffer* buffer = evbuffer_new();
  evbuffer_add_file(buffer, fd, 0, size);  // takes the descriptor
  sendReply(req, 200, "OK", buffer);
  evbuffer_free(buffer);
}

void HttpServer::handleDownload(evhttp_request* req, const std::string& path) {
  std::optional<std::string> file;
  // The file is resolved under downloadsDir only; with no directory set every download is not
  // found.
  if (!settings_.downloadsDir.empty()) file = resolvePlainFile(settings_.downloadsDir, path);
  int fd = file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC) : -1;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    sendJson(req, failureEnvelope(notFound("安装包不存在")));
    return;
  }
  auto* out = evhttp_request_get_output_headers(req);
  evhttp_add_header(out, "Content-Type", "application/octet-stream");
  std::string name = std::filesystem::path(*file).filename().string();
  // Sent as an attachment under the file's own name, so browsers save it instead of showing it.
  evhttp_add_header(out, "Content-Disposition", attachmentDisposition(name).c_str());
  evhttp_add_header(out, "Cache-Control", "no-cache");
  sendFile(req, fd, st.st_size);
}

}  // namespace corvina
