// corvina-service: the stand-in chat service. Reads its settings, opens the database, listens,
// and runs the event loop until SIGINT or SIGTERM.
#include <curl/curl.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "api/chat_service.hpp"
#include "api/download_list.hpp"
#include "corvina/version.h"
#include "http/server.hpp"
#include "loop/loop_poster.hpp"
#include "models/offline_backend.hpp"
#include "models/upstream_backend.hpp"
#include "program/config.hpp"
#include "program/socket_activation.hpp"
#include "sms/body.hpp"
#include "sms/gateway.hpp"

#ifndef CORVINA_SERVICE_DEFAULT_PORT
#define CORVINA_SERVICE_DEFAULT_PORT 8420
#endif
#ifndef CORVINA_SERVICE_DEFAULT_WEB_ROOT
#define CORVINA_SERVICE_DEFAULT_WEB_ROOT ""
#endif

namespace {

void logLine(const std::string& line) {
  char stamp[32];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::cerr << stamp << " corvina-service: " << line << std::endl;
}

void prepareDataDir(const corvina::ServiceConfig& config) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(config.dataDir, ec)) {
    if (config.dataDirExplicit) throw std::runtime_error("data directory " + config.dataDir + " does not exist");
    fs::create_directories(config.dataDir, ec);
    if (ec) throw std::runtime_error("cannot create data directory " + config.dataDir + ": " + ec.message());
  }
  if (!fs::is_directory(config.dataDir, ec)) throw std::runtime_error(config.dataDir + " is not a directory");
  if (::access(config.dataDir.c_str(), W_OK | X_OK) != 0)
    throw std::runtime_error("data directory " + config.dataDir + " is not writable: " + std::strerror(errno));
}

// The first line of a file holding a secret (a key, a gateway's token).
std::string readSecretFile(const std::string& path, const std::string& what) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the " + what + " file " + path);
  std::string key;
  std::getline(in, key);
  while (!key.empty() && (key.back() == '\r' || key.back() == ' ')) key.pop_back();
  return key;
}

// Descriptors the service needs besides its connections: the database and its journal files,
// the listener, the loop's own, upstream sockets, the log.
constexpr rlim_t kReservedDescriptors = 64;

// Raises the soft descriptor limit to the hard one and returns the connection cap that fits it:
// each connection may hold a second descriptor (a file being sent, an upstream socket).
size_t connectionCapFor(size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 1048576 : limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  rlim_t room = limit.rlim_cur > kReservedDescriptors + 2 ? (limit.rlim_cur - kReservedDescriptors) / 2 : 1;
  return std::min<size_t>(wanted, static_cast<size_t>(room));
}

struct Stopping {
  event_base* base;
  corvina::HttpServer* server;
};

