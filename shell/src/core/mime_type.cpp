/*
 * Chooses the MIME type of a served asset. detect_content_type first tries container formats that
 * need a look inside (ISO base media, RIFF, EBML), then the fixed signature table, then a few
 * bit-pattern and text checks, returning the first match. mime_type_for_extension maps a file-name
 * extension, and mime_type_for combines the two. All matching compares raw bytes against fixed
 * strings, with no state kept between calls.
 */
#include "core/mime_type.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace corvina {
namespace {

using namespace std::literals;

using Bytes = std::span<const std::uint8_t>;

// True when `signature` occurs at `offset`; a span too short for it never matches, so callers need
// no length check of their own.
bool has_at(Bytes bytes, std::size_t offset, std::string_view signature) {
  if (bytes.size() < offset + signature.size()) return false;
  return std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char s, std::uint8_t b) { return static_cast<std::uint8_t>(s) == b; });
}

bool starts(Bytes bytes, std::string_view signature) { return has_at(bytes, 0, signature); }

// ISO base media files ("....ftypBRND"): the major brand tells image, audio and video apart.
std::optional<std::string_view> ftyp_type(Bytes bytes) {
  // Needs at least 12 bytes for the four-byte brand at offset 8; any brand not listed counts as
  // MP4 video.
  if (!has_at(bytes, 4, "ftyp") || bytes.size() < 12) return std::nullopt;
  const std::string_view brand(reinterpret_cast<const char*>(bytes.data()) + 8, 4);
  if (brand == "avif" || brand == "avis") return "image/avif";
  if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis") return "image/heic";
  if (brand == "mif1" || brand == "msf1") return "image/heif";
  if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
  if (brand == "qt  ") return "video/quicktime";
  if (brand.starts_with("3g2")) return "video/3gpp2";
  if (brand.starts_with("3gp")) return "video/3gpp";
  if (brand == "crx ") return "image/x-canon-cr3";
  return "video/mp4";
}

// Matroska and WebM share the EBML header; the doc type names which one it is.
std::optional<std::string_view> ebml_type(Bytes bytes) {
  if (!starts(bytes, "\x1A\x45\xDF\xA3"sv)) return std::nullopt;
  // Only the first 64 bytes, or fewer in a short file, are searched for "webm"; any other EBML
  // file is reported as Matroska.
  const std::size_t window = std::min<std::size_t>(bytes.size(), 64);
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), window);
  if (head.find("webm") != std::string_view::npos) return "video/webm";
  return "video/x-matroska";
}

std::optional<std::string_view> riff_type(Bytes bytes) {
  if (!starts(bytes, "RIFF")) return std::nullopt;
  if (has_at(bytes, 8, "WEBP")) return "image/webp";
  if (has_at(bytes, 8, "WAVE")) return "audio/x-wav";
  if (has_at(bytes, 8, "AVI ")) return "video/x-msvideo";
  // Any other RIFF form falls through to the remaining checks.
  return std::nullopt;
}

bool is_mp3(Bytes bytes) {
  // A leading ID3 tag counts as MP3 without looking further.
  if (starts(bytes, "ID3")) return true;
  // MPEG audio frame sync with layer III.
  return bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] == 0xFB || bytes[1] == 0xF3 || bytes[1] == 0xF2);
}

bool is_aac(Bytes bytes) { return bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] == 0xF1 || bytes[1] == 0xF9); }

