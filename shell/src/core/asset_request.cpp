/*
 * Maps an app-scheme URI to one stored asset. requested_name reduces the URI to a name, and
 * asset_key turns names into store keys. resolve_request tries the exact key, then fixed
 * fallbacks, decompresses the hit and picks its MIME type. Each failure comes back as an
 * AssetRequestError value carrying the miss's log line, if there was one.
 */
#include "core/asset_request.h"

#include "core/mime_type.h"
#include "core/percent_decode.h"
#include "core/shell_config.h"

namespace corvina {

std::string requested_name(std::string_view uri) {
  // Query and fragment play no part in choosing a file.
  if (const auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);

  const std::string_view origin = kAppOrigin;
  std::string_view path;
  // A URI that does not start with kAppOrigin leaves `path` empty and so is answered with
  // "index.html".
  if (uri.starts_with(origin)) path = uri.substr(origin.size());

  if (path.ends_with('/')) path.remove_suffix(1);

  // Decoding comes after the cut, so an encoded "?" or "#" stays part of the name.
  const std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  // The path's first character is its leading "/".
  return decoded.substr(1);
}

std::string asset_key(std::string_view name) {
  if (name.starts_with('/')) return std::string(name);
  std::string key;
  key.reserve(name.size() + 1);
  key.push_back('/');
  key.append(name);
  return key;
}

ResolvedAsset resolve_request(const AssetStore& store, std::optional<std::string_view> uri) {
  if (!uri) return AssetRequestError{std::string(kNoUriMessage), std::nullopt};

  const std::string name = requested_name(*uri);
  std::optional<std::string> log_line;
  std::optional<std::string> served_key;

  if (const std::string exact = asset_key(name); store.contains(exact)) {
    served_key = exact;
  } else {
    log_line = "Asset `" + name + "` not found; fallback to " + name + ".html";
    for (const std::string& candidate : {name + ".html", name + "/index.html", std::string("index.html")}) {
      if (std::string key = asset_key(candidate); store.contains(key)) {
        served_key = std::move(key);
        break;
      }
    }
  }

  if (!served_key) return AssetRequestError{std::string(kNoFileMessage), std::move(log_line)};

  std::optional<std::vector<std::uint8_t>> body = store.get(*served_key);
  // A stream that does not decode is as good as a missing file.
  if (!body) return AssetRequestError{std::string(kNoFileMessage), std::move(log_line)};

  // The type follows the requested name, not the served key: "docs" served from "/docs.html" has
  // no dot, so it gets "text/html" from the extension table when detection finds nothing.
  std::string mime = mime_type_for(name, *body);
  return ServedAsset{std::move(*served_key), std::move(mime), std::move(*body), std::move(log_line)};
}

}  // namespace corvina
