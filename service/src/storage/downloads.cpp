/*
 * Reads all client_downloads rows, ordered by sort and then id, into ClientDownload values whose
 * fields follow the selected columns in order.
 */
#include "storage/downloads.hpp"

namespace corvina {

std::vector<ClientDownload> Downloads::listClientDownloads() {
  std::vector<ClientDownload> list;
  auto& s =
      db_.prepare("SELECT name, logo, title, version, intro, download_url FROM client_downloads ORDER BY sort, id");
  while (s.step()) list.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5)});
  return list;
}

}  // namespace corvina
