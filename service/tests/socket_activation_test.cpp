/*
 * Checks that inheritedSocketCount reads LISTEN_PID and LISTEN_FDS through an injected lookup
 * instead of the real environment. It counts sockets only when the pid names the given process,
 * and throws invalid_argument on values it cannot accept.
 */
#include "program/socket_activation.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace corvina;

namespace {
// Builds a lookup over a copy of the map, so each case's environment outlives the call; a missing
// name yields nullopt, as an unset variable would.
EnvLookup envOf(const std::map<std::string, std::string>& values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

TEST(SocketActivation, CountsTheSocketsHandedToThisProcessOnly) {
  struct Case {
    std::map<std::string, std::string> env;
    int expected;
  };
  const Case cases[] = {
      {{}, 0},
      {{{"LISTEN_FDS", "1"}}, 0},   // no pid: not for us
      {{{"LISTEN_PID", "42"}}, 0},  // no count
      {{{"LISTEN_PID", "42"}, {"LISTEN_FDS", "1"}}, 1},
      {{{"LISTEN_PID", "42"}, {"LISTEN_FDS", "0"}}, 0},
      {{{"LISTEN_PID", "41"}, {"LISTEN_FDS", "1"}}, 0},     // a parent's leftovers
      {{{"LISTEN_PID", "41"}, {"LISTEN_FDS", "junk"}}, 0},  // for another process: not ours to judge
  };
  // Every case passes 42 as this process's pid, so only entries with LISTEN_PID 42 can yield a
  // nonzero count.
  for (const auto& c : cases) EXPECT_EQ(inheritedSocketCount(envOf(c.env), 42), c.expected);
}

TEST(SocketActivation, RefusesValuesNoManagerWouldSet) {
  const std::map<std::string, std::string> bad[] = {
      {{"LISTEN_PID", "x"}, {"LISTEN_FDS", "1"}},     {{"LISTEN_PID", "-1"}, {"LISTEN_FDS", "1"}},
      {{"LISTEN_PID", "42"}, {"LISTEN_FDS", "many"}}, {{"LISTEN_PID", "42"}, {"LISTEN_FDS", "-2"}},
      {{"LISTEN_PID", "42"}, {"LISTEN_FDS", "2"}},  // the service listens on one socket
  };
  // Malformed values throw only when the pid matches; junk under another pid gives 0 in the table
  // above.
  for (const auto& env : bad) EXPECT_THROW(inheritedSocketCount(envOf(env), 42), std::invalid_argument);
}
