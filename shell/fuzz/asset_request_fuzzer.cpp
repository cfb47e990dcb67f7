// Fuzzes the app scheme's request resolution (path cutting, percent-decoding, fallbacks, MIME
// choice) and the store's Brotli reader. First byte picks the mode:
//   0: the rest is a request URI against a small store shaped like the page build
//   1: the rest is the compressed stream of "/index.html" (a damaged or hostile table entry)
//   2: the rest is the content of a file, served under a name taken from its first line
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/asset_request.h"
#include "core/asset_store.h"

namespace {

using namespace corvina;

std::vector<std::uint8_t> compress(std::string_view content) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(1, 22, BROTLI_MODE_GENERIC, content.size(),
                             reinterpret_cast<const std::uint8_t*>(content.data()), &out_size, out.data())) {
    __builtin_trap();
  }
  out.resize(out_size);
  return out;
}

struct Fixture {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::vector<AssetEntry> entries;
  AssetStore store;

  Fixture() {
    files = {
        {"/index.html", compress("<!doctype html><html><body><div id=\"root\"></div></body></html>")},
        {"/assets/index-e8b57538.js", compress("console.log('page');")},
        {"/corvina.svg", compress("<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>")},
        {"/assets/corvina-9878dce8.png", compress(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))},
        {"/docs/index.html", compress("<html>docs</html>")},
        {"/chat.html", compress("<html>chat</html>")},
    };
    for (const auto& [key, bytes] : files) entries.push_back({key, bytes});
    store = AssetStore(entries, {});
  }
};

void check_served(const ResolvedAsset& result, std::string_view uri) {
  if (const auto* served = std::get_if<ServedAsset>(&result)) {
    if (served->mime_type.empty()) __builtin_trap();
    // The diagnostic line appears exactly when the exact key was missed.
    const bool exact = served->key == asset_key(requested_name(uri));
    if (exact == served->log_line.has_value()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Fixture fixture;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  switch (data[0] % 3) {
    case 0: {
      const auto result = resolve_request(fixture.store, rest);
      // The entry page exists, so every request is answered with some file.
      if (!std::holds_alternative<ServedAsset>(result)) __builtin_trap();
      check_served(result, rest);
      break;
    }
    case 1: {
      const std::vector<std::uint8_t> stream(rest.begin(), rest.end());
      const AssetEntry entry{"/index.html", stream};
      const AssetStore store(std::span<const AssetEntry>(&entry, 1), {});
      resolve_request(store, "app://localhost/");
      break;
    }
    default: {
      const auto newline = rest.find('\n');
      const std::string name(rest.substr(0, newline));
      const auto content = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
      const auto stream = compress(content);
      const std::string key = asset_key(name);
      const AssetEntry entry{key, stream};
      const AssetStore store(std::span<const AssetEntry>(&entry, 1), {});
      const std::string uri = "app://localhost" + key;
      check_served(resolve_request(store, uri), uri);
      break;
    }
  }
  return 0;
}
