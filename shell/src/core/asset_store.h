// The page files compiled into the executable, Brotli-compressed, keyed by absolute path.
// Immutable after construction; `get` decompresses on every call and caches nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvina {

// One row of the compiled-in table: "/assets/index-0123abcd.js" -> one complete Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

// Inline-script hashes of one HTML file of the build output.
struct HtmlScriptHashes {
  std::string_view html_key;
  std::vector<std::string_view> hashes;
};

class AssetStore {
public:
  AssetStore() = default;
  AssetStore(std::span<const AssetEntry> entries, std::vector<std::string> script_hashes,
             std::vector<std::pair<std::string, std::vector<std::string>>> inline_script_hashes = {});

  bool contains(std::string_view key) const;

  // Decompressed bytes of the entry, or nothing when the key is absent or its stream is damaged.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  std::vector<std::string> keys() const;
  std::size_t size() const { return entries_.size(); }

  // Content-security-policy source expressions ("'sha256-...'"), one per script file.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  const std::vector<std::pair<std::string, std::vector<std::string>>>& inline_script_hashes() const {
    return inline_script_hashes_;
  }

private:
  // Keys compare byte for byte; std::less<> allows lookups by string_view without copies.
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> entries_;
  std::vector<std::string> script_hashes_;
  std::vector<std::pair<std::string, std::vector<std::string>>> inline_script_hashes_;
};

}  // namespace corvina
