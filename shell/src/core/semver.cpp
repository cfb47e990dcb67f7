/*
 * Parses and prints semantic versions. parse_semver cuts off the build at the first '+', then the
 * pre-release at the first '-' of what remains, and checks each with valid_identifiers. It then
 * requires exactly three numeric core parts, each read by parse_number. to_string writes the
 * fields back in the same order and adds a separator only for a non-empty part.
 */
#include "core/semver.h"

#include <charconv>
#include <vector>

namespace corvina {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

std::optional<std::uint64_t> parse_number(std::string_view part) {
  // Rejects empty parts and leading zeros such as "01". from_chars then refuses a sign, and a
  // value past 64 bits fails as out of range.
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    // Empty text or two separators in a row yield empty parts, which every caller rejects: "1..2"
    // splits into "1", "" and "2".
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Dot-separated, non-empty identifiers; numeric pre-release identifiers have no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (std::string_view id : split(text, '.')) {
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_identifier_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    // Only the pre-release check passes true. There "rc.01" fails, while a build identifier "001"
    // passes, and so does "0a" because it has a letter.
    if (numeric_without_leading_zero && all_digits && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Splitting at the first dash lets later dashes stay in the pre-release, so "1.0.0-rc-1" keeps
  // "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace corvina
