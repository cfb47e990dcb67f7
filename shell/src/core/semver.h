// Semantic versions ("MAJOR.MINOR.PATCH[-pre][+build]", semver.org 2.0.0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvina {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"
  std::string build;        // without the "+"
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

// Nothing when the text is not a semantic version (leading zeros, empty identifiers,
// missing parts, numbers beyond 64 bits, stray characters).
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace corvina
