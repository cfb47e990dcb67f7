#include "bridge/core/origin.h"

#include "core/shell_config.h"

namespace corvina::bridge {

std::string_view origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const auto authority_start = scheme_end + 3;
  const auto authority_end = uri.find_first_of("/?#", authority_start);
  return uri.substr(0, authority_end == std::string_view::npos ? uri.size() : authority_end);
}

// The whole origin is compared, never a prefix: app://localhost.evil is another origin.
bool is_app_origin(std::string_view uri) { return origin_of(uri) == std::string_view(kAppOrigin); }

}  // namespace corvina::bridge
