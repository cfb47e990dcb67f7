/*
 * Helpers for the HTTP layer: percent-decoding, mapping URL paths to files under a root directory,
 * Content-Disposition and Content-Type values, HTML escaping and loopback checks. resolveUnder
 * serves both file resolvers, which differ only in whether an unmatched route falls back to
 * index.html.
 */
#include "web.hpp"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>

namespace corvina {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

// Hex digits of either case are accepted. plusIsSpace turns '+' into a space, as in form-encoded
// text.
std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

namespace {

std::optional<std::string> resolveUnder(const std::string& root, std::string_view urlPath, bool routeFallback) {
  if (root.empty() || urlPath.empty() || urlPath.front() != '/') return std::nullopt;
  std::string path = percentDecode(urlPath, false);
  // Checked after decoding, so an encoded NUL or backslash ("%00", "%5C") is refused as well.
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::nullopt;
  // Refuse every dot segment instead of normalising it.
  size_t start = 1;
  std::string lastSegment;
  // The loop runs while start <= size, so a trailing slash yields a final empty segment. "/a/"
  // leaves lastSegment empty, which skips the file lookup and goes to the index fallback.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    lastSegment = segment;
    start = end + 1;
  }
  // The root is resolved first so that both the candidate path and the final prefix check use its
  // canonical form.
  auto rootReal = realPath(root);
  if (!rootReal) return std::nullopt;
  std::string candidate = *rootReal + path;
  if (!lastSegment.empty() && isRegularFile(candidate)) {
    auto resolved = realPath(candidate);
    // realpath follows symlinks, and the result must still start with the root plus a slash. A
    // link leading outside the root, or to a sibling such as "/srv/www2" for root "/srv/www", is
    // refused.
    if (resolved && resolved->rfind(*rootReal + "/", 0) == 0) return resolved;
    return std::nullopt;
  }
  // A last segment with a dot looks like a missing asset, so it gets no index.html: "/chat/42"
  // falls back, "/app.js" does not.
  if (!routeFallback || lastSegment.find('.') != std::string::npos) return std::nullopt;
  std::string index = *rootReal + "/index.html";
  if (isRegularFile(index)) return index;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolveStaticFile(const std::string& root, std::string_view urlPath) {
  return resolveUnder(root, urlPath, true);
}

std::optional<std::string> resolvePlainFile(const std::string& root, std::string_view urlPath) {
  return resolveUnder(root, urlPath, false);
}

std::string attachmentDisposition(std::string_view fileName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : fileName) {
    // Every other byte, including each byte of a UTF-8 name, becomes %XX with uppercase hex; a
    // space, for example, becomes %20.
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return "attachment; filename*=UTF-8''" + encoded;
}

std::string mimeType(std::string_view path) {
  auto dot = path.rfind('.');
  // The extension is whatever follows the last dot and is matched case-sensitively. No dot, or an
  // extension not in the table, gives application/octet-stream.
  std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
  static const std::pair<const char*, const char*> table[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  for (const auto& [e, type] : table) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool isLoopbackAddress(std::string_view address) {
  // Exact string matches only.
  return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

bool isLoopbackHostHeader(std::string_view host) {
  std::string_view name = host;
  // A bracketed IPv6 host may be followed only by a port: "[::1]:8080" passes, "[::1]x" does not.
  if (!name.empty() && name.front() == '[') {
    auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    return name.substr(1, close - 1) == "::1";
  }
  // For other hosts everything from the first colon on is dropped, so "localhost:3000" matches.
  if (auto colon = name.find(':'); colon != std::string_view::npos) name = name.substr(0, colon);
  return name == "127.0.0.1" || name == "localhost";
}

}  // namespace corvina
