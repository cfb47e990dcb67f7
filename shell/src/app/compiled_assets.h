// The page files compiled into the executable; the definition is generated at build time
// from the page build output by corvina-asset-table.
#pragma once

#include "core/asset_store.h"

namespace corvina {

AssetStore compiled_asset_store();

}  // namespace corvina
