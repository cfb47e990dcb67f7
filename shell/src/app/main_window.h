// The main window: size, minimum size, empty title, icon.
#pragma once

#include <gtk/gtk.h>

#include "core/shell_config.h"

namespace corvina {

// A new top-level window, not yet shown. Never fails short of running out of memory.
GtkWidget* create_main_window(const WindowSettings& settings);

// Puts the window's content in it. The minimum size is the content's: where GTK draws the
// window's frame itself (Wayland), the geometry hints alone would count the title bar and the
// shadow into it and leave the page smaller.
void set_main_window_content(GtkWidget* window, GtkWidget* content, const WindowSettings& settings);

}  // namespace corvina
