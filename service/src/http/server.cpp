#include "http/server.hpp"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/keyvalq_struct.h>
#include <event2/listener.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "streams/sse.hpp"
#include "text/crypto.hpp"
#include "text/json_text.hpp"

namespace corvina {

namespace {

constexpr const char* kApiBase = "/api/tessera";

std::string header(evhttp_request* req, const char* name) {
  const char* value = evhttp_find_header(evhttp_request_get_input_headers(req), name);
  return value ? value : "";
}

QueryMap parseQuery(const char* raw) {
  QueryMap query;
  if (!raw) return query;
  std::string_view text(raw);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    auto pair = text.substr(start, end - start);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      std::string key = percentDecode(pair.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1), true);
      query.emplace(std::move(key), std::move(value));  // the first occurrence wins
    }
    start = end + 1;
  }
  return query;
}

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

// One open reply stream: the request, the job and the generation feeding it.
class ReplyStream : public ReplySink {
public:
  ReplyStream(HttpServer& server, evhttp_request* req, ReplyJob job)
      : server_(server),
        req_(req),
        conn_(evhttp_request_get_connection(req)),
        job_(std::move(job)),
        eventHead_("data: " + server_.chat().eventHead(job_)) {
    server_.guard().onClose(conn_, [this] { onClientGone(); });
    // Each event is due at once: Nagle's algorithm would hold it back until the previous one is
    // acknowledged, which a reader's delayed acknowledgement can put off by tens of milliseconds.
    int on = 1;
    setsockopt(bufferevent_getfd(evhttp_connection_get_bufferevent(conn_)), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // An HTTP/1.1 reader gets the events as chunks; an HTTP/1.0 one as the plain body.
    const char* encoding = evhttp_find_header(evhttp_request_get_output_headers(req_), "Transfer-Encoding");
    chunked_ = encoding && strcasecmp(encoding, "chunked") == 0;
  }
  ~ReplyStream() override {
    // Still open (shutdown): the connection must not call back into a deleted stream.
    if (req_) server_.guard().onClose(conn_, {});
    generation_.reset();
    server_.chat().streamEnded(job_);
  }

  void start() { generation_ = server_.backend().start(job_.generation, *this); }

  // On shutdown: stop generating and keep what the reply has so far.
  void stopAndStore() {
    generation_.reset();
    store();
  }

  // On SIGTERM: the reply is stored as far as it went and its reader gets a proper end.
  void endForShutdown() {
    stopAndStore();
    if (!req_) return;
    send(sseEvent("[DONE]"));
    server_.guard().onClose(conn_, {});
    evhttp_send_reply_end(req_);
    req_ = nullptr;
  }

  void onText(const std::string& whole) override {
    reply_.update(whole);
    dirty_ = true;
    if (!req_) return;  // the reader was dropped; the reply goes on to be stored whole
    sendEvent();
    auto* output = bufferevent_get_output(evhttp_connection_get_bufferevent(conn_));
    if (evbuffer_get_length(output) > server_.settings().streamBacklogBytes) dropReader();
  }

  // Saves the reply so far when it changed since the last save; the server calls this for every
  // open stream inside one transaction.
  void checkpoint(Transaction& tx) {
    if (!dirty_ || stored_) return;
    dirty_ = false;
    server_.chat().checkpoint(tx, job_, reply_.text());
  }

  void onEnd(const std::string& error) override {
    if (!error.empty()) server_.log("reply ended early: " + error);
    store();
    if (req_) {
      // A model that failed before its first word gets a plain-text event, which the page shows.
      send(sseEvent(!error.empty() && reply_.text().empty() ? "回复生成失败，请稍后再试" : "[DONE]"));
      server_.guard().onClose(conn_, {});
      evhttp_send_reply_end(req_);
      req_ = nullptr;
    }
    server_.closeStream(this);  // deletes this
  }

private:
  void send(const std::string& chunk) {
    evbuffer* buffer = evbuffer_new();
    evbuffer_add(buffer, chunk.data(), chunk.size());
    evhttp_send_reply_chunk(req_, buffer);
    evbuffer_free(buffer);
  }

  // One event with the whole reply so far. The event's fixed part and the reply's escaped text
  // are kept between events, so nothing is built again: the pieces go to the socket in one
  // gathered write when nothing else waits to be sent (the common case), which also spares the
  // loop a round of write readiness per event. What the socket does not take waits in the
  // connection's buffer behind the rest and is sent as the socket allows. The JSON holds no line
  // breaks, so the event is a single "data:" line.
  void sendEvent() {
    static constexpr std::string_view kEnd = "\"}\n\n";
    const size_t length = eventHead_.size() + reply_.head().size() + reply_.tail().size() + kEnd.size();
    char size[24];
    int sizeLength = chunked_ ? std::snprintf(size, sizeof size, "%zx\r\n", length) : 0;
    const std::string_view parts[] = {{size, static_cast<size_t>(sizeLength)},
                                      eventHead_,
                                      reply_.head(),
                                      reply_.tail(),
                                      kEnd,
                                      chunked_ ? std::string_view("\r\n") : std::string_view()};
    evbuffer* output = bufferevent_get_output(evhttp_connection_get_bufferevent(conn_));
    size_t written = 0;
    if (evbuffer_get_length(output) == 0) {
      iovec iov[std::size(parts)];
      for (size_t i = 0; i < std::size(parts); ++i) iov[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
      msghdr message{};
      message.msg_iov = iov;
      message.msg_iovlen = std::size(parts);
      // A failure (the reader gone) is left to the connection, which sees it on its next read or write.
      ssize_t n = sendmsg(bufferevent_getfd(evhttp_connection_get_bufferevent(conn_)), &message, MSG_NOSIGNAL);
      if (n > 0) written = static_cast<size_t>(n);
    }
    for (const auto& part : parts) {
      if (written >= part.size()) {
        written -= part.size();
        continue;
      }
      evbuffer_add(output, part.data() + written, part.size() - written);
      written = 0;
    }
  }

  void store() {
    if (stored_) return;
    stored_ = true;
    server_.queueFinish(job_, reply_.text());
  }

  // A reader this far behind is cut off at once, with what is buffered for it; the generation
  // goes on and the reply is stored as usual.
  void dropReader() {
    server_.noteSlowReader();
    server_.guard().onClose(conn_, {});
    req_ = nullptr;
    evhttp_connection_free(conn_);
  }

  void onClientGone() {
    // A client that leaves mid-reply gets its unfinished request detached from the connection by
    // libevent, which then leaves freeing it to us. A reply cut short keeps what was generated.
    if (req_ && !evhttp_request_get_connection(req_)) evhttp_request_free(req_);
    req_ = nullptr;
    generation_.reset();
    store();
    server_.closeStream(this);  // deletes this
  }

  HttpServer& server_;
  evhttp_request* req_;
  evhttp_connection* conn_;
  ReplyJob job_;
  std::unique_ptr<Generation> generation_;
  std::string eventHead_;  // "data: " and every field of the event but the content
  bool chunked_ = false;
  GrowingJsonText reply_;
  bool dirty_ = false;
  bool stored_ = false;
};

HttpServer::HttpServer(event_base* base, ChatService& chat, Store& store, ModelBackend& backend,
                       ServerSettings settings, Logger log)
    : base_(base), chat_(chat), store_(store), backend_(backend), settings_(std::move(settings)), log_(std::move(log)) {
  flushFinished_ = event_new(base_, -1, 0, &HttpServer::onFlushFinished, this);
}

void HttpServer::onCheckpointTick(evutil_socket_t, short, void* self) {
  auto* server = static_cast<HttpServer*>(self);
  if (server->streams_.empty()) return;
  // One transaction for all open replies keeps hundreds of streams from costing hundreds of commits.
  try {
    auto tx = server->store_.begin();
    for (auto& [stream, owner] : server->streams_) stream->checkpoint(tx);
    tx.commit();
  } catch (const std::exception& e) {
    server->log(std::string("checkpoint failed: ") + e.what());
  }
}

void HttpServer::queueFinish(const ReplyJob& job, const std::string& text) {
  finished_.emplace_back(job, text);
  event_active(flushFinished_, EV_READ, 0);
}

void HttpServer::onFlushFinished(evutil_socket_t, short, void* self) {
  static_cast<HttpServer*>(self)->flushFinished();
}

void HttpServer::flushFinished() {
  if (finished_.empty()) return;
  // Replies that end together (streams started together do) are stored in one transaction.
  auto batch = std::move(finished_);
  finished_.clear();
  try {
    auto tx = store_.begin();
    for (const auto& [job, text] : batch) chat_.finish(tx, job, text);
    tx.commit();
  } catch (const std::exception& e) {
    log(std::string("storing replies failed: ") + e.what());
  }
}

HttpServer::~HttpServer() {
  if (checkpointTimer_) event_free(checkpointTimer_);
  for (auto& [call, owner] : pendingCalls_) {
    guard_->onClose(call->conn, {});
    call->req = nullptr;
  }
  pendingCalls_.clear();
  for (auto& [stream, owner] : streams_) stream->stopAndStore();
  streams_.clear();
  flushFinished();
  event_free(flushFinished_);
  if (http_) evhttp_free(http_);  // closes every connection while the guard still counts them
  guard_.reset();
}

void HttpServer::shutdown() {
  guard_->stopAccepting();
  for (auto& [stream, owner] : streams_) stream->endForShutdown();
  streams_.clear();
  flushFinished();
}

void HttpServer::noteSlowReader() {
  auto now = std::chrono::steady_clock::now();
  ++slowReaders_;
  if (now - slowReaderNote_ < std::chrono::seconds(10)) return;
  slowReaderNote_ = now;
  log("reply stream dropped: client not reading (" + std::to_string(slowReaders_) + " since the last note)");
  slowReaders_ = 0;
}

void HttpServer::closeStream(ReplyStream* stream) { streams_.erase(stream); }

int HttpServer::listen(std::optional<int> inheritedSocket) {
  http_ = evhttp_new(base_);
  if (!http_) throw std::runtime_error("cannot create the HTTP server");
  // The guard refuses longer bodies and heads with an envelope before these limits are reached.
  evhttp_set_max_body_size(http_, static_cast<ev_ssize_t>(settings_.limits.maxBodyBytes * 2));
  evhttp_set_max_headers_size(http_, static_cast<ev_ssize_t>(settings_.limits.maxHeadBytes + 4096));
  guard_ = std::make_unique<ConnectionGuard>(
      base_, http_, settings_.limits, log_,
      [this](const FramingRefusal& refusal, const RequestHead& head) { return rawRefusal(refusal, head); });
  evhttp_set_allowed_methods(http_, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_OPTIONS);
  evhttp_set_timeout(http_, 120);
  evhttp_set_gencb(http_, &HttpServer::onRequest, this);
  if (settings_.checkpointMs > 0) {
    checkpointTimer_ = event_new(base_, -1, EV_PERSIST, &HttpServer::onCheckpointTick, this);
    timeval interval{settings_.checkpointMs / 1000, (settings_.checkpointMs % 1000) * 1000};
    event_add(checkpointTimer_, &interval);
  }
  evhttp_bound_socket* bound =
      inheritedSocket
          ? evhttp_accept_socket_with_handle(http_, *inheritedSocket)
          : evhttp_bind_socket_with_handle(http_, settings_.host.c_str(), static_cast<ev_uint16_t>(settings_.port));
  if (!bound && inheritedSocket) throw std::runtime_error("cannot accept on the inherited socket");
  if (!bound) {
    throw std::runtime_error("cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) +
                             " (address in use or not available)");
  }
  guard_->watchListener(evhttp_bound_socket_get_listener(bound));
  sockaddr_storage address{};
  socklen_t length = sizeof address;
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
  try {
    server->handle(req);
  } catch (const std::exception& e) {
    server->log(std::string("request failed: ") + e.what());
    server->sendJson(req, failureEnvelope(ApiError(ErrorKind::Internal, "服务内部错误，请稍后再试")));
  }
}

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
  std::string path = rawPath && *rawPath ? rawPath : "/";
  QueryMap query = parseQuery(uri ? evhttp_uri_get_query(uri) : nullptr);
  evhttp_cmd_type method = evhttp_request_get_command(req);
  if (settings_.verbose) log(std::string(methodName(method)) + " " + path);
  if (auto refusal = checkAuthority(req)) {
    sendJson(req, failureEnvelope(*refusal));
    return;
  }

  if (method == EVHTTP_REQ_OPTIONS) {
    auto* out = evhttp_request_get_output_headers(req);
    if (addCors(req)) {
      evhttp_add_header(out, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      evhttp_add_header(out, "Access-Control-Allow-Headers", kAllowedHeaders);
      evhttp_add_header(out, "Access-Control-Max-Age", "600");
    }
    sendReply(req, 204, "No Content", nullptr);
    return;
  }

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
  sendJson(req, failureEnvelope(notFound("接口不存在")));
}

std::optional<ApiError> HttpServer::checkAuthority(evhttp_request* req) const {
  const ApiError malformed(ErrorKind::BadRequest, "请求格式有误");
  auto* headers = evhttp_request_get_input_headers(req);
  std::optional<HostPort> host;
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
  if (target && *target != '/' && !(target[0] == '*' && target[1] == 0) && !(uri && evhttp_uri_get_host(uri)))
    return malformed;
  if (uri && evhttp_uri_get_host(uri)) {
    std::string authority = evhttp_uri_get_host(uri);
    if (authority.find(':') != std::string::npos) authority = "[" + authority + "]";
    if (evhttp_uri_get_port(uri) >= 0) authority += ":" + std::to_string(evhttp_uri_get_port(uri));
    auto named = parseHostHeader(authority);
    if (!named || evhttp_uri_get_userinfo(uri)) return malformed;
    if (loopback && !isLoopbackName(*named)) return forbidden();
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

std::string HttpServer::rawRefusal(const FramingRefusal& refusal, const RequestHead& head) const {
  std::string text = nlohmann::json{{"code", refusal.status}, {"message", refusal.message}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  const char* reason = refusal.status == 413   ? "Payload Too Large"
                       : refusal.status == 405 ? "Method Not Allowed"
                       : refusal.status == 431 ? "Request Header Fields Too Large"
                       : refusal.status == 503 ? "Service Unavailable"
                                               : "Bad Request";
  std::string answer = "HTTP/1.1 " + std::to_string(refusal.status) + " " + reason +
                       "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
                       "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(text.size()) + "\r\n";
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
  sendReply(req, response.status, response.status == 200 ? "OK" : "Error", buffer);
  evbuffer_free(buffer);
}

void HttpServer::handleApi(evhttp_request* req, const std::string& path, const QueryMap& query) {
  ApiRequest request;
  evhttp_cmd_type method = evhttp_request_get_command(req);
  request.method = methodName(method);
  if (method == EVHTTP_REQ_HEAD) request.method = "GET";
  request.path = path;
  request.query = query;
  request.authorization = header(req, "Authorization");
  request.clientAddress = guard_->address(evhttp_request_get_connection(req));
  evbuffer* input = evhttp_request_get_input_buffer(req);
  size_t size = evbuffer_get_length(input);
  if (size > settings_.maxBodyBytes) {
    sendJson(req, failureEnvelope(ApiError(ErrorKind::TooLarge, "请求内容过大")));
    return;
  }
  request.body.resize(size);
  evbuffer_copyout(input, request.body.data(), size);
  // Most calls are answered within handle(); a code sent through the SMS gateway is answered
  // later, unless the client has gone by then.
  auto call = std::make_shared<PendingCall>(PendingCall{this, req, nullptr});
  chat_.handle(request, [this, call](const ApiResponse& response) {
    if (!call->req) return;
    if (call->conn) {
      guard_->onClose(call->conn, {});
      pendingCalls_.erase(call.get());
    }
    sendJson(call->req, response);
    call->req = nullptr;
  });
  if (call->req) {
    call->conn = evhttp_request_get_connection(req);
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
  auto token = query.find("token");
  std::optional<ReplyJob> job;
  if (token != query.end()) job = chat_.openStream(token->second);
  addCors(req);
  auto* out = evhttp_request_get_output_headers(req);
  evhttp_add_header(out, "Content-Type", "text/event-stream; charset=utf-8");
  evhttp_add_header(out, "Cache-Control", "no-store");
  evhttp_add_header(out, "X-Accel-Buffering", "no");
  evhttp_add_header(out, "X-Content-Type-Options", kNoSniff);
  if (!job || job->refusal) {
    // A plain-text event: the page shows it as the reply and ends the stream.
    std::string body = sseEvent(job ? *job->refusal : "回复链接已失效，请重新提问");
    // A refused reply is ended at once: its empty reply row goes and its charge comes back.
    if (job) queueFinish(*job, "");
    evbuffer* buffer = evbuffer_new();
    evbuffer_add(buffer, body.data(), body.size());
    evhttp_send_reply(req, 200, "OK", buffer);
    evbuffer_free(buffer);
    return;
  }
  evhttp_send_reply_start(req, 200, "OK");
  auto stream = std::make_unique<ReplyStream>(*this, req, std::move(*job));
  ReplyStream* raw = stream.get();
  streams_.emplace(raw, std::move(stream));
  raw->start();
}

void HttpServer::sendHtml(evhttp_request* req, int status, const std::string& title, const std::string& body) {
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
  evhttp_add_header(out, "Content-Security-Policy",
                    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  evhttp_add_header(out, "X-Frame-Options", "DENY");
  evbuffer* buffer = evbuffer_new();
  evbuffer_add(buffer, page.data(), page.size());
  sendReply(req, status, status == 200 ? "OK" : "Error", buffer);
  evbuffer_free(buffer);
}

void HttpServer::handlePayment(evhttp_request* req, const QueryMap& query) {
  if (!settings_.dev) {
    sendHtml(req, 404, "支付未开放", "<p>本服务未开启支付。</p>");
    return;
  }
  evhttp_cmd_type method = evhttp_request_get_command(req);
  int64_t now = store_.now();
  std::erase_if(payments_, [now](const auto& entry) { return entry.second.expiresAt <= now; });
  if (method == EVHTTP_REQ_POST) {
    // The confirmation form posts a one-time payment id, so a reload cannot pay twice.
    evbuffer* input = evhttp_request_get_input_buffer(req);
    std::string body(std::min<size_t>(evbuffer_get_length(input), 4096), '\0');
    evbuffer_copyout(input, body.data(), body.size());
    auto form = parseQuery(body.c_str());
    auto intent = payments_.find(form["payment"]);
    if (intent == payments_.end()) {
      sendHtml(req, 400, "支付已失效", "<p>此支付已完成或已过期，请重新发起。</p>");
      return;
    }
    PaymentIntent paid = intent->second;
    payments_.erase(intent);
    auto plan = store_.billing.rechargePlan(paid.planId);
    if (!plan) {
      sendHtml(req, 404, "充值方案不存在", "<p>请重新选择充值方案。</p>");
      return;
    }
    auto tx = store_.begin();
    std::string orderid = store_.billing.recordPayment(tx, paid.userId, *plan, 1);
    tx.commit();
    log("simulated payment recorded: order " + orderid);
    sendHtml(req, 200, "支付成功",
             "<p>已为你充值：" + htmlEscape(plan->model + " " + plan->title) + "。</p><p>订单号：" +
                 htmlEscape(orderid) + "</p><p>请回到 Corvina 刷新页面查看余额。</p>");
    return;
  }
  auto user = store_.accounts.userByOpenid(query.count("openid") ? query.at("openid") : "");
  auto caseId = parseInteger(query.count("caseid") ? query.at("caseid") : "");
  auto fee = parseInteger(query.count("fee") ? query.at("fee") : "");
  std::optional<RechargePlan> plan;
  if (caseId) plan = store_.billing.rechargePlan(*caseId);
  if (!user || user->platform == "system") {
    sendHtml(req, 404, "账户不存在", "<p>请先在 Corvina 中登录后再充值。</p>");
    return;
  }
  if (!plan || !fee || *fee != plan->fee) {
    sendHtml(req, 400, "充值方案有误", "<p>充值方案不存在或金额不符，请重新选择。</p>");
    return;
  }
  std::string payment = randomHex(16);
  payments_[payment] = {user->id, plan->id, now + 900};
  std::string amount =
      std::to_string(plan->fee / 100) + (plan->fee % 100 ? "." + std::to_string(plan->fee % 100 + 100).substr(1) : "");
  sendHtml(req, 200, "模拟支付",
           "<p>这是开发模式下的模拟支付，不会真实扣款。</p><p>充值方案：" +
               htmlEscape(plan->model + " " + plan->title) + "</p><p>金额：￥" + htmlEscape(amount) + "</p><p>账户：" +
               htmlEscape(user->phone.empty() ? "匿名用户" : user->phone) +
               "</p><form method=\"post\" action=\"mppay\"><input type=\"hidden\" name=\"payment\" value=\"" + payment +
               "\"><button type=\"submit\">确认支付</button></form>");
}

void HttpServer::handleStatic(evhttp_request* req, const std::string& path) {
  std::optional<std::string> file;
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
  const bool hashedAsset = path.rfind("/assets/", 0) == 0;
  evhttp_add_header(out, "Cache-Control", hashedAsset ? "public, max-age=31536000, immutable" : "no-cache");
  // The page may not be framed by other sites nor load anything from elsewhere.
  evhttp_add_header(out, "Content-Security-Policy", policyFor(*file, st).c_str());
  evhttp_add_header(out, "X-Frame-Options", "DENY");
  sendFile(req, fd, st.st_size);
}

const std::string& HttpServer::policyFor(const std::string& file, const struct stat& st) {
  auto& cached = policies_[file];
  if (cached.first != st.st_mtime || cached.second.empty()) {
    std::vector<std::string> hashes;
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
  evhttp_add_header(out, "Content-Disposition", attachmentDisposition(name).c_str());
  evhttp_add_header(out, "Cache-Control", "no-cache");
  sendFile(req, fd, st.st_size);
}

}  // namespace corvina
