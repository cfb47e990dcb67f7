#include "app/window_keys.h"

#include "app/page_zoom.h"

namespace corvina {
namespace {

struct Shortcut {
  guint keyval;
  void (*run)(WebKitWebView* view);
};

void zoom_in(WebKitWebView* view) { change_page_zoom(view, ZoomChange::In); }
void zoom_out(WebKitWebView* view) { change_page_zoom(view, ZoomChange::Out); }
void zoom_reset(WebKitWebView* view) { change_page_zoom(view, ZoomChange::Reset); }

// With Ctrl (Shift allowed: "+" is Shift+"=" on many layouts).
constexpr Shortcut kCtrlShortcuts[] = {
    {GDK_KEY_equal, zoom_in},  {GDK_KEY_plus, zoom_in},        {GDK_KEY_KP_Add, zoom_in},
    {GDK_KEY_minus, zoom_out}, {GDK_KEY_underscore, zoom_out}, {GDK_KEY_KP_Subtract, zoom_out},
    {GDK_KEY_0, zoom_reset},   {GDK_KEY_KP_0, zoom_reset},     {GDK_KEY_KP_Insert, zoom_reset},
};

}  // namespace

gboolean on_window_key_press(GtkWidget*, GdkEventKey* event, gpointer view) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if ((mods & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
  for (const Shortcut& shortcut : kCtrlShortcuts) {
    if (shortcut.keyval == event->keyval) {
      shortcut.run(WEBKIT_WEB_VIEW(view));
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace corvina
