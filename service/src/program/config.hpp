#pragma once
// Start-up settings: flags, each with an environment equivalent (a flag wins over its variable).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvina {

struct ServiceConfig {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string dataDir;
  bool dataDirExplicit = false;
  // Empty: SQLite in the data directory; else a postgresql:// address (it may hold a password:
  // never logged).
  std::string database;
  int databasePool = 4;
  bool migrateOnly = false;  // `corvina-service migrate`: apply the schema migrations and exit
  bool dev = false;
  std::string webRoot;
  std::vector<std::string> allowOrigins;
  std::vector<std::string> trustedProxies;  // canonical IP addresses
  std::string backend = "offline";          // "offline" or "openai"
  int offlinePaceMs = 30;
  int offlinePieceBytes = 24;
  int checkpointMs = 1000;
  int freeQuestions = 10;
  std::string upstreamUrl;
  std::string upstreamKey;
  std::string upstreamKeyFile;
  std::string upstreamModelGpt35 = "gpt-3.5-turbo";
  std::string upstreamModelGpt4 = "gpt-4";
  // SMS gateway (outside development mode the only way codes leave the service).
  std::string smsGatewayUrl;
  std::string smsGatewayBody;  // JSON template with {phone} and {code}; empty: the default
  std::string smsGatewayHeader;
  std::string smsGatewaySecret;
  std::string smsGatewaySecretFile;
  int smsGatewayTimeoutMs = 10000;
  // Hardening limits; the connection cap is lowered further to fit the descriptor limit.
  int maxConnections = 4096;
  int maxConnectionsPerAddress = 256;
  int headerTimeoutMs = 10000;
  int bodyTimeoutMs = 30000;
  int streamBacklogBytes = 256 * 1024;
  int streamStallMs = 30000;
  int streamResumeMs = 10000;
  int maxStreams = 1024;
  int maxStreamsPerAccount = 4;
  int streamLeaseSeconds = 10;
  int maxListItems = 200;
  int maxAppsPerAccount = 100;
  int smsPerAddressHourly = 10;
  int smsHourly = 200;
  bool verbose = false;
  bool testClock = false;
  bool showHelp = false;
  bool showVersion = false;
};

struct ConfigDefaults {
  int port;
  std::string webRoot;
};

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// Throws std::invalid_argument with a message for the user on a bad flag or value.
ServiceConfig parseConfig(const std::vector<std::string>& args, const EnvLookup& env, const ConfigDefaults& defaults);
std::string usageText();

}  // namespace corvina
