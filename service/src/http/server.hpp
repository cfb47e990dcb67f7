#pragma once
// The HTTP glue: libevent's evhttp on one event loop. API calls are answered at once from the
// store; reply streams are chunked Server-Sent Events fed by a model backend.
#include <event2/event.h>
#include <event2/http.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "api/chat_service.hpp"
#include "http/connection_guard.hpp"
#include "http/web.hpp"
#include "models/backend.hpp"

namespace corvina {

struct ServerSettings {
  std::string host;
  int port = 0;
  bool dev = false;
  std::string webRoot;
  std::string downloadsDir;  // files offered under "/downloads/", e.g. the program's own package
  std::vector<std::string> extraOrigins;
  int checkpointMs = 1000;
  size_t maxBodyBytes = 256 * 1024;
  bool verbose = false;
  int64_t* testClockOffset = nullptr;  // set only with --test-clock
  ConnectionLimits limits;
  size_t streamBacklogBytes = 256 * 1024;  // a reply stream's reader this far behind is dropped
};

class ReplyStream;

class HttpServer {
public:
  using Logger = std::function<void(const std::string&)>;
  HttpServer(event_base* base, ChatService& chat, Store& store, ModelBackend& backend, ServerSettings settings,
             Logger log);
  ~HttpServer();

  // Binds (or, given a listening socket handed over by the service manager, accepts on that
  // one) and returns the port; throws with a message on failure.
  int listen(std::optional<int> inheritedSocket = std::nullopt);
  size_t openStreams() const { return streams_.size(); }
  // Stops accepting, ends every open reply stream properly (its reply stored, "[DONE]" sent) and
  // stores the finished replies; the loop should run a moment longer so the ends are written.
  void shutdown();
  void closeStream(ReplyStream* stream);
  // Stores a finished reply soon, batched with the others that finish in the same loop turn.
  void queueFinish(const ReplyJob& job, const std::string& text);
  void log(const std::string& line) const { log_(line); }
  // Logs dropped slow readers at most once per interval.
  void noteSlowReader();

  ChatService& chat() { return chat_; }
  ConnectionGuard& guard() { return *guard_; }
  const ServerSettings& settings() const { return settings_; }
  ModelBackend& backend() { return backend_; }
  event_base* base() { return base_; }

private:
  static void onRequest(evhttp_request* req, void* self);
  static void onCheckpointTick(evutil_socket_t, short, void* self);
  static void onFlushFinished(evutil_socket_t, short, void* self);
  void flushFinished();
  void handle(evhttp_request* req);
  void handleApi(evhttp_request* req, const std::string& path, const QueryMap& query);
  void handleStream(evhttp_request* req, const QueryMap& query);
  void handlePayment(evhttp_request* req, const QueryMap& query);
  void handleStatic(evhttp_request* req, const std::string& path);
  void handleDownload(evhttp_request* req, const std::string& path);
  bool addCors(evhttp_request* req);
  // Sends an answer; a HEAD request gets the headers with the body's length and no body.
  void sendReply(evhttp_request* req, int status, const char* reason, evbuffer* body);
  // Sends a file's contents (HEAD: its length only); takes the descriptor.
  void sendFile(evhttp_request* req, int fd, off_t size);
  // The content security policy for one file of the page build, cached until the file changes.
  const std::string& policyFor(const std::string& file, const struct stat& st);
  std::string rawRefusal(const FramingRefusal& refusal, const RequestHead& head) const;
  std::optional<ApiError> checkAuthority(evhttp_request* req) const;
  void sendJson(evhttp_request* req, const ApiResponse& response);
  void sendHtml(evhttp_request* req, int status, const std::string& title, const std::string& body);

  event_base* base_;
  ChatService& chat_;
  Store& store_;
  ModelBackend& backend_;
  ServerSettings settings_;
  Logger log_;
  evhttp* http_ = nullptr;
  std::unique_ptr<ConnectionGuard> guard_;
  event* checkpointTimer_ = nullptr;
  event* flushFinished_ = nullptr;
  std::vector<std::pair<ReplyJob, std::string>> finished_;
  CorsPolicy cors_;
  std::unordered_map<ReplyStream*, std::unique_ptr<ReplyStream>> streams_;
  // API calls still waiting for their answer; the answer callback holds them too.
  struct PendingCall {
    HttpServer* server;
    evhttp_request* req;  // null once answered or once the client has gone
    evhttp_connection* conn;
  };
  std::unordered_map<PendingCall*, std::shared_ptr<PendingCall>> pendingCalls_;
  std::unordered_map<std::string, std::pair<time_t, std::string>> policies_;
  std::chrono::steady_clock::time_point slowReaderNote_{};
  size_t slowReaders_ = 0;
  struct PaymentIntent {
    int64_t userId;
    int64_t planId;
    int64_t expiresAt;
  };
  std::unordered_map<std::string, PaymentIntent> payments_;
};

}  // namespace corvina
