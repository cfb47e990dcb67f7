#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace corvina {

// Gives the window and the web view the page's background colour from the first moment, so
// a start shows the themed colour (not GTK's grey, then the engine's white) until the page's
// first paint, which the web process may take seconds to make on a first start. The colour
// is the one the page last showed, kept in `remembered_file` (one "rgb(R, G, B)" line, written
// whenever the page's background changes); without it, the palette the page picks by the
// system's preference.
void install_window_background(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* manager,
                               const std::string& remembered_file);

}  // namespace corvina
