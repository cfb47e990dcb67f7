/*
 * Tests how command-line flags and environment variables become a ServiceConfig. The environment
 * is given as a map and the built-in defaults are fixed, so the results depend on nothing in the
 * machine running the tests.
 */
#include "program/config.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace corvina;

namespace {
// Looks names up in env, with absent names giving nullopt; the last argument supplies the
// defaults, port 8420 and web root /srv/dist, that the first test reads back.
ServiceConfig parse(const std::vector<std::string>& args,
                    std::map<std::string, std::string> env = {{"HOME", "/home/u"}}) {
  return parseConfig(args,
                     [&](const char* name) -> std::optional<std::string> {
                       auto it = env.find(name);
                       if (it == env.end()) return std::nullopt;
                       return it->second;
                     },
                     {8420, "/srv/dist"});
}
}  // namespace

TEST(Config, DefaultsToLoopbackTheBuildPortAndAPerUserDataDirectory) {
  auto c = parse({});
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.port, 8420);
  // With no flag the data directory is built under HOME in .local/share, and XDG_DATA_HOME, when
  // set, replaces that base.
  EXPECT_EQ(c.dataDir, "/home/u/.local/share/corvina-service");
  EXPECT_FALSE(c.dataDirExplicit);
  EXPECT_FALSE(c.dev);
  EXPECT_EQ(c.webRoot, "/srv/dist");
  EXPECT_EQ(c.backend, "offline");
  EXPECT_EQ(parse({}, {{"XDG_DATA_HOME", "/x"}}).dataDir, "/x/corvina-service");
}

TEST(Config, FlagsWinOverTheirEnvironmentVariables) {
  std::map<std::string, std::string> env = {{"HOME", "/h"},
                                            {"CORVINA_SERVICE_PORT", "9000"},
                                            {"CORVINA_SERVICE_DEV", "1"},
                                            {"CORVINA_SERVICE_ALLOW_ORIGINS", "http://a,http://b"}};
  auto fromEnv = parse({}, env);
  EXPECT_EQ(fromEnv.port, 9000);
  EXPECT_TRUE(fromEnv.dev);
  EXPECT_EQ(fromEnv.allowOrigins, (std::vector<std::string>{"http://a", "http://b"}));
  // Both the --name=value and --name value forms are accepted, and --allow-origin replaces the
  // environment's list instead of adding to it.
  auto fromFlags = parse({"--port=9100", "--dev=0", "--allow-origin", "http://c", "--data-dir", "/d"}, env);
  EXPECT_EQ(fromFlags.port, 9100);
  EXPECT_FALSE(fromFlags.dev);
  EXPECT_EQ(fromFlags.allowOrigins, (std::vector<std::string>{"http://c"}));
  EXPECT_EQ(fromFlags.dataDir, "/d");
  EXPECT_TRUE(fromFlags.dataDirExplicit);
}

TEST(Config, TakesTheUpstreamKeyOnlyFromTheEnvironmentOrAFile) {
  auto c = parse({"--backend", "openai", "--upstream-url", "http://u/v1"},
                 {{"HOME", "/h"}, {"CORVINA_UPSTREAM_KEY", "sk-1"}});
  EXPECT_EQ(c.upstreamKey, "sk-1");
  // A key given as a flag is refused outright, even with no backend chosen.
  EXPECT_THROW(parse({"--upstream-key", "sk-2"}), std::invalid_argument);
}

TEST(Config, TakesTrustedProxiesAsCanonicalAddresses) {
  EXPECT_TRUE(parse({}).trustedProxies.empty());
  // The written-out IPv6 loopback comes back as ::1.
  EXPECT_EQ(parse({"--trusted-proxy", "127.0.0.1,0:0:0:0:0:0:0:1"}).trustedProxies,
            (std::vector<std::string>{"127.0.0.1", "::1"}));
}

TEST(Config, RefusesBadValuesWithAMessage) {
  // Each is refused: out of range, not a number, missing value, unknown backend, openai with no
  // key or URL, unknown flag, a boolean in neither form, a negative pace, the test clock on a
  // non-loopback host, a host name, and a network range.
  const std::vector<std::vector<std::string>> bad = {{"--port", "70000"},
                                                     {"--port", "x"},
                                                     {"--port"},
                                                     {"--backend", "magic"},
                                                     {"--backend", "openai"},
                                                     {"--bogus"},
                                                     {"--dev=maybe"},
                                                     {"--offline-pace-ms", "-1"},
                                                     {"--host", "0.0.0.0", "--test-clock"},
                                                     {"--trusted-proxy", "proxy.example"},
                                                     {"--trusted-proxy", "127.0.0.1,10.0.0.0/8"}};
  for (const auto& args : bad) EXPECT_THROW(parse(args), std::invalid_argument) << args[0];
  EXPECT_THROW(parse({}, {}), std::invalid_argument);  // no HOME, no XDG_DATA_HOME, no --data-dir
}
