/*
 * Reports the state of the top-level window holding a widget: title, flags, sizes, positions and
 * monitors. Every length and position GTK gives in logical units is multiplied by the integer
 * scale factor. query asks GTK afresh on each call; monitor_state converts one monitor the same
 * way for the current, primary and listed monitors.
 */
#include "bridge/gtk_window_info.h"

namespace corvina {

namespace {

bridge::MonitorState monitor_state(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  // Example: a monitor of 1920x1080 logical pixels at scale 2 is reported as 3840x2160.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return bridge::MonitorState{
      .name = model ? model : "",
      .position = {geometry.x * scale, geometry.y * scale},
      .size = {geometry.width * scale, geometry.height * scale},
      .scale_factor = static_cast<double>(scale),
  };
}

}  // namespace

bridge::WindowState GtkWindowInfo::query() const {
  bridge::WindowState state;
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget_);
  // While the widget is not inside a GtkWindow, a default WindowState comes back, without even the
  // "main" label.
  if (!GTK_IS_WINDOW(toplevel)) return state;
  GtkWindow* window = GTK_WINDOW(toplevel);

  const int scale = gtk_widget_get_scale_factor(toplevel);
  state.label = "main";
  const char* title = gtk_window_get_title(window);
  state.title = title ? title : "";
  state.scale_factor = scale;
  state.visible = gtk_widget_get_visible(toplevel);
  state.decorated = gtk_window_get_decorated(window);
  state.resizable = gtk_window_get_resizable(window);
  state.focused = gtk_window_is_active(window);

  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  // Example: a 800x600 window at scale 2 reports an inner size of 1600x1200.
  state.inner_size = {width * scale, height * scale};
  // Stays equal to the inner size when there is no GdkWindow; otherwise the frame extents below
  // replace it.
  state.outer_size = state.inner_size;

  GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
  if (gdk_window) {
    const GdkWindowState flags = gdk_window_get_state(gdk_window);
    // Each flag is one bit of the GDK state mask, tested on its own.
    state.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
    state.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
    state.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;

    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    state.inner_position = {x * scale, y * scale};
    GdkRectangle frame{};
    // The frame extents include the decorations, so the outer position and size can differ from
    // the inner ones.
    gdk_window_get_frame_extents(gdk_window, &frame);
    state.outer_position = {frame.x * scale, frame.y * scale};
    state.outer_size = {frame.width * scale, frame.height * scale};

    GdkDisplay* display = gdk_window_get_display(gdk_window);
    if (GdkMonitor* current = gdk_display_get_monitor_at_window(display, gdk_window)) {
      state.current_monitor = monitor_state(current);
    }
    // With no primary monitor reported, primary_monitor keeps its default.
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) state.primary_monitor = monitor_state(primary);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) state.monitors.push_back(monitor_state(monitor));
    }
  }
  return state;
}

}  // namespace corvina
