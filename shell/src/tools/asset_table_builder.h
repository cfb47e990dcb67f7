// Build step: turns every file of the page build output into the compiled-in asset table
// (Brotli streams keyed by "/"-prefixed relative path) plus the script hash lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvina::tools {

struct BuiltAsset {
  std::string key;                       // "/assets/index-0123abcd.js"
  std::vector<std::uint8_t> compressed;  // one complete Brotli stream, 22-bit window
};

struct AssetTable {
  std::vector<BuiltAsset> assets;                                                      // sorted by key
  std::vector<std::string> script_hashes;                                              // one per script file
  std::vector<std::pair<std::string, std::vector<std::string>>> inline_script_hashes;  // per HTML file
};

inline constexpr int kBrotliWindowBits = 22;

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes);

// "'sha256-" + standard Base64 of the SHA-256 digest + "'".
std::string csp_sha256(std::string_view bytes);

// Contents of the inline <script> elements (those without a src attribute) of an HTML text.
std::vector<std::string> inline_scripts(std::string_view html);

// Reads every regular file under `dist_dir`. Throws std::runtime_error when the folder is
// missing or a file cannot be read.
AssetTable build_asset_table(const std::filesystem::path& dist_dir);

// The C++ source that defines the table for the shell (see app/compiled_assets.h).
std::string asset_table_source(const AssetTable& table);

}  // namespace corvina::tools
