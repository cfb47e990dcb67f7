// Corvina: one window, one web view, the page served from the executable itself.
#include <glib.h>

#include <exception>

#include "app/compiled_assets.h"
#include "app/shell_app.h"
#include "core/shell_config.h"

int main(int argc, char** argv) {
  try {
    const corvina::ShellConfig config = corvina::build_shell_config();
    const corvina::AssetStore store = corvina::compiled_asset_store();
    return corvina::run_shell(config, store, argc, argv);
  } catch (const corvina::ConfigError& error) {
    g_printerr("%s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    g_printerr("%s%s\n", corvina::kFailedToRun, error.what());
    return 1;
  }
}
