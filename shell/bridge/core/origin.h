// Which documents the bridge talks to.
#pragma once

#include <string_view>

namespace corvina::bridge {

// The origin (scheme "://" authority) of an absolute URI, or an empty view when the URI has
// no authority. Nothing is normalised: WebKit already hands out lower-case schemes and hosts.
std::string_view origin_of(std::string_view uri);

// True only when the URI's origin is exactly the app origin: "app://localhost.evil",
// "app://localhost:1" or "app://user@localhost" are other origins, not a longer match.
bool is_app_origin(std::string_view uri);

}  // namespace corvina::bridge
