#pragma once
// The listening socket handed over by a service manager (systemd socket activation: LISTEN_PID,
// LISTEN_FDS, descriptors from 3 on). Done by hand: the protocol is two variables and one
// descriptor, not worth a dependency on libsystemd.
#include <optional>
#include <string>

#include "program/config.hpp"

namespace corvina {

inline constexpr int kFirstInheritedFd = 3;

// How many descriptors the environment hands to the process `pid`: 0 when the variables are
// missing or meant for another process (a parent's leftovers). Throws std::invalid_argument on
// values that cannot be meant for anyone, or on more than one socket (the service listens once).
int inheritedSocketCount(const EnvLookup& env, long pid);

// The inherited listening socket, checked (a stream socket that listens), made non-blocking and
// close-on-exec; the variables are cleared so that no child sees them. nullopt when nothing was
// handed over. Throws std::runtime_error when the descriptor is not a listening stream socket.
std::optional<int> takeInheritedSocket();

// "127.0.0.1" for an IPv4 or IPv6 socket's local address (the host part only).
std::string socketHost(int fd);

}  // namespace corvina
