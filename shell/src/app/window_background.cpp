/*
 * Paints the GTK window and the web view with one colour before the page draws, then keeps them
 * matched to the page's body background. At install, the colour kept in a file, or one picked from
 * the system's dark preference, goes onto the window through a CSS provider and onto the view as
 * its background colour. A script in a separate world posts the body's computed background to a
 * message handler, and each new opaque colour is painted and written back to the file. The watch
 * that owns the provider, the manager reference and the signal connection lives as data on the
 * view and is deleted with it.
 */
#include "app/window_background.h"

#include <optional>
#include <utility>

#include "core/shell_config.h"
#include "core/window_background.h"

namespace corvina {
namespace {

// The script's messageHandlers name and the signal detail in install_window_background are
// literals, so both must spell this same name.
constexpr const char* kHandlerName = "corvinaBackground";
// Its own script world: the page's scripts can neither see the script nor post to its handler.
constexpr const char* kWorldName = "corvina-background";
constexpr const char* kDataKey = "corvina-window-background";

// Reports the page's background whenever it may have changed: when the style sheets are in,
// when the theme attribute changes, when the system switches between light and dark.
constexpr const char kReportScript[] = R"js((() => {
  if (location.origin !== 'app://localhost') return;
  const report = () => {
    if (document.body) {
      window.webkit.messageHandlers.corvinaBackground.postMessage(getComputedStyle(document.body).backgroundColor);
    }
  };
  new MutationObserver(report).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', report);
  if (document.readyState === 'complete') report();
  else addEventListener('load', report);
})();)js";

// Holds its own reference on the manager so the destructor can still disconnect from it when the
// view goes away; the window and view are not referenced.
struct BackgroundWatch {
  BackgroundWatch(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* manager, std::string file)
      : window(window),
        view(view),
        manager(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))),
        file(std::move(file)) {}
  ~BackgroundWatch() {
    if (handler_id != 0) g_signal_handler_disconnect(manager, handler_id);
    g_object_unref(manager);
    if (provider) g_object_unref(provider);
  }
  BackgroundWatch(const BackgroundWatch&) = delete;
  BackgroundWatch& operator=(const BackgroundWatch&) = delete;

  GtkWidget* window;
  WebKitWebView* view;
  WebKitUserContentManager* manager;
  std::string file;
  GtkCssProvider* provider = nullptr;
  gulong handler_id = 0;
  // The colour last painted; a report of the same colour is skipped, so the file is not rewritten
  // on every theme or load event.
  std::optional<Rgb> shown;
};

// A missing or unreadable file gives nullopt; stripping drops the trailing newline that remember
// writes.
std::optional<Rgb> read_remembered(const std::string& file) {
  g_autofree gchar* text = nullptr;
  if (!g_file_get_contents(file.c_str(), &text, nullptr, nullptr)) return std::nullopt;
  return parse_css_rgb(g_strstrip(text));
}

// Without default settings (no display), the light palette is assumed.
bool system_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  g_autofree gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  return prefers_dark(prefer_dark != FALSE, theme_name ? theme_name : "");
}

// The provider must exist before the first call, since the CSS is loaded into it; alpha is always
// 1, an opaque fill.
void paint(BackgroundWatch* watch, Rgb colour) {
  watch->shown = colour;
  const std::string css = "window { background-color: " + hex_rgb(colour) + "; }";
  gtk_css_provider_load_from_data(watch->provider, css.c_str(), -1, nullptr);
  const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(watch->view, &rgba);
}

// A write failure is only a warning: the colour is still painted, and the next start falls back to
// the system's preference.
void remember(const BackgroundWatch& watch, Rgb colour) {
  g_autofree gchar* folder = g_path_get_dirname(watch.file.c_str());
  g_mkdir_with_parents(folder, 0700);
  const std::string line = css_rgb(colour) + "\n";
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents(watch.file.c_str(), line.c_str(), -1, &error)) {
    g_warning("window background: could not keep the colour: %s", error->message);
  }
}

void on_background_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* watch = static_cast<BackgroundWatch*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  g_autofree gchar* text = jsc_value_to_string(value);
  // Only an opaque colour counts (before the style sheet applies, the body is transparent).
  const std::optional<Rgb> colour = parse_css_rgb(text ? text : "");
  // Compares optionals, so a first opaque colour always differs from an empty `shown`.
  if (!colour || colour == watch->shown) return;
  paint(watch, *colour);
  remember(*watch, *colour);
}

void destroy_watch(gpointer data) { delete static_cast<BackgroundWatch*>(data); }

}  // namespace

void install_window_background(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* manager,
                               const std::string& remembered_file) {
  // Ownership passes to the view at the end, where destroy_watch deletes it when the view is
  // finalised.
  auto* watch = new BackgroundWatch(window, view, manager, remembered_file);
  watch->provider = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(watch->provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  paint(watch, start_background(read_remembered(remembered_file), system_prefers_dark()));

  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new_for_world(kReportScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kWorldName, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // A taken name only warns; the handler is still connected below, but no messages may reach it.
  if (!webkit_user_content_manager_register_script_message_handler_in_world(manager, kHandlerName, kWorldName)) {
    g_warning("window background: the message handler name %s is taken", kHandlerName);
  }
  watch->handler_id =
      g_signal_connect(manager, "script-message-received::corvinaBackground", G_CALLBACK(on_background_message), watch);
  g_object_set_data_full(G_OBJECT(view), kDataKey, watch, destroy_watch);
}

}  // namespace corvina
