// What the app scheme costs per request: for each asset of the compiled-in table, the time
// to resolve its address (lookup, Brotli decode, MIME choice). Prints figures only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/compiled_assets.h"
#include "core/asset_request.h"

int main() {
  const corvina::AssetStore store = corvina::compiled_asset_store();
  struct Row {
    std::string key;
    std::size_t bytes;
    double median_ms;
  };
  std::vector<Row> rows;
  double total_ms = 0;
  std::size_t total_bytes = 0;
  for (const std::string& key : store.keys()) {
    std::vector<double> times;
    std::size_t bytes = 0;
    // Each asset is resolved 15 times, so after sorting, index 15 / 2 = 7 is the median, which
    // keeps a single slow pass from skewing the figure.
    for (int i = 0; i < 15; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto resolved = corvina::resolve_request(store, "app://localhost" + key);
      const auto end = std::chrono::steady_clock::now();
      // std::get throws if the result holds anything other than a ServedAsset, which ends the run;
      // bytes keeps the decoded body size from the last pass.
      bytes = std::get<corvina::ServedAsset>(resolved).body.size();
      times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    rows.push_back({key, bytes, times[times.size() / 2]});
    // The total adds up the medians, giving the cost of serving every asset once.
    total_ms += times[times.size() / 2];
    total_bytes += bytes;
  }
  // Rows are sorted by decoded size, largest first, so the loop below prints the eight biggest
  // assets at most.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.bytes > b.bytes; });
  std::printf("%zu assets, %zu bytes decoded, %.2f ms to serve each once (median of 15 per asset)\n", rows.size(),
              total_bytes, total_ms);
  for (std::size_t i = 0; i < rows.size() && i < 8; ++i) {
    std::printf("  %-48s %9zu bytes %7.3f ms\n", rows[i].key.c_str(), rows[i].bytes, rows[i].median_ms);
  }
}
