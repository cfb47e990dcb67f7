#include "app/window_keys.h"

#include "app/page_zoom.h"
#include "core/window_keys.h"

namespace corvina {
namespace {

// The table's key numbers are GDK's key values.
static_assert(keysym::kPlus == GDK_KEY_plus && keysym::kMinus == GDK_KEY_minus && keysym::k0 == GDK_KEY_0 &&
              keysym::kEqual == GDK_KEY_equal && keysym::kUpperR == GDK_KEY_R &&
              keysym::kUnderscore == GDK_KEY_underscore && keysym::kLowerR == GDK_KEY_r &&
              keysym::kKpInsert == GDK_KEY_KP_Insert && keysym::kKpAdd == GDK_KEY_KP_Add &&
              keysym::kKpSubtract == GDK_KEY_KP_Subtract && keysym::kKp0 == GDK_KEY_KP_0 && keysym::kF5 == GDK_KEY_F5);

}  // namespace

gboolean on_window_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const KeyPress press{event->keyval, (mods & GDK_CONTROL_MASK) != 0, (mods & GDK_SHIFT_MASK) != 0,
                       (mods & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0};
  const std::optional<WindowCommand> command = window_command(press);
  if (!command) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(data);
  switch (*command) {
    case WindowCommand::kZoomIn: change_page_zoom(view, ZoomChange::In); break;
    case WindowCommand::kZoomOut: change_page_zoom(view, ZoomChange::Out); break;
    case WindowCommand::kZoomReset: change_page_zoom(view, ZoomChange::Reset); break;
    // The page's own address again, whichever of its routes is open: the page keeps its
    // drafts and reads the rest back from the service.
    case WindowCommand::kReload: webkit_web_view_reload(view); break;
  }
  return TRUE;
}

}  // namespace corvina