// Open reply streams get their end and a moment to be written before the loop stops.
void onSignal(evutil_socket_t, short, void* arg) {
  auto* stopping = static_cast<Stopping*>(arg);
  stopping->server->shutdown();
  timeval flush{0, 300 * 1000};
  event_base_loopexit(stopping->base, &flush);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvina;
  std::vector<std::string> args(argv + 1, argv + argc);
  ServiceConfig config;
  try {
    config = parseConfig(args,
                         [](const char* name) -> std::optional<std::string> {
                           const char* value = std::getenv(name);
                           if (!value) return std::nullopt;
                           return std::string(value);
                         },
                         {CORVINA_SERVICE_DEFAULT_PORT, CORVINA_SERVICE_DEFAULT_WEB_ROOT});
  } catch (const std::exception& e) {
    std::cerr << "corvina-service: " << e.what() << "\n\n" << usageText();
    return 2;
  }
  if (config.showHelp) {
    std::cout << usageText();
    return 0;
  }
  if (config.showVersion) {
    std::cout << "corvina-service " << corvina::kVersion << "\n";
    return 0;
  }

  std::signal(SIGPIPE, SIG_IGN);
  try {
    // Started by socket activation: listen where the service manager listened, whatever the flags say.
    const std::optional<int> inheritedSocket = takeInheritedSocket();
    if (inheritedSocket) config.host = socketHost(*inheritedSocket);
    prepareDataDir(config);
    if (!config.upstreamKeyFile.empty()) config.upstreamKey = readSecretFile(config.upstreamKeyFile, "upstream key");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    evthread_use_pthreads();
    std::unique_ptr<event_base, decltype(&event_base_free)> base(event_base_new(), &event_base_free);
    if (!base) throw std::runtime_error("cannot create the event loop");
    event_base_priority_init(base.get(), kLoopPriorities);

    static int64_t clockOffset = 0;  // moved only through --test-clock
    checkDatabaseFile(config.dataDir + "/corvina.db");
    Store store(
        config.dataDir + "/corvina.db", [] { return static_cast<int64_t>(std::time(nullptr)) + clockOffset; },
        StoreSettings{config.freeQuestions});
    LoopPoster poster(base.get());
    // Declared after the poster, so it stops (and its workers stop posting) before the poster goes.
    {
      // A crash (kill -9, power loss) leaves replies that were still being written.
      auto tx = store.begin();
      auto [dropped, closed] = store.conversations.repairInterrupted(tx);
      int runs = store.roles.repairInterrupted(tx);
      tx.commit();
      if (dropped || closed || runs)
        logLine("repaired after an interruption: " + std::to_string(dropped) + " empty replies dropped, " +
                std::to_string(closed) + " unfinished replies and " + std::to_string(runs) + " app runs closed");
    }
    std::unique_ptr<SmsSender> sms;
    std::string smsMode = "no SMS sender";
    if (!config.smsGatewayUrl.empty()) {
      SmsGatewaySettings gateway;
      gateway.url = config.smsGatewayUrl;
      gateway.bodyTemplate = config.smsGatewayBody.empty() ? kDefaultSmsBodyTemplate : config.smsGatewayBody;
      gateway.secretHeader = config.smsGatewayHeader;
      gateway.secret = config.smsGatewaySecretFile.empty()
                           ? config.smsGatewaySecret
                           : readSecretFile(config.smsGatewaySecretFile, "SMS gateway secret");
      gateway.timeoutMs = config.smsGatewayTimeoutMs;
      gateway.connectTimeoutMs = std::min<long>(5000, config.smsGatewayTimeoutMs);
      sms = std::make_unique<HttpSmsSender>(poster, std::move(gateway), logLine);
      smsMode = "SMS by gateway";  // its address may carry credentials: not logged
    } else if (config.dev) {
      sms = std::make_unique<LogSmsSender>(logLine);
      smsMode = "SMS codes in the log";
    }
    // The operator's download list, read again whenever the file changes.
    DownloadListFile downloadList(std::filesystem::path(config.dataDir) / "downloads.json", logLine);
    ChatSettings chatSettings;
    chatSettings.downloadList = [&downloadList] { return downloadList.current(); };
    chatSettings.maxStreams = static_cast<size_t>(config.maxStreams);
    chatSettings.maxListItems = static_cast<size_t>(config.maxListItems);
    chatSettings.maxAppsPerAccount = static_cast<size_t>(config.maxAppsPerAccount);
    chatSettings.maxStreamsPerAccount = static_cast<size_t>(config.maxStreamsPerAccount);
    chatSettings.sms = {static_cast<size_t>(config.smsPerAddressHourly), static_cast<size_t>(config.smsHourly)};
    ChatService chat(store, chatSettings, sms.get());

    std::unique_ptr<ModelBackend> backend;
    if (config.backend == "openai") {
      backend = std::make_unique<UpstreamBackend>(
          poster, UpstreamSettings{config.upstreamUrl, config.upstreamKey, config.upstreamModelGpt35,
                                   config.upstreamModelGpt4});
    } else {
      backend = std::make_unique<OfflineBackend>(base.get(), config.offlinePaceMs,
                                                 static_cast<size_t>(config.offlinePieceBytes));
    }

    std::string webRoot = config.webRoot;
    if (!webRoot.empty() && !std::filesystem::is_directory(webRoot)) {
      logLine("web root " + webRoot + " not found; the page is not served");
      webRoot.clear();
    }
    ServerSettings serverSettings;
    serverSettings.host = config.host;
    serverSettings.port = config.port;
    serverSettings.dev = config.dev;
    serverSettings.webRoot = webRoot;
    serverSettings.downloadsDir = config.dataDir + "/downloads";
    serverSettings.extraOrigins = config.allowOrigins;
    serverSettings.checkpointMs = config.checkpointMs;
    serverSettings.verbose = config.verbose;
    serverSettings.testClockOffset = config.testClock ? &clockOffset : nullptr;
    serverSettings.limits.maxConnections = connectionCapFor(static_cast<size_t>(config.maxConnections));
    serverSettings.limits.maxPerAddress = static_cast<size_t>(config.maxConnectionsPerAddress);
    serverSettings.limits.headerTimeoutMs = config.headerTimeoutMs;
    serverSettings.limits.bodyTimeoutMs = config.bodyTimeoutMs;
    serverSettings.streamBacklogBytes = static_cast<size_t>(config.streamBacklogBytes);
    HttpServer server(base.get(), chat, store, *backend, serverSettings, logLine);
    int port = server.listen(inheritedSocket);
    Stopping stopping{base.get(), &server};

    std::unique_ptr<event, decltype(&event_free)> sigint(evsignal_new(base.get(), SIGINT, onSignal, &stopping),
                                                         &event_free);
    std::unique_ptr<event, decltype(&event_free)> sigterm(evsignal_new(base.get(), SIGTERM, onSignal, &stopping),
                                                          &event_free);
    event_add(sigint.get(), nullptr);
    event_add(sigterm.get(), nullptr);

    logLine(std::string(inheritedSocket ? "socket from the service manager; " : "") + "data in " + config.dataDir +
            "; backend " + config.backend + (config.dev ? "; development mode" : "") + "; " + smsMode +
            (webRoot.empty() ? "" : "; serving " + webRoot) + "; at most " +
            std::to_string(serverSettings.limits.maxConnections) + " connections");
    std::cout << "corvina-service listening on http://" << config.host << ":" << port << std::endl;
    event_base_dispatch(base.get());
    logLine("stopping");
  } catch (const std::exception& e) {
    logLine(std::string("cannot start: ") + e.what());
    return 1;
  }
  return 0;
}
