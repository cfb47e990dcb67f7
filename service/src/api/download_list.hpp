#pragma once
// The operator's list of client downloads: a JSON file in the data folder that, while it exists,
// takes the place of the seeded list that "/apps" answers with.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/downloads.hpp"

namespace corvina {

// A JSON array of objects with the text fields name, logo, title, version, intro and
// download_url (each may be left out; other fields are ignored). Throws std::invalid_argument
// naming the first fault.
std::vector<ClientDownload> parseDownloadList(std::string_view text);

class DownloadListFile {
public:
  using Logger = std::function<void(const std::string&)>;
  DownloadListFile(std::filesystem::path path, Logger log);

  // The file's entries, read again whenever the file changes; nullopt while there is no file
  // (the seeded list applies). A file that does not parse is logged once, and the last list
  // that did parse stays in force, so an edit in progress never empties the download page.
  std::optional<std::vector<ClientDownload>> current();

private:
  std::filesystem::path path_;
  Logger log_;
  std::optional<std::vector<ClientDownload>> good_;
  std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>> seen_;
};

}  // namespace corvina
