/*
 * Keeps the compiled-in table as a map from key to compressed bytes, plus the script hash lists
 * passed through unchanged. Lookups find the span, and get runs it through brotli_decode.
 */
#include "core/asset_store.h"

#include "core/brotli_decode.h"

namespace corvina {

AssetStore::AssetStore(std::span<const AssetEntry> entries, std::vector<std::string> script_hashes,
                       std::vector<std::pair<std::string, std::vector<std::string>>> inline_script_hashes)
    : script_hashes_(std::move(script_hashes)), inline_script_hashes_(std::move(inline_script_hashes)) {
  // The spans only view the table's bytes, so those bytes must outlive the store; on a duplicate
  // key emplace keeps the first entry.
  for (const AssetEntry& entry : entries) entries_.emplace(std::string(entry.key), entry.compressed);
}

bool AssetStore::contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return brotli_decode(it->second);
}

std::vector<std::string> AssetStore::keys() const {
  std::vector<std::string> result;
  result.reserve(entries_.size());
  for (const auto& [key, _] : entries_) result.push_back(key);
  return result;
}

}  // namespace corvina
