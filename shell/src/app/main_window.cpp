/*
 * Builds the top-level window from WindowSettings: title, default and bounded sizes,
 * window-manager flags and a built-in RGBA icon. set_main_window_content then adds the content and
 * repeats the minimum size on it. The window is returned unshown.
 */
#include "app/main_window.h"

#include "app/window_icon.h"

namespace corvina {
namespace {

void set_window_icon(GtkWindow* window) {
  const auto pixels = window_icon_rgba();
  // Each row holds kWindowIconSize pixels of four 8-bit channels (RGB plus alpha), hence a stride
  // of kWindowIconSize * 4. For a size of 64 that is 256 bytes per row.
  g_autoptr(GBytes) bytes = g_bytes_new_static(pixels.data(), pixels.size());
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                                        kWindowIconSize, kWindowIconSize * 4);
  gtk_window_set_icon(window, icon);
}

}  // namespace

GtkWidget* create_main_window(const WindowSettings& settings) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);

  // Without an explicit title GTK shows the program name; the page's title is never followed.
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.inner_size.width, settings.inner_size.height);

  // Geometry hints hold the minimum even without a window manager.
  GdkGeometry geometry{};
  geometry.min_width = settings.min_inner_size.width;
  geometry.min_height = settings.min_inner_size.height;
  GdkWindowHints hints = GDK_HINT_MIN_SIZE;
  // The maximum hint is added only when a maximum size is set; otherwise only the minimum binds.
  if (settings.max_inner_size) {
    geometry.max_width = settings.max_inner_size->width;
    geometry.max_height = settings.max_inner_size->height;
    hints = static_cast<GdkWindowHints>(hints | GDK_HINT_MAX_SIZE);
  }
  // The null widget argument makes the hints apply to the window itself.
  gtk_window_set_geometry_hints(window, nullptr, &geometry, hints);

  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  if (settings.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  set_window_icon(window);
  return widget;
}

void set_main_window_content(GtkWidget* window, GtkWidget* content, const WindowSettings& settings) {
  gtk_widget_set_size_request(content, settings.min_inner_size.width, settings.min_inner_size.height);
  gtk_container_add(GTK_CONTAINER(window), content);
}

}  // namespace corvina
