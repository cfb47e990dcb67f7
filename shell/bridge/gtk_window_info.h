// Read-only facts about the window that holds a widget, for the "Window" module.
#pragma once

#include <gtk/gtk.h>

#include "bridge/core/host_services.h"

namespace corvina {

class GtkWindowInfo final : public bridge::WindowInfo {
public:
  explicit GtkWindowInfo(GtkWidget* widget) : widget_(widget) {}
  bridge::WindowState query() const override;

private:
  GtkWidget* widget_;  // not owned; the bridge lives no longer than the web view
};

}  // namespace corvina
