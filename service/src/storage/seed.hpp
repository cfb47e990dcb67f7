#pragma once
// What a new database starts with: the public apps (owned by a system account), the recharge
// plans and the client downloads.
#include <cstdint>

#include "storage/database.hpp"

namespace corvina {

void seed(Transaction& tx, int64_t now);

}  // namespace corvina
