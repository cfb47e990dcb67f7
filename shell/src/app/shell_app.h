// The start-up sequence after the configuration and the asset store exist: GTK, the main
// window with its web view, the first load, the event loop.
#pragma once

#include "core/asset_store.h"
#include "core/shell_config.h"

namespace corvina {

// The message that starts every report of a failed start.
inline constexpr const char* kFailedToRun = "The application failed to run: ";

// Runs until the main window is closed; returns the process exit status.
int run_shell(const ShellConfig& config, const AssetStore& store, int argc, char** argv);

}  // namespace corvina
