/*
 * Builds the service's start-up settings from environment variables and command-line arguments
 * through one table of options, each pairing a flag (or none, for values kept off the command
 * line) with a variable and a function that parses and stores the value. parseConfig applies the
 * environment first and the arguments after, so a flag overrides its variable, then derives the
 * data directory and checks combinations no single option can. Every bad value throws
 * std::invalid_argument with a message meant for the user; usageText returns the help text.
 */
#include "program/config.hpp"

#include <stdexcept>

#include "api/params.hpp"
#include "http/web.hpp"
#include "sms/body.hpp"

namespace corvina {

namespace {

// One row of the option table: `flag` is null for options read only from the environment, and
// `takesValue` false marks a switch, where the flag alone means on.
struct Option {
  // Null for rows that can be set only through the environment.
  const char* flag;
  const char* env;
  bool takesValue;
  // Parses the raw text and stores it in the config, throwing on a bad value.
  std::function<void(ServiceConfig&, const std::string&)> apply;
};

// Accepts only a whole number within [min, max], inclusive. Example: toInt("--port", "70000", 0,
// 65535) throws "--port needs a whole number from 0 to 65535".
int toInt(const std::string& name, const std::string& value, int min, int max) {
  auto parsed = parseInteger(value);
  if (!parsed || *parsed < min || *parsed > max)
    throw std::invalid_argument(name + " needs a whole number from " + std::to_string(min) + " to " +
                                std::to_string(max));
  return static_cast<int>(*parsed);
}

bool toBool(const std::string& name, const std::string& value) {
  // An empty value counts as true, so a switch variable that is set but empty turns the switch on;
  // anything outside the two word lists is refused.
  if (value == "1" || value == "true" || value == "yes" || value == "on" || value.empty()) return true;
  if (value == "0" || value == "false" || value == "no" || value == "off") return false;
  throw std::invalid_argument(name + " needs 1 or 0");
}

// Splits on commas and drops empty items. Example: "a,,b," gives [a, b]; the loop runs while start
// <= size so the last item is still read, and an empty string gives an empty list.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

// A function-local static, built once on first use, so the environment pass and every flag lookup
// see the same rows in the same order.
const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {"--host", "CORVINA_SERVICE_HOST", true, [](ServiceConfig& c, const std::string& v) { c.host = v; }},
      {"--port", "CORVINA_SERVICE_PORT", true,
       [](ServiceConfig& c, const std::string& v) { c.port = toInt("--port", v, 0, 65535); }},
      {"--data-dir", "CORVINA_SERVICE_DATA_DIR", true,
       [](ServiceConfig& c, const std::string& v) {
         c.dataDir = v;
         // Records that the directory was given, as opposed to one derived later in parseConfig.
         c.dataDirExplicit = true;
       }},
      {"--database", "CORVINA_SERVICE_DATABASE", true,
       [](ServiceConfig& c, const std::string& v) {
         // An empty value is allowed and keeps SQLite; anything else must start with one of the
         // two PostgreSQL schemes.
         if (!v.empty() && v.rfind("postgresql://", 0) != 0 && v.rfind("postgres://", 0) != 0)
           throw std::invalid_argument("--database takes a postgresql://user@host:port/database address");
         c.database = v;
       }},
      {"--database-pool", "CORVINA_SERVICE_DATABASE_POOL", true,
       [](ServiceConfig& c, const std::string& v) { c.databasePool = toInt("--database-pool", v, 1, 100); }},
      {"--dev", "CORVINA_SERVICE_DEV", false,
       [](ServiceConfig& c, const std::string& v) { c.dev = toBool("--dev", v); }},
      {"--web-root", "CORVINA_SERVICE_WEB_ROOT", true, [](ServiceConfig& c, const std::string& v) { c.webRoot = v; }},
      {"--allow-origin", "CORVINA_SERVICE_ALLOW_ORIGINS", true,
       [](ServiceConfig& c, const std::string& v) {
         // Appends rather than replaces, so several flags add up; parseConfig clears the
         // environment's list before the first flag.
         for (auto& o : splitList(v)) c.allowOrigins.push_back(o);
       }},
      {"--trusted-proxy", "CORVINA_SERVICE_TRUSTED_PROXIES", true,
       [](ServiceConfig& c, const std::string& v) {
         for (auto& address : splitList(v)) {
           // Each address is stored in the form canonicalIpAddress returns; a single entry it
           // rejects fails the whole option.
           auto canonical = canonicalIpAddress(address);
           if (!canonical) throw std::invalid_argument("--trusted-proxy takes IP addresses, e.g. 127.0.0.1");
           c.trustedProxies.push_back(*canonical);
         }
       }},
      {"--backend", "CORVINA_SERVICE_BACKEND", true,
       [](ServiceConfig& c, const std::string& v) {
         // Only these two backend names are accepted, exactly as written.
         if (v != "offline" && v != "openai") throw std::invalid_argument("--backend is offline or openai");
         c.backend = v;
       }},
      {"--offline-pace-ms", "CORVINA_SERVICE_OFFLINE_PACE_MS", true,
       [](ServiceConfig& c, const std::string& v) { c.offlinePaceMs = toInt("--offline-pace-ms", v, 0, 60000); }},
      {"--offline-piece-bytes", "CORVINA_SERVICE_OFFLINE_PIECE_BYTES", true,
       [](ServiceConfig& c, const std::string& v) {
         // At least one byte per piece, at most 1 MiB.
         c.offlinePieceBytes = toInt("--offline-piece-bytes", v, 1, 1 << 20);
       }},
      {"--checkpoint-ms", "CORVINA_SERVICE_CHECKPOINT_MS", true,
       [](ServiceConfig& c, const std::string& v) { c.checkpointMs = toInt("--checkpoint-ms", v, 10, 3600000); }},
      {"--free-questions", "CORVINA_SERVICE_FREE_QUESTIONS", true,
       [](ServiceConfig& c, const std::string& v) { c.freeQuestions = toInt("--free-questions", v, 0, 1000000); }},
      {"--max-connections", "CORVINA_SERVICE_MAX_CONNECTIONS", true,
       [](ServiceConfig& c, const std::string& v) { c.maxConnections = toInt("--max-connections", v, 1, 1000000); }},
      {"--max-connections-per-address", "CORVINA_SERVICE_MAX_CONNECTIONS_PER_ADDRESS", true,
       [](ServiceConfig& c, const std::string& v) {
         c.maxConnectionsPerAddress = toInt("--max-connections-per-address", v, 1, 1000000);
       }},
      {"--header-timeout-ms", "CORVINA_SERVICE_HEADER_TIMEOUT_MS", true,
       [](ServiceConfig& c, const std::string& v) { c.headerTimeoutMs = toInt("--header-timeout-ms", v, 50, 600000); }},
      {"--body-timeout-ms", "CORVINA_SERVICE_BODY_TIMEOUT_MS", true,
       [](ServiceConfig& c, const std::string& v) { c.bodyTimeoutMs = toInt("--body-timeout-ms", v, 50, 3600000); }},
      {"--stream-backlog-bytes", "CORVINA_SERVICE_STREAM_BACKLOG_BYTES", true,
       [](ServiceConfig& c, const std::string& v) {
         // From 1 KiB to 64 MiB.
         c.streamBacklogBytes = toInt("--stream-backlog-bytes", v, 1024, 64 * 1024 * 1024);
       }},
      {"--stream-resume-ms", "CORVINA_SERVICE_STREAM_RESUME_MS", true,
       [](ServiceConfig& c, const std::string& v) { c.streamResumeMs = toInt("--stream-resume-ms", v, 0, 600000); }},
      {"--stream-stall-ms", "CORVINA_SERVICE_STREAM_STALL_MS", true,
       [](ServiceConfig& c, const std::string& v) { c.streamStallMs = toInt("--stream-stall-ms", v, 100, 3600000); }},
      {"--max-streams", "CORVINA_SERVICE_MAX_STREAMS", true,
       [](ServiceConfig& c, const std::string& v) { c.maxStreams = toInt("--max-streams", v, 1, 1000000); }},
      {"--max-streams-per-account", "CORVINA_SERVICE_MAX_STREAMS_PER_ACCOUNT", true,
       [](ServiceConfig& c, const std::string& v) {
         c.maxStreamsPerAccount = toInt("--max-streams-per-account", v, 1, 1000000);
       }},
      {"--stream-lease-seconds", "CORVINA_SERVICE_STREAM_LEASE_SECONDS", true,
       [](ServiceConfig& c, const std::string& v) {
         // At least 2 seconds, at most one hour.
         c.streamLeaseSeconds = toInt("--stream-lease-seconds", v, 2, 3600);
       }},
      {"--max-list-items", "CORVINA_SERVICE_MAX_LIST_ITEMS", true,
       [](ServiceConfig& c, const std::string& v) { c.maxListItems = toInt("--max-list-items", v, 1, 100000); }},
      {"--max-apps-per-account", "CORVINA_SERVICE_MAX_APPS_PER_ACCOUNT", true,
       [](ServiceConfig& c, const std::string& v) {
         // Zero is allowed here, unlike the stream caps, whose minimum is 1.
         c.maxAppsPerAccount = toInt("--max-apps-per-account", v, 0, 1000000);
       }},
      {"--sms-per-address-hourly", "CORVINA_SERVICE_SMS_PER_ADDRESS_HOURLY", true,
       [](ServiceConfig& c, const std::string& v) {
         // Zero is allowed for both hourly SMS limits.
         c.smsPerAddressHourly = toInt("--sms-per-address-hourly", v, 0, 1000000);
       }},
      {"--sms-hourly", "CORVINA_SERVICE_SMS_HOURLY", true,
       [](ServiceConfig& c, const std::string& v) { c.smsHourly = toInt("--sms-hourly", v, 0, 10000000); }},
      {"--upstream-url", "CORVINA_UPSTREAM_URL", true,
       [](ServiceConfig& c, const std::string& v) { c.upstreamUrl = v; }},
      // The key itself has no flag: flags show up in process listings. Use the variable or a file.
      {nullptr, "CORVINA_UPSTREAM_KEY", true, [](ServiceConfig& c, const std::string& v) { c.upstreamKey = v; }},
      {"--upstream-key-file", "CORVINA_UPSTREAM_KEY_FILE", true,
       [](ServiceConfig& c, const std::string& v) { c.upstreamKeyFile = v; }},
      {"--upstream-model-gpt35", "CORVINA_UPSTREAM_MODEL_GPT35", true,
       [](ServiceConfig& c, const std::string& v) { c.upstreamModelGpt35 = v; }},
      {"--upstream-model-gpt4", "CORVINA_UPSTREAM_MODEL_GPT4", true,
       [](ServiceConfig& c, const std::string& v) { c.upstreamModelGpt4 = v; }},
      {"--sms-gateway-url", "CORVINA_SMS_GATEWAY_URL", true,
       [](ServiceConfig& c, const std::string& v) { c.smsGatewayUrl = v; }},
      {"--sms-gateway-body", "CORVINA_SMS_GATEWAY_BODY", true,
       [](ServiceConfig& c, const std::string& v) { c.smsGatewayBody = v; }},
      {"--sms-gateway-header", "CORVINA_SMS_GATEWAY_HEADER", true,
       [](ServiceConfig& c, const std::string& v) { c.smsGatewayHeader = v; }},
      // Like the upstream key, the secret has no flag: the variable or a file.
      {nullptr, "CORVINA_SMS_GATEWAY_SECRET", true,
       [](ServiceConfig& c, const std::string& v) { c.smsGatewaySecret = v; }},
      {"--sms-gateway-secret-file", "CORVINA_SMS_GATEWAY_SECRET_FILE", true,
       [](ServiceConfig& c, const std::string& v) { c.smsGatewaySecretFile = v; }},
      {"--sms-gateway-timeout-ms", "CORVINA_SMS_GATEWAY_TIMEOUT_MS", true,
       [](ServiceConfig& c,
          const std::string& v) { c.smsGatewayTimeoutMs = toInt("--sms-gateway-timeout-ms", v, 100, 60000); }},
      {"--test-clock", "CORVINA_SERVICE_TEST_CLOCK", false,
       [](ServiceConfig& c, const std::string& v) { c.testClock = toBool("--test-clock", v); }},
      {"--verbose", "CORVINA_SERVICE_VERBOSE", false,
       [](ServiceConfig& c, const std::string& v) { c.verbose = toBool("--verbose", v); }},
  };
  // Rows are searched in this order, and the environment pass also applies them in this order.
  return table;
}

