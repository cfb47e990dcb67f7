/*
 * Turns the operator's JSON download file into ClientDownload entries and keeps the last list that
 * parsed. current() compares the file's modification time and size with the stamp of its last read
 * and reparses only when they differ. When the new text fails, it keeps returning the previous
 * good list; when the file cannot be stat'ed, it returns nullopt.
 */
#include "api/download_list.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace corvina {

std::vector<ClientDownload> parseDownloadList(std::string_view text) {
  nlohmann::json list;
  try {
    list = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    // Every fault leaves as std::invalid_argument, the only exception current() catches.
    throw std::invalid_argument(std::string("not JSON: ") + error.what());
  }
  if (!list.is_array()) throw std::invalid_argument("the list must be a JSON array of entries");
  std::vector<ClientDownload> downloads;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& entry = list[i];
    // Entries are counted from 1 in messages, so list[0] is reported as entry 1.
    const std::string where = "entry " + std::to_string(i + 1);
    if (!entry.is_object()) throw std::invalid_argument(where + " is not an object");
    auto text = [&](const char* field) -> std::string {
      auto found = entry.find(field);
      // A missing field and a null field both become empty text.
      if (found == entry.end() || found->is_null()) return "";
      if (!found->is_string()) throw std::invalid_argument(where + ": " + field + " must be text");
      return found->get<std::string>();
    };
    downloads.push_back(
        {text("name"), text("logo"), text("title"), text("version"), text("intro"), text("download_url")});
  }
  return downloads;
}

DownloadListFile::DownloadListFile(std::filesystem::path path, Logger log)
    : path_(std::move(path)), log_(std::move(log)) {}

std::optional<std::vector<ClientDownload>> DownloadListFile::current() {
  std::error_code ec;
  auto modified = std::filesystem::last_write_time(path_, ec);
  if (ec) {
    // No file (or none readable): the seeded list, until one appears.
    if (seen_) log_("download list " + path_.string() + " is gone; the seeded list applies");
    seen_.reset();
    good_.reset();
    return std::nullopt;
  }
  auto size = std::filesystem::file_size(path_, ec);
  // If only the size lookup fails, the stamp uses size 0, so a change of time is still noticed.
  std::pair stamp{modified, ec ? std::uintmax_t{0} : size};
  if (seen_ == stamp) return good_;
  // The stamp is recorded before parsing, so a bad file is logged once; later calls see the same
  // stamp and quietly return good_ until the file changes again.
  seen_ = stamp;
  std::ifstream in(path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  try {
    if (!in) throw std::invalid_argument("cannot be read");
    good_ = parseDownloadList(text.str());
    log_("download list " + path_.string() + ": " + std::to_string(good_->size()) + " entries");
  } catch (const std::invalid_argument& error) {
    log_("download list " + path_.string() + " ignored: " + error.what() +
         (good_ ? "; the previous list stays" : "; the seeded list applies"));
  }
  return good_;
}

}  // namespace corvina
