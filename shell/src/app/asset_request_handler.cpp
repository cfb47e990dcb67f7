/*
 * Turns each app-scheme request into the store's answer. resolve_request maps the URI to a
 * ServedAsset or an AssetRequestError, and either one may carry a log line that is printed to
 * standard error. The request is then finished with a memory stream of the body or with a
 * not-found error carrying the failure's message.
 */
#include "app/asset_request_handler.h"

#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "core/asset_request.h"

namespace corvina {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

void finish_with_asset(WebKitURISchemeRequest* request, ServedAsset& asset) {
  // The vector moves into a heap block that the GBytes frees when WebKit is done with it.
  auto* owned = new std::vector<std::uint8_t>(std::move(asset.body));
  // The free function runs when the last reference to the GBytes drops, which may be after the
  // stream has been read; g_autoptr here only drops this function's own reference.
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   asset.mime_type.c_str());
}

}  // namespace

void AssetRequestHandler::handle(WebKitURISchemeRequest* request) noexcept {
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A null URI goes in as an empty optional, and resolve_request decides how to answer it.
    ResolvedAsset resolved =
        resolve_request(store_, uri ? std::optional<std::string_view>(uri) : std::optional<std::string_view>());
    if (auto* asset = std::get_if<ServedAsset>(&resolved)) {
      if (asset->log_line) g_printerr("%s\n", asset->log_line->c_str());
      finish_with_asset(request, *asset);
    } else {
      auto& failure = std::get<AssetRequestError>(resolved);
      if (failure.log_line) g_printerr("%s\n", failure.log_line->c_str());
      finish_with_error(request, failure.message);
    }
  } catch (const std::exception&) {
    // Out of memory while decoding, most likely; the load fails like for a missing file.
    finish_with_error(request, std::string(kNoFileMessage));
  }
}

}  // namespace corvina