// A gateway setting without the address, or a header that could split the request, is refused
// at start rather than found out at the first sign-in.
void checkSmsGateway(const ServiceConfig& c) {
  // Any gateway setting given without a URL is refused rather than ignored.
  bool anySetting = !c.smsGatewayBody.empty() || !c.smsGatewayHeader.empty() || !c.smsGatewaySecret.empty() ||
                    !c.smsGatewaySecretFile.empty();
  if (c.smsGatewayUrl.empty()) {
    if (anySetting) throw std::invalid_argument("the SMS gateway settings need --sms-gateway-url");
    return;
  }
  // The URL must use one of the two HTTP schemes.
  if (c.smsGatewayUrl.rfind("http://", 0) != 0 && c.smsGatewayUrl.rfind("https://", 0) != 0)
    throw std::invalid_argument("--sms-gateway-url must start with http:// or https://");
  // Called for its checks on the template, the default when none is given; the parsed result is
  // not kept.
  parseSmsBodyTemplate(c.smsGatewayBody.empty() ? kDefaultSmsBodyTemplate : c.smsGatewayBody);
  const auto& name = c.smsGatewayHeader;
  // A name holding a colon, CR, LF, space or tab is refused, since it could not stand as one
  // header name.
  if (name.find_first_of(":\r\n \t") != std::string::npos)
    throw std::invalid_argument("--sms-gateway-header must be a bare header name");
  // Header and secret must come together: a secret without a header and a header without a secret
  // are both refused.
  bool secretGiven = !c.smsGatewaySecret.empty() || !c.smsGatewaySecretFile.empty();
  if (secretGiven && name.empty()) throw std::invalid_argument("the SMS gateway secret needs --sms-gateway-header");
  if (!name.empty() && !secretGiven)
    throw std::invalid_argument(
        "--sms-gateway-header needs the secret in CORVINA_SMS_GATEWAY_SECRET or --sms-gateway-secret-file");
  // Only the inline secret is checked for line breaks; a secret file is not read here.
  if (c.smsGatewaySecret.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument("the SMS gateway secret must be one line");
}

}  // namespace

