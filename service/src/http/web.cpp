/*
 * Pure helpers for the HTTP side: confining request paths to a served folder, percent decoding and
 * encoding, content types, HTML escaping, Host header and IP address parsing, a byte-level request
 * framer, and the page's content security policy. The two path resolvers decode the URL path,
 * refuse any segment starting with a dot, and return only files whose real path stays under the
 * real root, with an index.html fallback for routes. RequestFramer takes one connection's bytes in
 * order: feed collects lines, hands each to endLine, and endLine calls endHead at the blank line,
 * which sets the body length. inlineScripts extracts inline script texts, and pagePolicy builds a
 * policy that admits the script hashes it is given.
 */
#include "http/web.hpp"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace corvina {

namespace {

// Returns the digit's value 0–15, or -1 for any non-hex character; percentDecode then copies a
// malformed escape as literal text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// stat follows symlinks, so a link to a regular file counts; a missing path or a directory gives
// false.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Resolves symlinks, "." and ".." into an absolute path; nullopt when the path does not exist or
// cannot be resolved.
std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape needs two characters after the '%': "%41" becomes "A", while a trailing "%4" or
    // "%zz" is copied unchanged.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // A decoded byte can be anything, NUL and '/' included, which is why resolveUnder checks
        // the path after decoding.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // '+' becomes a space only for form-style text; path decoding passes false so a literal '+' in
    // a file name survives.
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

namespace {

std::optional<std::string> resolveUnder(const std::string& root, std::string_view urlPath, bool routeFallback) {
  if (root.empty() || urlPath.empty() || urlPath.front() != '/') return std::nullopt;
  std::string path = percentDecode(urlPath, false);
  // Checked after decoding, so "%00" and "%5C" cannot get through as escapes.
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::nullopt;
  size_t start = 1;
  std::string lastSegment;
  // The "<=" lets a trailing slash yield a final empty segment, so "/docs/" ends with an empty
  // lastSegment. For "/" there is one empty segment, the file check is skipped, and the route
  // fallback returns index.html.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    // Dot segments are refused rather than normalised; hidden files (".env", ".git/") never leave.
    if (!segment.empty() && segment.front() == '.') return std::nullopt;
    lastSegment = segment;
    start = end + 1;
  }
  auto rootReal = realPath(root);
  if (!rootReal) return std::nullopt;
  std::string candidate = *rootReal + path;
  // An empty last segment (a trailing slash) never maps to a file, even when the folder holds one.
  if (!lastSegment.empty() && isRegularFile(candidate)) {
    auto resolved = realPath(candidate);
    // The real path must start with the real root followed by "/", so a symlink leading outside is
    // refused, and so is a sibling folder such as "/srv/www2" next to the root "/srv/www".
    if (resolved && resolved->rfind(*rootReal + "/", 0) == 0) return resolved;
    return std::nullopt;
  }
  // A dot in the last segment marks an asset, so a missing "/app/settings" falls back to
  // index.html while a missing "/app.js" gets nullopt.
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
    // Only RFC 3986 unreserved characters stay as they are; every other byte, each byte of a
    // multi-byte UTF-8 character included, becomes %XX, so "a b.txt" becomes "a%20b.txt".
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      // High nibble, then low nibble, both as upper-case hex digits.
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return "attachment; filename*=UTF-8''" + encoded;
}

std::string mimeType(std::string_view path) {
  // The extension is whatever follows the last dot, matched case-sensitively, so "logo.PNG" and a
  // path with no dot both get application/octet-stream.
  auto dot = path.rfind('.');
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
  // Escapes the five characters that can end a text node or a quoted attribute; every other byte,
  // UTF-8 included, passes through.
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
  // Compares the text exactly as given, with no parsing or case folding.
  return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

std::optional<std::string> canonicalIpAddress(std::string_view text) {
  // An embedded NUL would end the C string early, so the parsers would see only the prefix before
  // it; such text is refused instead.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  char out[INET6_ADDRSTRLEN];
  in_addr v4{};
  // Parsing and printing back yields a single text form for each address, so "::0:1" comes out as
  // "::1".
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1 && inet_ntop(AF_INET, &v4, out, sizeof out)) return std::string(out);
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1 && inet_ntop(AF_INET6, &v6, out, sizeof out)) return std::string(out);
  return std::nullopt;
}

