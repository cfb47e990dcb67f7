// Feeds arbitrary texts to the bridge's decoder and dispatcher, as a page could post them.
// First byte: 0 = from an app-origin document, otherwise the input is "DOCUMENT_URI\nTEXT".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/core/answer_script.h"
#include "bridge/core/bridge_settings.h"
#include "bridge/core/dispatcher.h"
#include "bridge/core/origin.h"
#include "corvina/version.h"

namespace {

using namespace corvina::bridge;

struct NoOpener : UrlOpener {
  std::optional<std::string> open(const std::string& url) override {
    // Only addresses of the open scope may ever get here.
    if (!url.starts_with("http://") && !url.starts_with("https://")) __builtin_trap();
    return std::nullopt;
  }
};

struct NoWindow : WindowInfo {
  WindowState query() const override { return WindowState{.label = "main", .monitors = {MonitorState{}}}; }
};

BridgeSettings settings() {
  return BridgeSettings{.product_name = "Corvina",
                        .version = std::string(corvina::kVersion),
                        .shell_version = std::string(corvina::kVersion),
                        .shell_open_pattern = "^https?://",
                        .shell_open = std::regex("^https?://"),
                        .http_allow = {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static NoOpener opener;
  static NoWindow window;
  static const BridgeSettings shipped = settings();

  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view document = "app://localhost/";
  if (data[0] != 0) {
    const auto newline = input.find('\n');
    document = input.substr(0, newline);
    input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  }

  // A fresh dispatcher per input: the event listener table must not carry over between inputs.
  Dispatcher dispatcher(shipped, opener, &window);
  const auto scripts = dispatcher.handle(document, input);
  if (!is_app_origin(document) && !scripts.empty()) __builtin_trap();  // other origins get nothing
  for (const auto& script : scripts) {
    const std::string text = script_text(script);
    if (text.empty()) __builtin_trap();
  }
  return 0;
}
