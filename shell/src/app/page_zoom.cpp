/*
 * Keeps the view's zoom level in a one-line file. install_page_zoom reads the file, attaches a
 * PageZoom to the view under kDataKey and hooks Ctrl with the wheel. Each change goes through
 * apply, which sets the level and rewrites the file only when the level differs.
 */
#include "app/page_zoom.h"

#include <utility>

namespace corvina {
namespace {

constexpr const char* kDataKey = "corvina-page-zoom";

struct PageZoom {
  explicit PageZoom(std::string file) : file(std::move(file)) {}
  std::string file;
  WheelZoom wheel;
};

PageZoom* zoom_of(WebKitWebView* view) { return static_cast<PageZoom*>(g_object_get_data(G_OBJECT(view), kDataKey)); }

double read_kept(const std::string& file) {
  g_autofree gchar* text = nullptr;
  // A missing or unreadable file, or text that parse_zoom rejects, falls back to kDefaultZoom.
  if (!g_file_get_contents(file.c_str(), &text, nullptr, nullptr)) return kDefaultZoom;
  return parse_zoom(text).value_or(kDefaultZoom);
}

void keep(const std::string& file, double level) {
  g_autofree gchar* folder = g_path_get_dirname(file.c_str());
  // The folder is created owner-only; a failure there shows up as the write's warning.
  g_mkdir_with_parents(folder, 0700);
  const std::string line = zoom_text(level) + "\n";
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents(file.c_str(), line.c_str(), -1, &error)) {
    g_warning("page zoom: could not keep the level: %s", error->message);
  }
}

void apply(WebKitWebView* view, double level) {
  // An unchanged level writes nothing to the file.
  if (level == webkit_web_view_get_zoom_level(view)) return;
  webkit_web_view_set_zoom_level(view, level);
  if (PageZoom* zoom = zoom_of(view)) keep(zoom->file, level);
}

// Connected to the view itself, so the wheel with Ctrl zooms instead of scrolling the page.
gboolean on_view_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
  // Only Ctrl alone counts: with Shift or Alt held as well, the masked state differs from
  // GDK_CONTROL_MASK and the page scrolls as usual.
  const GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (mods != GDK_CONTROL_MASK) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  PageZoom* zoom = zoom_of(view);
  if (!zoom) return FALSE;
  double delta = 0.0;
  switch (event->direction) {
    case GDK_SCROLL_UP: delta = -1.0; break;
    case GDK_SCROLL_DOWN: delta = 1.0; break;
    case GDK_SCROLL_SMOOTH: delta = event->delta_y; break;
    default: return TRUE;  // sideways with Ctrl: nothing, and no sideways scroll either
  }
  double level = webkit_web_view_get_zoom_level(view);
  // WheelZoom turns the delta into whole steps, and the loop applies one next_zoom per step while
  // moving steps toward zero. Example: 2 steps give two In changes, and -1 gives one Out.
  for (int steps = zoom->wheel.steps(delta); steps != 0; steps += steps > 0 ? -1 : 1) {
    level = next_zoom(level, steps > 0 ? ZoomChange::In : ZoomChange::Out);
  }
  apply(view, level);
  return TRUE;
}

void destroy_zoom(gpointer data) { delete static_cast<PageZoom*>(data); }

}  // namespace

void install_page_zoom(WebKitWebView* view, const std::string& kept_file) {
  webkit_web_view_set_zoom_level(view, read_kept(kept_file));
  // The view owns the PageZoom and deletes it through destroy_zoom when the data is replaced or
  // the view is finalized.
  g_object_set_data_full(G_OBJECT(view), kDataKey, new PageZoom(kept_file), destroy_zoom);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_view_scroll), nullptr);
}

void change_page_zoom(WebKitWebView* view, ZoomChange change) {
  apply(view, next_zoom(webkit_web_view_get_zoom_level(view), change));
}

}  // namespace corvina