std::optional<HostPort> parseHostHeader(std::string_view value) {
  HostPort out;
  std::string_view rest;
  if (!value.empty() && value.front() == '[') {
    auto close = value.find(']');
    // A missing "]" and an empty "[]" (close == 1) are refused; inside the brackets only hex
    // digits, ':' and '.' pass, lower-cased.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    for (char c : value.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
      out.host.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    rest = value.substr(close + 1);
  } else {
    // Without brackets the first colon ends the name, so a bare IPv6 address such as "::1" leaves
    // an empty name and is refused.
    auto colon = value.find(':');
    std::string_view name = value.substr(0, colon);
    if (name.empty() || name.size() > 253) return std::nullopt;
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return std::nullopt;
      out.host.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
  }
  if (rest.empty()) return out;
  // The port part must be ':' plus one to five digits: "example.com:" is refused, and the value
  // can reach at most 99999 before the 65535 check. "localhost:8420" gives host "localhost" and
  // port 8420.
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
  unsigned port = 0;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  out.port = static_cast<uint16_t>(port);
  return out;
}

bool isLoopbackHostHeader(std::string_view host) {
  auto parsed = parseHostHeader(host);
  // The parser has already lower-cased the host, so "LOCALHOST:80" and "[::1]:8420" pass; the port
  // is ignored.
  return parsed && (parsed->host == "127.0.0.1" || parsed->host == "localhost" || parsed->host == "::1");
}

// A linear scan that returns the first field with this name. Names are stored lower-cased, so
// callers must pass a lower-case name.
std::optional<std::string> RequestHead::field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

size_t RequestHead::count(std::string_view name) const {
  size_t n = 0;
  // endHead uses this count to refuse a repeated Host field or any Transfer-Encoding field.
  for (const auto& entry : fields) n += entry.first == name;
  return n;
}

std::optional<FramingRefusal> RequestFramer::feed(std::string_view bytes) {
  size_t i = 0;
  // Once a refusal has happened, every later call returns nullopt at once, so a refusal is
  // reported only once.
  while (i < bytes.size() && !refused_) {
    if (phase_ == Phase::Body) {
      // Body bytes are only counted down, never stored, and do not count against the head limit.
      // Bytes left in the chunk after a body ends start the next pipelined head.
      uint64_t take = std::min<uint64_t>(bodyLeft_, bytes.size() - i);
      bodyLeft_ -= take;
      i += static_cast<size_t>(take);
      if (bodyLeft_ == 0) phase_ = Phase::Waiting;
      continue;
    }
    if (phase_ == Phase::Waiting) {
      // The first byte of a request resets the per-request state; head_ stays readable through
      // head() until this point.
      phase_ = Phase::Head;
      ++headsStarted_;
      headBytes_ = 0;
      line_.clear();
      head_ = RequestHead{};
    }
    char c = bytes[i++];
    // The limit counts every byte of the head, including CR, LF and any blank lines before the
    // request line. With maxHead_ 8192, byte 8193 is refused with 431.
    if (++headBytes_ > maxHead_) {
      refused_ = true;
      return FramingRefusal{431, "请求头过大"};
    }
    if (c != '\n') {
      line_.push_back(c);
      continue;
    }
    if (auto refusal = endLine()) {
      refused_ = true;
      return refusal;
    }
  }
  return std::nullopt;
}