// Starts from the struct defaults plus the build's port and web root, then applies every row whose
// variable `env` returns, in table order, before walking the arguments.
ServiceConfig parseConfig(const std::vector<std::string>& args, const EnvLookup& env, const ConfigDefaults& defaults) {
  ServiceConfig config;
  config.port = defaults.port;
  config.webRoot = defaults.webRoot;
  for (const auto& option : options()) {
    // This pass covers every row, including those without a flag.
    if (auto value = env(option.env)) option.apply(config, *value);
  }
  // Origins from the environment are replaced, not extended, by flags.
  bool originsFromFlags = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // `migrate` counts as a subcommand only as the first argument; anywhere else it is an unknown
    // option.
    if (i == 0 && arg == "migrate") {
      config.migrateOnly = true;
      continue;
    }
    // Help and version are only recorded; parsing goes on, so a later bad option still throws.
    if (arg == "--help" || arg == "-h") {
      config.showHelp = true;
      continue;
    }
    if (arg == "--version") {
      config.showVersion = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Only arguments starting with -- are split, and at the first `=`: `--port=8080` gives name
    // --port and value 8080, while later `=` signs stay in the value.
    if (auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    const Option* match = nullptr;
    for (const auto& option : options()) {
      // Rows without a flag never match, so the upstream key and the gateway secret cannot arrive
      // as arguments.
      if (option.flag && name == option.flag) match = &option;
    }
    if (!match) throw std::invalid_argument("unknown option " + arg);
    std::string value;
    if (match->takesValue) {
      // An inline value wins; otherwise the next argument is taken as the value, even one that
      // starts with --.
      if (inlineValue)
        value = *inlineValue;
      else if (i + 1 < args.size())
        value = args[++i];
      else
        throw std::invalid_argument(name + " needs a value");
    } else {
      // A switch alone means "1"; `--dev=0` passes 0 to toBool and turns it off.
      value = inlineValue.value_or("1");
    }
    // Cleared once, at the first --allow-origin, so the flags replace the environment's origins
    // but accumulate among themselves.
    if (name == "--allow-origin" && !originsFromFlags) {
      config.allowOrigins.clear();
      originsFromFlags = true;
    }
    // An option given twice is applied twice; for single-value fields the last one wins.
    match->apply(config, value);
  }
  // Without a directory from flag or variable, uses $XDG_DATA_HOME/corvina-service, then
  // $HOME/.local/share/corvina-service; an empty variable counts as unset. Example: HOME=/home/u
  // with no XDG_DATA_HOME gives /home/u/.local/share/corvina-service.
  if (config.dataDir.empty()) {
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty())
      config.dataDir = *xdg + "/corvina-service";
    else if (auto home = env("HOME"); home && !home->empty())
      config.dataDir = *home + "/.local/share/corvina-service";
    else
      throw std::invalid_argument("no data directory: pass --data-dir");
  }
  // Checked after all options, so the order of --test-clock and --host does not matter; only these
  // three literal host names pass.
  if (config.testClock && config.host != "127.0.0.1" && config.host != "::1" && config.host != "localhost")
    throw std::invalid_argument("--test-clock only works on a loopback address");
  // The upstream URL may come from either source, so this too is checked only after both passes.
  if (config.backend == "openai" && config.upstreamUrl.empty())
    throw std::invalid_argument("--backend openai needs --upstream-url");
  // Gateway checks run last, on the final values from both sources.
  checkSmsGateway(config);
  return config;
}

