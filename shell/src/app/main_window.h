// The main window: size, minimum size, empty title, icon.
#pragma once

#include <gtk/gtk.h>

#include "core/shell_config.h"

namespace corvina {

// A new top-level window, not yet shown. Never fails short of running out of memory.
GtkWidget* create_main_window(const WindowSettings& settings);

}  // namespace corvina
