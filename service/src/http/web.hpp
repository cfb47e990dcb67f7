#pragma once
// Pure pieces of the HTTP side: serving the page build, CORS decisions, HTML escaping.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvina {

// Maps a request path to a file under `root`: an existing file is served as is; a route path
// (its last segment has no dot) gets "index.html"; anything else, or any path that would leave
// the root (dot segments, NUL, backslashes, symlinks pointing out) or names a hidden file or
// folder (a segment starting with "."), gets nullopt.
std::optional<std::string> resolveStaticFile(const std::string& root, std::string_view urlPath);
// The same confinement for a folder of plain files (the downloads): an existing file or nullopt,
// never an index page.
std::optional<std::string> resolvePlainFile(const std::string& root, std::string_view urlPath);
// "attachment" with the file's name as RFC 6266 / 5987 want it (every byte outside the plain
// set percent-encoded), so no name can break the header.
std::string attachmentDisposition(std::string_view fileName);
std::string mimeType(std::string_view path);
std::string percentDecode(std::string_view text, bool plusIsSpace);

class CorsPolicy {
public:
  void allow(const std::string& origin) { origins_.insert(origin); }
  bool allows(const std::string& origin) const { return origins_.count(origin) > 0; }

private:
  std::set<std::string> origins_;
};

// Last-Event-ID: a reply stream's reader coming back from another origin (the desktop page).
inline constexpr const char* kAllowedHeaders =
    "Authorization, Content-Type, X-Auth-AppId, X-Auth-Timestamp, X-Auth-Platform, X-Auth-Openid, Last-Event-ID";

std::string htmlEscape(std::string_view text);

struct HostPort {
  std::string host;  // lower-cased; an IPv6 address without its brackets
  std::optional<uint16_t> port;
};

// Reads a Host header (or an absolute target's authority) as host[:port] and nothing else: no
// user info, no path, no empty port, a name of letters, digits, "-", "." and "_", or a bracketed
// IPv6 address.
std::optional<HostPort> parseHostHeader(std::string_view value);

// For a service bound to loopback: true when the Host header names a loopback host (any port).
// Pages on other names that resolve to 127.0.0.1 (DNS rebinding) are turned away.
bool isLoopbackHostHeader(std::string_view host);
bool isLoopbackAddress(std::string_view address);

// An IPv4 or IPv6 address in its canonical text form ("127.0.0.1", "::1"); nullopt for anything
// else, names included.
std::optional<std::string> canonicalIpAddress(std::string_view text);

// The request head as the framing check sees it. Field names are lower-cased.
struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;
  std::optional<std::string> field(std::string_view name) const;
  size_t count(std::string_view name) const;
};

struct FramingRefusal {
  int status;  // 400, 405, 413 or 431
  std::string message;
};

// Follows one connection's request bytes as they arrive, ahead of the HTTP parser, so the
// service knows when a request head starts and ends and when its body ends (deadlines), and
// refuses framing that two parsers could read differently before any body is read: several
// different Content-Length values, Transfer-Encoding, a body on anything but POST, obsolete line
// folding, a body or a head over the limits, a method the service does not serve.
class RequestFramer {
public:
  enum class Phase { Waiting, Head, Body };
  RequestFramer(size_t maxHeadBytes, size_t maxBodyBytes) : maxHead_(maxHeadBytes), maxBody_(maxBodyBytes) {}

  // The first refusal ends the following: later bytes are ignored.
  std::optional<FramingRefusal> feed(std::string_view bytes);
  Phase phase() const { return phase_; }
  uint64_t headsStarted() const { return headsStarted_; }
  uint64_t headsDone() const { return headsDone_; }
  const RequestHead& head() const { return head_; }

private:
  std::optional<FramingRefusal> endLine();
  std::optional<FramingRefusal> endHead();

  size_t maxHead_;
  size_t maxBody_;
  Phase phase_ = Phase::Waiting;
  uint64_t headsStarted_ = 0;
  uint64_t headsDone_ = 0;
  bool refused_ = false;
  size_t headBytes_ = 0;
  uint64_t bodyLeft_ = 0;
  std::string line_;
  RequestHead head_;
};

// Headers every answer carries, and the ones the page build carries on top.
inline constexpr const char* kNoSniff = "nosniff";

// The text of every inline script (a <script> element without "src") of an HTML document.
std::vector<std::string> inlineScripts(std::string_view html);
// The page build's content security policy: only its own origin, inline styles (the page sets
// them), the inline scripts whose hashes ('sha256-…') are given, and no framing.
std::string pagePolicy(const std::vector<std::string>& scriptHashes);

}  // namespace corvina
