// The page's zoom: applied before the first load from the level kept in the data folder,
// changed by the window's shortcuts and by Ctrl with the wheel over the view, kept again.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "core/page_zoom.h"

namespace corvina {

// Sets the kept level on `view` (before its first load, so the first paint has it) and
// handles Ctrl with the wheel over it. `kept_file` holds the level between runs.
void install_page_zoom(WebKitWebView* view, const std::string& kept_file);

// One step in, out, or back to 100 %, kept at once.
void change_page_zoom(WebKitWebView* view, ZoomChange change);

}  // namespace corvina