bool is_whitespace(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

// The HTML patterns of the WHATWG sniffing rules: after leading whitespace, one of these
// tags (any case) followed by a space or ">".
std::optional<std::string_view> markup_type(Bytes bytes) {
  // Leading whitespace is skipped first, so " <html>" still matches.
  std::size_t start = 0;
  while (start < bytes.size() && is_whitespace(bytes[start])) ++start;
  const Bytes rest = bytes.subspan(start);

  static constexpr std::array<std::string_view, 17> kHtmlTags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (std::string_view tag : kHtmlTags) {
    // A tag needs one more byte after it for the space-or-">" test, so input that ends right after
    // the tag is not HTML.
    if (rest.size() <= tag.size()) continue;
    const bool same = std::equal(tag.begin(), tag.end(), rest.begin(), [](char t, std::uint8_t b) {
      // Only the input is upper-cased and the tags are written in upper case, so "<html>" and
      // "<HtMl " both match.
      return std::toupper(static_cast<unsigned char>(b)) == static_cast<unsigned char>(t);
    });
    const std::uint8_t after = rest[tag.size()];
    if (same && (after == ' ' || after == '>')) return "text/html";
  }
  // The XML test is case-sensitive and has no following-byte check.
  if (has_at(rest, 0, "<?xml")) return "text/xml";
  return std::nullopt;
}

struct Signature {
  std::string_view mime;
  std::string_view magic;
  // Distance from the start at which `magic` must appear; tar's entry is the only nonzero one.
  std::size_t offset = 0;
};

// Fixed leading-byte signatures. More specific entries come before shorter ones that would
// also match (AMR's "#!AMR" before the shell-script "#!").
constexpr std::array<Signature, 36> kSignatures = {{
    {"image/png", "\x89PNG\r\n\x1A\n"sv},
    {"image/jpeg", "\xFF\xD8\xFF"sv},
    {"image/gif", "GIF87a"sv},
    {"image/gif", "GIF89a"sv},
    {"image/bmp", "BM"sv},
    {"image/tiff", "II*\x00"sv},
    {"image/tiff", "MM\x00*"sv},
    {"image/vnd.microsoft.icon", "\x00\x00\x01\x00"sv},
    {"image/vnd.adobe.photoshop", "8BPS"sv},
    {"image/jxl", "\xFF\x0A"sv},
    {"image/jxl", "\x00\x00\x00\x0CJXL \r\n\x87\n"sv},
    {"audio/flac", "fLaC"sv},
    {"audio/ogg", "OggS"sv},
    {"audio/midi", "MThd"sv},
    {"audio/amr", "#!AMR"sv},
    {"video/x-flv", "FLV\x01"sv},
    {"video/mpeg", "\x00\x00\x01\xBA"sv},
    {"video/mpeg", "\x00\x00\x01\xB3"sv},
    {"font/woff", "wOFF"sv},
    {"font/woff2", "wOF2"sv},
    {"font/otf", "OTTO"sv},
    {"font/ttf", "\x00\x01\x00\x00\x00"sv},
    {"application/zip", "PK\x03\x04"sv},
    {"application/zip", "PK\x05\x06"sv},
    {"application/gzip", "\x1F\x8B\x08"sv},
    {"application/x-bzip2", "BZh"sv},
    {"application/x-xz",
     "\xFD"
     "7zXZ\x00"sv},
    {"application/x-7z-compressed", "7z\xBC\xAF\x27\x1C"sv},
    {"application/vnd.rar", "Rar!\x1A\x07"sv},
    {"application/zstd", "\x28\xB5\x2F\xFD"sv},
    {"application/wasm",
     "\x00"
     "asm"sv},
    {"application/x-tar", "ustar"sv, 257},
    {"application/pdf", "%PDF-"sv},
    {"application/rtf", "{\\rtf"sv},
    {"application/postscript", "%!"sv},
    {"application/x-executable",
     "\x7F"
     "ELF"sv},
}};

}  // namespace

std::optional<std::string_view> detect_content_type(Bytes bytes) {
  // The container checks run first, so an ftyp box at offset 4 wins over any table entry.
  if (auto type = ftyp_type(bytes)) return type;
  if (auto type = riff_type(bytes)) return type;
  if (auto type = ebml_type(bytes)) return type;
  // Table order decides between entries that both match; the tar entry needs at least 262 bytes.
  for (const Signature& signature : kSignatures) {
    if (has_at(bytes, signature.offset, signature.magic)) return signature.mime;
  }
  if (starts(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return "application/x-ole-storage";
  if (starts(bytes, "FORM") && has_at(bytes, 8, "AIFF")) return "audio/x-aiff";
  if (is_mp3(bytes)) return "audio/mpeg";
  if (is_aac(bytes)) return "audio/aac";
  // Markup and the "#!" line are tried only after every binary check.
  if (auto type = markup_type(bytes)) return type;
  if (starts(bytes, "#!")) return "text/x-shellscript";
  return std::nullopt;
}

std::string_view mime_type_for_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // Without a dot the whole name is the extension. Example: "assets/app.min.js" yields "js" and
  // "text/javascript", while "STYLE.CSS" matches nothing and falls to "text/html".
  const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (extension == "js" || extension == "mjs") return "text/javascript";
  if (extension == "css") return "text/css";
  if (extension == "csv") return "text/csv";
  if (extension == "html") return "text/html";
  if (extension == "json") return "application/json";
  if (extension == "jsonld") return "application/ld+json";
  if (extension == "ico") return "image/vnd.microsoft.icon";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "mp4") return "video/mp4";
  if (extension == "rtf") return "application/rtf";
  if (extension == "bin") return "application/octet-stream";
  return "text/html";
}

std::string mime_type_for(std::string_view requested_name, Bytes bytes) {
  // An SVG file starting with "<?xml" would otherwise be detected as "text/xml", so names ending
  // in ".svg" go straight to the extension table.
  if (!requested_name.ends_with(".svg")) {
    if (auto detected = detect_content_type(bytes); detected && *detected != "text/plain") {
      return std::string(*detected);
    }
  }
  return std::string(mime_type_for_extension(requested_name));
}

}  // namespace corvina
