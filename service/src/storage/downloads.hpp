#pragma once
// The client downloads listed on the member screen.
#include <string>
#include <vector>

#include "storage/database.hpp"

namespace corvina {

struct ClientDownload {
  std::string name, logo, title, version, intro, downloadUrl;
};

class Downloads {
public:
  explicit Downloads(Database& db) : db_(db) {}
  std::vector<ClientDownload> listClientDownloads();

private:
  Database& db_;
};

}  // namespace corvina