std::optional<FramingRefusal> RequestFramer::endLine() {
  std::string line = std::move(line_);
  // A moved-from string is left in an unspecified state, so it is cleared before it is reused.
  line_.clear();
  // Only one trailing CR is removed, so lines may end with either CRLF or a bare LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const FramingRefusal malformed{400, "请求格式有误"};
  if (head_.method.empty()) {
    if (line.empty()) return std::nullopt;  // empty lines before a request line are skipped
    auto space = line.find(' ');
    if (space == std::string::npos || space == 0) return malformed;
    head_.method = line.substr(0, space);
    auto targetEnd = line.find(' ', space + 1);
    // "GET /a HTTP/1.1" gives method "GET" and target "/a"; when there is no second space, the
    // target is the rest of the line.
    head_.target = line.substr(space + 1, targetEnd == std::string::npos ? std::string::npos : targetEnd - space - 1);
    return std::nullopt;
  }
  if (line.empty()) return endHead();
  if (line.front() == ' ' || line.front() == '\t') return malformed;  // obsolete line folding
  auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return malformed;
  std::string name = line.substr(0, colon);
  for (char& ch : name) {
    if (ch == ' ' || ch == '\t') return malformed;  // no space before the colon
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  std::string value = line.substr(colon + 1);
  // When the value is all blanks, find_first_not_of returns npos and erase clears everything, so
  // "X:   " gives an empty value.
  value.erase(0, value.find_first_not_of(" \t"));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  head_.fields.emplace_back(std::move(name), std::move(value));
  return std::nullopt;
}

std::optional<FramingRefusal> RequestFramer::endHead() {
  // Counted before any check, so a refused head is counted too.
  ++headsDone_;
  const FramingRefusal malformed{400, "请求格式有误"};
  const std::string& m = head_.method;
  // Method names are compared case-sensitively, so "get" is refused with 405.
  if (m != "GET" && m != "POST" && m != "HEAD" && m != "OPTIONS") return FramingRefusal{405, "不支持的请求方法"};
  if (head_.count("transfer-encoding") > 0) return malformed;
  if (head_.count("host") > 1) return malformed;
  std::optional<uint64_t> length;
  for (const auto& [name, value] : head_.fields) {
    if (name != "content-length") continue;
    // At most 18 digits keeps the number below 10^18, so stoull cannot throw; a sign, a space or a
    // list such as "5,5" is refused.
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
      return malformed;
    uint64_t parsed = std::stoull(value);
    if (length && *length != parsed) return malformed;  // two different lengths: which one ends the body?
    // Repeats with an equal value, such as two "Content-Length: 5" lines, count as one length.
    length = parsed;
  }
  uint64_t body = length.value_or(0);
  if (body > 0 && m != "POST") return malformed;  // the parser would read these bytes as the next request
  if (body > maxBody_) return FramingRefusal{413, "请求内容过大"};
  bodyLeft_ = body;
  // With no body, the framer returns to Waiting so the next byte begins the next head.
  phase_ = body > 0 ? Phase::Body : Phase::Waiting;
  return std::nullopt;
}

std::vector<std::string> inlineScripts(std::string_view html) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // tolower maps each byte to one byte, so offsets found in the folded copy also fit html, and
  // each script's text is taken from html with its case kept.
  const std::string folded = lower(html);
  std::vector<std::string> scripts;
  size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    size_t tagEnd = folded.find('>', at);
    // An unterminated tag or script ends the scan; scripts found before it are still returned.
    if (tagEnd == std::string::npos) break;
    size_t close = folded.find("</script", tagEnd);
    if (close == std::string::npos) break;
    std::string_view tag = std::string_view(folded).substr(at, tagEnd - at);
    // The tag runs from "<script" up to before '>'; it counts as external only if "src=" follows a
    // space, a tab or a newline.
    const bool external = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
                          tag.find("\nsrc=") != std::string_view::npos;
    // "<SCRIPT>a()</script>" yields "a()".
    if (!external) scripts.emplace_back(html.substr(tagEnd + 1, close - tagEnd - 1));
    // 8 is the length of "</script", so the search resumes past the closing tag.
    at = close + 8;
  }
  return scripts;
}

std::string pagePolicy(const std::vector<std::string>& scriptHashes) {
  std::string scripts = "'self'";
  // Each hash is quoted and appended after 'self': {"sha256-X"} gives "script-src 'self'
  // 'sha256-X'".
  for (const auto& hash : scriptHashes) scripts += " '" + hash + "'";
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
         "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

}  // namespace corvina
