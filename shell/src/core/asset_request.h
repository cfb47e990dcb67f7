// Turns an app-scheme request URI into the answer: which asset is served, with which MIME
// type, and the one diagnostic line written when the exact key is missing. Pure: no GTK,
// no I/O; the scheme handler writes the line and hands the bytes to WebKit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/asset_store.h"

namespace corvina {

struct ServedAsset {
  std::string key;                      // the key actually served, e.g. "/index.html"
  std::string mime_type;                // chosen from the bytes and the requested name
  std::vector<std::uint8_t> body;       // decompressed bytes
  std::optional<std::string> log_line;  // "Asset `NAME` not found; fallback to NAME.html" on a miss
};

struct AssetRequestError {
  std::string message;  // "Could not get requested file." or "Could not get uri."
  std::optional<std::string> log_line;
};

using ResolvedAsset = std::variant<ServedAsset, AssetRequestError>;

inline constexpr std::string_view kNoUriMessage = "Could not get uri.";
inline constexpr std::string_view kNoFileMessage = "Could not get requested file.";

// The requested name for a URI: query and fragment cut, origin stripped, one trailing "/"
// removed, percent-decoded; "index.html" for the bare origin.
std::string requested_name(std::string_view uri);

// A name becomes a key by gaining a leading "/" unless it has one already.
std::string asset_key(std::string_view name);

// Full answer for one request; `uri` is empty when the request carried none.
ResolvedAsset resolve_request(const AssetStore& store, std::optional<std::string_view> uri);

}  // namespace corvina
