#pragma once
// The HTTP glue: libevent's evhttp on one event loop. API calls go to the router; reply streams
// are chunked Server-Sent Events whose life the reply streams keep (http/reply_output.* writes
// them); the payment stand-in's pages go through the billing handlers.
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

#include "api/router.hpp"
#include "http/connection_guard.hpp"
#include "http/web.hpp"
#include "streams/reply_stream.hpp"

namespace corvina {

struct ServerSettings {
  std::string host;
  int port = 0;
  bool dev = false;
  std::string webRoot;
  std::string downloadsDir;  // files offered under "/downloads/", e.g. the program's own package
  std::vector<std::string> extraOrigins;
  // Load balancers in front of the service (canonical addresses): the X-Real-IP of a call from
  // one of them names the client.
  std::vector<std::string> trustedProxies;
  size_t maxBodyBytes = 256 * 1024;
  bool verbose = false;
  int64_t* testClockOffset = nullptr;  // set only with --test-clock
  ConnectionLimits limits;
  size_t streamBacklogBytes = 256 * 1024;  // a reply stream's reader this far behind is dropped
  int streamStallMs = 30000;               // and one that takes no bytes at all for this long
};

class HttpServer {
public:
  using Logger = std::function<void(const std::string&)>;
  HttpServer(event_base* base, Router& router, ReplyStreams& streams, Store& store, ServerSettings settings,
             Logger log);
  ~HttpServer();

  // Binds (or, given a listening socket handed over by the service manager, accepts on that
  // one) and returns the port; throws with a message on failure.
  int listen(std::optional<int> inheritedSocket = std::nullopt);
  // Stops accepting, ends every open reply stream properly (its reply stored, "[DONE]" sent) and
  // stores the finished replies; the loop should run a moment longer so the ends are written.
  void shutdown();
  void log(const std::string& line) const { log_(line); }

private:
  static void onRequest(evhttp_request* req, void* self);
  // Logs dropped slow readers at most once per interval.
  void noteSlowReader();
  void handle(evhttp_request* req);
  void handleApi(evhttp_request* req, const std::string& path, const QueryMap& query);
  std::string clientAddress(evhttp_request* req) const;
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
  Router& router_;
  ReplyStreams& streams_;
  Store& store_;
  ServerSettings settings_;
  Logger log_;
  evhttp* http_ = nullptr;
  std::unique_ptr<ConnectionGuard> guard_;
  CorsPolicy cors_;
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
};

}  // namespace corvina
