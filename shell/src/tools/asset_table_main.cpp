// corvina-asset-table DIST_DIR OUTPUT.cpp: writes the compiled-in asset table.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/asset_table_builder.h"

// Usage errors exit with 2 and build or write failures with 1, so a build script can tell them
// apart.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: corvina-asset-table DIST_DIR OUTPUT.cpp\n";
    return 2;
  }
  try {
    const auto table = corvina::tools::build_asset_table(argv[1]);
    // An empty output folder is refused rather than compiled into a table that would serve
    // nothing.
    if (table.assets.empty()) throw std::runtime_error(std::string("page build output ") + argv[1] + " is empty");
    const std::string source = corvina::tools::asset_table_source(table);
    // Leave an unchanged file alone so that nothing recompiles needlessly.
    {
      std::ifstream existing(argv[2], std::ios::binary);
      std::ostringstream current;
      current << existing.rdbuf();
      // existing is false when the file is missing or unreadable, and then the file is written;
      // identical text returns before any write.
      if (existing && current.str() == source) return 0;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << source;
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    std::size_t total = 0;
    // The summary line totals the Brotli stream sizes, not the original file sizes.
    for (const auto& asset : table.assets) total += asset.compressed.size();
    std::cout << "asset table: " << table.assets.size() << " files, " << total << " compressed bytes\n";
  } catch (const std::exception& error) {
    std::cerr << "corvina-asset-table: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