// Help text; the defaults it states are written out here by hand and are not read from
// ServiceConfig.
std::string usageText() {
  return R"(Usage: corvina-service [options]
       corvina-service migrate [--database URL | --data-dir DIR]

The stand-in chat service for Corvina: the HTTP API under /api/tessera, reply streams, storage,
and the page build for ordinary browsers. `migrate` brings the database's schema up to date and
exits; instances on PostgreSQL serve only a database migrated to their version.

  --host ADDR               address to listen on (CORVINA_SERVICE_HOST; default 127.0.0.1)
  --port N                  port, 0 picks a free one (CORVINA_SERVICE_PORT; default: the build's port)
  --data-dir DIR            where the database lives; must exist and be writable
                            (CORVINA_SERVICE_DATA_DIR; default: $XDG_DATA_HOME/corvina-service,
                            created when missing)
  --database URL            PostgreSQL instead of SQLite in the data directory, e.g.
                            postgresql://corvina@db.example:5432/corvina; several instances may
                            share it (CORVINA_SERVICE_DATABASE; a password belongs in ~/.pgpass
                            or PGPASSWORD rather than the address)
  --database-pool N         PostgreSQL connections per instance at most (default 4)
  --dev                     development mode: SMS codes go to the log (unless a gateway is set),
                            the payment stand-in is on
                            (CORVINA_SERVICE_DEV=1)
  --web-root DIR            page build to serve at / (CORVINA_SERVICE_WEB_ROOT; empty: none)
  --allow-origin O[,O...]   extra CORS origins besides app://localhost and the service's own
                            (CORVINA_SERVICE_ALLOW_ORIGINS)
  --trusted-proxy ADDR[,ADDR...]
                            load balancers in front of the service: a call from one of these
                            addresses counts for the client its X-Real-IP header names, as the
                            login codes per client address do (CORVINA_SERVICE_TRUSTED_PROXIES)
  --backend offline|openai  model backend (CORVINA_SERVICE_BACKEND; default offline)
  --offline-pace-ms N       gap between offline reply events (default 30)
  --offline-piece-bytes N   bytes added per offline event (default 24)
  --checkpoint-ms N         how often streaming replies are saved, all in one transaction
                            (default 1000)
  --free-questions N        free gpt-3.5-turbo questions of a new anonymous account (default 10)
  --max-connections N       open connections at most (default 4096; lowered to fit the
                            descriptor limit); at the cap the service stops accepting until one
                            closes (CORVINA_SERVICE_MAX_CONNECTIONS)
  --max-connections-per-address N
                            open connections per client address (default 256)
  --header-timeout-ms N     a request head must arrive within this time (default 10000)
  --body-timeout-ms N       a request body must arrive within this time after its head
                            (default 30000)
  --stream-backlog-bytes N  a reply stream whose reader falls this far behind is dropped; its
                            reply is still generated and stored (default 262144)
  --stream-resume-ms N      how long a reply goes on after its reader left, for the reader to
                            come back with Last-Event-ID; if none does, the reply is stored as
                            the reader left it, marked interrupted (default 10000; 0: at once)
  --stream-stall-ms N       a reply stream whose reader takes no bytes at all for this long is
                            dropped the same way (default 30000)
  --max-streams N           replies being generated at once (default 1024)
  --max-streams-per-account N
                            replies being generated at once for one account (default 4)
  --stream-lease-seconds N  a reply's place under the caps is held this long past its
                            instance's last sign of life; a reply whose instance is gone this
                            long is taken over by another (default 10)
  --max-list-items N        app lists ("/roles") answer the most recent N apps (default 200)
  --max-apps-per-account N  apps one account may create (default 100)
  --sms-per-address-hourly N
                            login codes per client address per hour (default 10)
  --sms-hourly N            login codes per hour in all (default 200)
  --upstream-url URL        OpenAI-compatible base address, e.g. https://api.openai.com/v1
                            (CORVINA_UPSTREAM_URL)
  --upstream-key-file FILE  file holding the upstream key (CORVINA_UPSTREAM_KEY_FILE; or the key
                            itself in CORVINA_UPSTREAM_KEY)
  --upstream-model-gpt35 M  upstream model for gpt-3.5-turbo (CORVINA_UPSTREAM_MODEL_GPT35)
  --upstream-model-gpt4 M   upstream model for gpt-4 (CORVINA_UPSTREAM_MODEL_GPT4)
  --sms-gateway-url URL     send SMS codes by a JSON POST to this address; outside development
                            mode nothing else sends them (CORVINA_SMS_GATEWAY_URL)
  --sms-gateway-body JSON   the POST's body: a JSON object whose strings may hold {phone} and
                            must hold {code} (CORVINA_SMS_GATEWAY_BODY;
                            default {"phone":"{phone}","code":"{code}"})
  --sms-gateway-header NAME header carrying the gateway's secret, e.g. Authorization
                            (CORVINA_SMS_GATEWAY_HEADER); the secret itself is the first line of
                            --sms-gateway-secret-file FILE (CORVINA_SMS_GATEWAY_SECRET_FILE) or
                            CORVINA_SMS_GATEWAY_SECRET; it is never logged
  --sms-gateway-timeout-ms N  time the gateway has to answer (default 10000)
  --verbose                 log every request (CORVINA_SERVICE_VERBOSE=1)
  --test-clock              tests only: POST /__test/clock {"advance": seconds} moves the service's
                            clock forward; refused unless the service listens on loopback
  --help, --version
)";
}

}  // namespace corvina
