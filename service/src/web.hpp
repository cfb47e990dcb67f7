#pragma once
// Pure pieces of the HTTP side: serving the page build, CORS decisions, HTML escaping.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvina {

// Maps a request path to a file under `root`: an existing file is served as is; a route path
// (its last segment has no dot) gets "index.html"; anything else, or any path that would leave
// the root (dot segments, NUL, backslashes, symlinks pointing out), gets nullopt.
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

inline constexpr const char* kAllowedHeaders =
    "Authorization, Content-Type, X-Auth-AppId, X-Auth-Timestamp, X-Auth-Platform, X-Auth-Openid";

std::string htmlEscape(std::string_view text);

// For a service bound to loopback: true when the Host header names a loopback host (any port).
// Pages on other names that resolve to 127.0.0.1 (DNS rebinding) are turned away.
bool isLoopbackHostHeader(std::string_view host);
bool isLoopbackAddress(std::string_view address);

}  // namespace corvina
