#include "bridge/bridge.h"

#include <exception>
#include <utility>

#include "bridge/core/bridge_settings.h"
#include "bridge/core/dispatcher.h"
#include "bridge/core/origin.h"
#include "bridge/gio_url_opener.h"
#include "bridge/gtk_window_info.h"
#include "bridge_script.inc"

namespace corvina {

namespace {

// Must match HANDLER in bridge.js.
constexpr const char* kHandlerName = "corvinaBridge";
constexpr const char* kBridgeDataKey = "corvina-bridge";

bridge::LaterScripts later_scripts(WebKitWebView* view);

struct Bridge {
  Bridge(WebKitWebView* view, WebKitUserContentManager* manager, const ShellConfig& config, BridgeSeams seams)
      : view(view),
        manager(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))),
        opener(seams.opener ? std::move(seams.opener) : std::make_shared<GioUrlOpener>()),
        observe_message(std::move(seams.observe_message)),
        window(GTK_WIDGET(view)),
        dispatcher(
            bridge::settings_from_config(config), *opener, &window,
            bridge::save_commands(std::move(seams.saver), later_scripts(view),
                                  bridge::desktop_commands(std::move(seams.desktop), std::move(seams.requests)))) {}

  ~Bridge() {
    if (handler_id != 0) g_signal_handler_disconnect(manager, handler_id);
    g_object_unref(manager);
  }

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  WebKitWebView* view;                // owns this bridge (object data)
  WebKitUserContentManager* manager;  // one reference held
  gulong handler_id = 0;
  std::shared_ptr<bridge::UrlOpener> opener;
  std::function<void(const std::string&, const std::string&, bool)> observe_message;
  GtkWindowInfo window;
  bridge::Dispatcher dispatcher;
};

// One answer waiting for the UI loop. Queued rather than run at once so that an answer never
// runs before the handling of the message that caused it has finished.
struct PendingScript {
  WebKitWebView* view;  // one reference held
  std::string text;
};

gboolean run_pending_script(gpointer data) {
  auto* pending = static_cast<PendingScript*>(data);
  // No world name: the page's own world of the main frame, where its callbacks live.
  webkit_web_view_evaluate_javascript(pending->view, pending->text.data(), static_cast<gssize>(pending->text.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

void free_pending_script(gpointer data) {
  auto* pending = static_cast<PendingScript*>(data);
  g_object_unref(pending->view);
  delete pending;
}

void queue_script(WebKitWebView* view, std::string text) {
  auto* pending = new PendingScript{WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(text)};
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_pending_script, pending, free_pending_script);
}

// Answers that come after their message was handled (a save dialog closed) run in the view
// that asked, if it is still there.
bridge::LaterScripts later_scripts(WebKitWebView* view) {
  auto weak = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  });
  g_weak_ref_init(weak.get(), view);
  return [weak](const bridge::PageScript& script) {
    g_autoptr(WebKitWebView) alive = WEBKIT_WEB_VIEW(g_weak_ref_get(weak.get()));
    if (alive) queue_script(alive, bridge::script_text(script));
  };
}

std::string message_text(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The bridge script posts JSON texts; anything else a page posts is read as its JSON form.
  g_autofree char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  return text ? text : "";
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  try {
    const char* uri = webkit_web_view_get_uri(self->view);
    const std::string document = uri ? uri : "";
    const std::string text = message_text(result);
    if (self->observe_message) self->observe_message(document, text, !bridge::is_app_origin(document));
    for (const auto& script : self->dispatcher.handle(document, text)) {
      queue_script(self->view, bridge::script_text(script));
    }
  } catch (const std::exception& e) {
    // Nothing may cross back into WebKit's signal emission.
    g_warning("script bridge: could not handle a message: %s", e.what());
  } catch (...) {
    g_warning("script bridge: could not handle a message");
  }
}

void destroy_bridge(gpointer data) { delete static_cast<Bridge*>(data); }

}  // namespace

void install_bridge(WebKitWebView* view, WebKitUserContentManager* manager, const ShellConfig& config) {
  install_bridge(view, manager, config, BridgeSeams{});
}

void install_bridge(WebKitWebView* view, WebKitUserContentManager* manager, const ShellConfig& config,
                    BridgeSeams seams) {
  g_return_if_fail(WEBKIT_IS_WEB_VIEW(view));
  g_return_if_fail(WEBKIT_IS_USER_CONTENT_MANAGER(manager));

  // The script checks the document's origin itself; injecting it everywhere keeps subframes
  // of the app origin covered too.
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);

  auto* bridge = new Bridge(view, manager, config, std::move(seams));
  if (!webkit_user_content_manager_register_script_message_handler(manager, kHandlerName)) {
    g_warning("script bridge: the message handler name %s is taken", kHandlerName);
  }
  bridge->handler_id =
      g_signal_connect(manager, "script-message-received::corvinaBridge", G_CALLBACK(on_script_message), bridge);
  g_object_set_data_full(G_OBJECT(view), kBridgeDataKey, bridge, destroy_bridge);
}

}  // namespace corvina
