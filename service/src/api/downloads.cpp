/*
 * Answers the client download list from the operator's list when the downloadList setting exists
 * and returns one, otherwise from the store's seeded list.
 */
#include "api/downloads.hpp"

#include "api/records.hpp"

namespace corvina {

nlohmann::json DownloadHandlers::clientDownloads(ApiCall&) {
  if (settings_.downloadList) {
    if (auto list = settings_.downloadList()) return records(*list, clientDownloadRecord);
  }
  return records(store_.downloads.listClientDownloads(), clientDownloadRecord);
}

}  // namespace corvina
