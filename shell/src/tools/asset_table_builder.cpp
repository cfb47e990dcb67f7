#include "tools/asset_table_builder.h"

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace corvina::tools {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return std::move(buffer).str();
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }
bool is_html(std::string_view key) { return key.ends_with(".html") || key.ends_with(".htm"); }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Writes bytes as a C++ string literal with three-digit octal escapes, which never run
// into a following digit.
void append_literal(std::string& out, std::span<const std::uint8_t> bytes) {
  out += '"';
  std::size_t column = 0;
  for (std::uint8_t b : bytes) {
    if (column >= 120) {
      out += "\"\n    \"";
      column = 0;
    }
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\' && b != '?') {
      out += static_cast<char>(b);
      column += 1;
    } else {
      out += '\\';
      out += static_cast<char>('0' + ((b >> 6) & 7));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
      column += 4;
    }
  }
  out += '"';
}

void append_literal(std::string& out, std::string_view text) {
  append_literal(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes) {
  // The streaming encoder keeps the window we ask for; the one-shot call shrinks it for
  // empty input.
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> state(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  if (!state || !BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY) ||
      !BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_LGWIN, kBrotliWindowBits)) {
    throw std::runtime_error("Brotli encoder setup failed");
  }
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 1024);
  const std::uint8_t* next_in = bytes.data();
  std::size_t avail_in = bytes.size();
  std::size_t produced = 0;
  for (;;) {
    std::uint8_t* next_out = out.data() + produced;
    std::size_t avail_out = out.size() - produced;
    if (!BrotliEncoderCompressStream(state.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out, &next_out,
                                     nullptr)) {
      throw std::runtime_error("Brotli compression failed");
    }
    produced = out.size() - avail_out;
    if (BrotliEncoderIsFinished(state.get())) break;
    if (avail_out == 0) out.resize(out.size() * 2);
  }
  out.resize(produced);
  return out;
}

std::string csp_sha256(std::string_view bytes) {
  g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_autofree gchar* base64 = g_base64_encode(digest, length);
  return std::string("'sha256-") + base64 + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  const std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string_view tag = std::string_view(folded).substr(at, tag_end - at);
    const std::size_t close = folded.find("</script", tag_end);
    const std::size_t content_end = close == std::string::npos ? folded.size() : close;
    // An attribute named exactly "src" marks an external script.
    bool external = false;
    for (std::size_t pos = tag.find("src"); pos != std::string_view::npos; pos = tag.find("src", pos + 1)) {
      const char before = tag[pos - 1];
      const char after = pos + 3 < tag.size() ? tag[pos + 3] : '\0';
      if (std::isspace(static_cast<unsigned char>(before)) &&
          (after == '=' || after == '\0' || std::isspace(static_cast<unsigned char>(after)))) {
        external = true;
      }
    }
    if (!external) scripts.emplace_back(html.substr(tag_end + 1, content_end - tag_end - 1));
    at = content_end;
  }
  return scripts;
}

AssetTable build_asset_table(const std::filesystem::path& dist_dir) {
  if (!std::filesystem::is_directory(dist_dir)) {
    throw std::runtime_error("page build output " + dist_dir.string() + " is not a folder");
  }
  AssetTable table;
  // Directory order is arbitrary; every list comes out sorted by key.
  std::vector<std::pair<std::string, std::string>> script_hashes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist_dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = std::filesystem::relative(entry.path(), dist_dir).generic_string();
    const std::string key = "/" + relative;
    const std::string bytes = read_file(entry.path());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    table.assets.push_back(BuiltAsset{key, brotli_compress(std::span(data, bytes.size()))});
    if (is_script(key)) script_hashes.emplace_back(key, csp_sha256(bytes));
    if (is_html(key)) {
      std::vector<std::string> hashes;
      for (const std::string& script : inline_scripts(bytes)) hashes.push_back(csp_sha256(script));
      table.inline_script_hashes.emplace_back(key, std::move(hashes));
    }
  }
  std::sort(table.assets.begin(), table.assets.end(),
            [](const BuiltAsset& a, const BuiltAsset& b) { return a.key < b.key; });
  std::sort(table.inline_script_hashes.begin(), table.inline_script_hashes.end());
  std::sort(script_hashes.begin(), script_hashes.end());
  for (auto& [key, hash] : script_hashes) table.script_hashes.push_back(std::move(hash));
  return table;
}

std::string asset_table_source(const AssetTable& table) {
  std::string out;
  out += "// Generated by corvina-asset-table from the page build output. Do not edit.\n";
  out += "#include \"app/compiled_assets.h\"\n\n#include <cstdint>\n\nnamespace corvina {\nnamespace {\n\n";
  for (std::size_t i = 0; i < table.assets.size(); ++i) {
    out += "constexpr char kAsset" + std::to_string(i) + "[] =\n    ";
    append_literal(out, table.assets[i].compressed);
    out += ";\n";
  }
  out += "\nconst AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < table.assets.size(); ++i) {
    const std::string name = "kAsset" + std::to_string(i);
    out += "    {";
    append_literal(out, table.assets[i].key);
    out += ", {reinterpret_cast<const std::uint8_t*>(";
    out += name;
    out += "), sizeof ";
    out += name;
    out += " - 1}},\n";
  }
  if (table.assets.empty()) out += "    {},\n";
  out += "};\n\n}  // namespace\n\nAssetStore compiled_asset_store() {\n";
  out += "  std::vector<std::string> script_hashes = {";
  for (const std::string& hash : table.script_hashes) {
    append_literal(out, hash);
    out += ", ";
  }
  out += "};\n  std::vector<std::pair<std::string, std::vector<std::string>>> inline_script_hashes = {\n";
  for (const auto& [html, hashes] : table.inline_script_hashes) {
    out += "      {";
    append_literal(out, html);
    out += ", {";
    for (const std::string& hash : hashes) {
      append_literal(out, hash);
      out += ", ";
    }
    out += "}},\n";
  }
  out += "  };\n";
  out += "  return AssetStore(std::span(kEntries, " + std::to_string(table.assets.size()) +
         "), std::move(script_hashes), std::move(inline_script_hashes));\n}\n\n}  // namespace corvina\n";
  return out;
}

}  // namespace corvina::tools
