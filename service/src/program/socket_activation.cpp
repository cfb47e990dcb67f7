/*
 * Takes over a listening socket that a service manager passes through LISTEN_PID and LISTEN_FDS.
 * inheritedSocketCount reads the two variables through an injected lookup and decides how many
 * descriptors belong to this process. takeInheritedSocket calls it with the real environment and
 * pid, clears the variables, then checks descriptor 3 and prepares it. socketHost turns a socket's
 * local address into host text.
 */
#include "program/socket_activation.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "api/params.hpp"

namespace corvina {

int inheritedSocketCount(const EnvLookup& env, long pid) {
  auto listenPid = env("LISTEN_PID");
  auto listenFds = env("LISTEN_FDS");
  // Either variable missing means nothing was handed over, and neither value is parsed.
  if (!listenPid || !listenFds) return 0;
  auto forPid = parseInteger(*listenPid);
  auto count = parseInteger(*listenFds);
  // The pid is checked first, so a malformed LISTEN_FDS meant for another process is ignored and
  // returns 0.
  if (!forPid || *forPid <= 0) throw std::invalid_argument("LISTEN_PID is not a process id: " + *listenPid);
  if (*forPid != pid) return 0;
  if (!count || *count < 0) throw std::invalid_argument("LISTEN_FDS is not a count: " + *listenFds);
  // For example, LISTEN_FDS=2 throws, while 0 or 1 is returned as it is.
  if (*count > 1)
    throw std::invalid_argument("LISTEN_FDS hands over " + *listenFds + " sockets; the service listens on one");
  return static_cast<int>(*count);
}

std::optional<int> takeInheritedSocket() {
  int count = inheritedSocketCount(
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
      },
      static_cast<long>(::getpid()));
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (count == 0) return std::nullopt;

  const int fd = kFirstInheritedFd;
  int type = 0;
  int listening = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
    throw std::runtime_error("the inherited descriptor 3 is not a stream socket");
  length = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
    throw std::runtime_error("the inherited socket does not listen");
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

std::string socketHost(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // A failed getsockname gives an empty host. Families other than IPv4 and IPv6 leave the zeroed
  // buffer, which is also empty.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace corvina
