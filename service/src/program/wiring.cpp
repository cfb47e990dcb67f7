#include "program/wiring.hpp"

#include <curl/curl.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "api/download_list.hpp"
#include "api/router.hpp"
#include "http/server.hpp"
#include "loop/loop_poster.hpp"
#include "models/offline_backend.hpp"
#include "models/upstream_backend.hpp"
#include "program/socket_activation.hpp"
#include "sms/body.hpp"
#include "sms/gateway.hpp"
#include "storage/data_lock.hpp"
#include "streams/reply_book.hpp"
#include "streams/reply_stream.hpp"

namespace corvina {

namespace {

void logLine(const std::string& line) {
  char stamp[32];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::cerr << stamp << " corvina-service: " << line << std::endl;
}

void prepareDataDir(const ServiceConfig& config) {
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

// A crash (kill -9, power loss) leaves replies that were still being written.
void repairInterrupted(Store& store) {
  auto tx = store.begin();
  // Replies whose stream was open are taken over and continued (ReplyStreams' upkeep); the
  // repair leaves them alone.
  store.streams.orphanGenerating(tx);
  auto [dropped, closed] = store.conversations.repairInterrupted(tx);
  int runs = store.roles.repairInterrupted(tx);
  tx.commit();
  if (dropped || closed || runs)
    logLine("repaired after an interruption: " + std::to_string(dropped) + " empty replies dropped, " +
            std::to_string(closed) + " unfinished replies and " + std::to_string(runs) + " app runs closed");
}

// The operator's gateway when one is set, else in development mode the log; `mode` says which.
std::unique_ptr<SmsSender> makeSmsSender(const ServiceConfig& config, LoopPoster& poster, std::string& mode) {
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
    mode = "SMS by gateway";  // its address may carry credentials: not logged
    return std::make_unique<HttpSmsSender>(poster, std::move(gateway), logLine);
  }
  if (config.dev) {
    mode = "SMS codes in the log";
    return std::make_unique<LogSmsSender>(logLine);
  }
  mode = "no SMS sender";
  return nullptr;
}

std::unique_ptr<ModelBackend> makeBackend(const ServiceConfig& config, event_base* base, LoopPoster& poster) {
  if (config.backend == "openai") {
    return std::make_unique<UpstreamBackend>(
        poster,
        UpstreamSettings{config.upstreamUrl, config.upstreamKey, config.upstreamModelGpt35, config.upstreamModelGpt4});
  }
  return std::make_unique<OfflineBackend>(base, config.offlinePaceMs, static_cast<size_t>(config.offlinePieceBytes));
}

ApiSettings apiSettings(const ServiceConfig& config, DownloadListFile& downloadList) {
  ApiSettings settings;
  settings.downloadList = [&downloadList] { return downloadList.current(); };
  settings.maxListItems = static_cast<size_t>(config.maxListItems);
  settings.maxAppsPerAccount = static_cast<size_t>(config.maxAppsPerAccount);
  settings.sms = {static_cast<size_t>(config.smsPerAddressHourly), static_cast<size_t>(config.smsHourly)};
  return settings;
}

StreamSettings streamSettings(const ServiceConfig& config) {
  StreamSettings settings;
  settings.maxStreams = static_cast<size_t>(config.maxStreams);
  settings.maxStreamsPerAccount = static_cast<size_t>(config.maxStreamsPerAccount);
  settings.leaseSeconds = config.streamLeaseSeconds;
  // SQLite serves one process: no other instance shares the caps.
  settings.soleInstance = config.database.empty();
  return settings;
}

ServerSettings serverSettings(const ServiceConfig& config, const std::string& webRoot, int64_t* clockOffset) {
  ServerSettings settings;
  settings.host = config.host;
  settings.port = config.port;
  settings.dev = config.dev;
  settings.webRoot = webRoot;
  settings.downloadsDir = config.dataDir + "/downloads";
  settings.extraOrigins = config.allowOrigins;
  settings.trustedProxies = config.trustedProxies;
  settings.verbose = config.verbose;
  settings.testClockOffset = config.testClock ? clockOffset : nullptr;
  settings.limits.maxConnections = connectionCapFor(static_cast<size_t>(config.maxConnections));
  settings.limits.maxPerAddress = static_cast<size_t>(config.maxConnectionsPerAddress);
  settings.limits.headerTimeoutMs = config.headerTimeoutMs;
  settings.limits.bodyTimeoutMs = config.bodyTimeoutMs;
  settings.streamBacklogBytes = static_cast<size_t>(config.streamBacklogBytes);
  settings.streamStallMs = config.streamStallMs;
  return settings;
}

struct Stopping {
  event_base* base;
  HttpServer* server;
};

// Open reply streams get their end and a moment to be written before the loop stops.
void onSignal(evutil_socket_t, short, void* arg) {
  auto* stopping = static_cast<Stopping*>(arg);
  stopping->server->shutdown();
  timeval flush{0, 300 * 1000};
  event_base_loopexit(stopping->base, &flush);
}

}  // namespace

// `corvina-service migrate`: brings the schema up to date (a new database seeded) and says so.
int runMigrate(const ServiceConfig& config) {
  const bool postgresql = !config.database.empty();
  try {
    std::unique_ptr<DataDirLock> lock;
    if (!postgresql) {
      prepareDataDir(config);
      lock = std::make_unique<DataDirLock>(config.dataDir);
      checkDatabaseFile(config.dataDir + "/corvina.db");
    }
    Store store(
        postgresql ? config.database : config.dataDir + "/corvina.db",
        [] { return static_cast<int64_t>(std::time(nullptr)); },
        StoreSettings{config.freeQuestions, 1, SchemaUpgrade::Apply});
    const int version = store.schemaVersion();
    std::cout << "corvina-service: schema at version " << version
              << (store.versionFound() == version ? " (already up to date)"
                                                  : " (was " + std::to_string(store.versionFound()) + ")")
              << std::endl;
  } catch (const std::exception& e) {
    logLine(std::string("migrate failed: ") + e.what());
    return 1;
  }
  return 0;
}

int runService(ServiceConfig config) {
  std::signal(SIGPIPE, SIG_IGN);
  if (config.migrateOnly) return runMigrate(config);
  const bool postgresql = !config.database.empty();
  try {
    // Started by socket activation: listen where the service manager listened, whatever the flags say.
    const std::optional<int> inheritedSocket = takeInheritedSocket();
    if (inheritedSocket) config.host = socketHost(*inheritedSocket);
    prepareDataDir(config);
    // SQLite serves one process: a second service on the same folder stops here.
    std::unique_ptr<DataDirLock> dataLock;
    if (!postgresql) dataLock = std::make_unique<DataDirLock>(config.dataDir);
    if (!config.upstreamKeyFile.empty()) config.upstreamKey = readSecretFile(config.upstreamKeyFile, "upstream key");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    evthread_use_pthreads();
    std::unique_ptr<event_base, decltype(&event_base_free)> base(event_base_new(), &event_base_free);
    if (!base) throw std::runtime_error("cannot create the event loop");
    event_base_priority_init(base.get(), kLoopPriorities);

    static int64_t clockOffset = 0;  // moved only through --test-clock
    if (!postgresql) checkDatabaseFile(config.dataDir + "/corvina.db");
    // On PostgreSQL the schema is `corvina-service migrate`'s business; SQLite upgrades itself.
    Store store(
        postgresql ? config.database : config.dataDir + "/corvina.db",
        [] { return static_cast<int64_t>(std::time(nullptr)) + clockOffset; },
        StoreSettings{config.freeQuestions, config.databasePool,
                      postgresql ? SchemaUpgrade::RequireCurrent : SchemaUpgrade::Apply});
    // Declared after the poster, so that its users stop (and their workers stop posting) before it goes.
    LoopPoster poster(base.get());
    // A crash leaves replies that were still being written; instances sharing PostgreSQL may be
    // writing theirs right now, so only SQLite's single process repairs at start.
    if (!postgresql) repairInterrupted(store);
    std::string smsMode;
    std::unique_ptr<SmsSender> sms = makeSmsSender(config, poster, smsMode);
    // The operator's download list, read again whenever the file changes.
    DownloadListFile downloadList(std::filesystem::path(config.dataDir) / "downloads.json", logLine);
    ReplyBook replies(store, streamSettings(config));
    Router router(store, replies, apiSettings(config, downloadList), sms.get());
    std::unique_ptr<ModelBackend> backend = makeBackend(config, base.get(), poster);
    ReplyStreams streams(base.get(), store, replies, *backend, config.checkpointMs, logLine);
    streams.setResumeTime(config.streamResumeMs);

    std::string webRoot = config.webRoot;
    if (!webRoot.empty() && !std::filesystem::is_directory(webRoot)) {
      logLine("web root " + webRoot + " not found; the page is not served");
      webRoot.clear();
    }
    ServerSettings http = serverSettings(config, webRoot, &clockOffset);
    const size_t maxConnections = http.limits.maxConnections;
    HttpServer server(base.get(), router, streams, store, std::move(http), logLine);
    int port = server.listen(inheritedSocket);
    Stopping stopping{base.get(), &server};
    std::unique_ptr<event, decltype(&event_free)> sigint(evsignal_new(base.get(), SIGINT, onSignal, &stopping),
                                                         &event_free);
    std::unique_ptr<event, decltype(&event_free)> sigterm(evsignal_new(base.get(), SIGTERM, onSignal, &stopping),
                                                          &event_free);
    event_add(sigint.get(), nullptr);
    event_add(sigterm.get(), nullptr);

    logLine(std::string(inheritedSocket ? "socket from the service manager; " : "") + "data in " + config.dataDir +
            (postgresql ? "; database PostgreSQL (pool of " + std::to_string(config.databasePool) + ")" : "") +
            "; backend " + config.backend + (config.dev ? "; development mode" : "") + "; " + smsMode +
            (webRoot.empty() ? "" : "; serving " + webRoot) + "; at most " + std::to_string(maxConnections) +
            " connections");
    std::cout << "corvina-service listening on http://" << config.host << ":" << port << std::endl;
    event_base_dispatch(base.get());
    logLine("stopping");
  } catch (const std::exception& e) {
    logLine(std::string("cannot start: ") + e.what());
    return 1;
  }
  return 0;
}

}  // namespace corvina
