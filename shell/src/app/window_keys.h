// The main window's own keyboard shortcuts (the table is core/window_keys.h): zoom, and F5 or
// Ctrl+R to load the page again. The window sees a key before the web view does, so a shortcut
// here never reaches the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvina {

// "key-press-event" of the main window; `view` is its web view.
gboolean on_window_key_press(GtkWidget* window, GdkEventKey* event, gpointer view);

}  // namespace corvina
