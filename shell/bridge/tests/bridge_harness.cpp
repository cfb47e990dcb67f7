// Test harness for the script bridge in the real engine: one window with a web view showing
// harness_page.html at app://localhost (and at any other host of the app scheme, so that a
// look-alike origin can be tried), the bridge installed with a recording opener.
//
// Reads one JSON command per line on stdin:
//   {"id": 1, "script": "return typeof __SHELL__"}   async function body, run in the page
//   {"id": 2, "load": "app://localhost.evil/"}       navigate
//   {"id": 3, "origin": true}                        where the view's top-left corner is on the screen
// and writes one JSON line per answer or event on stdout:
//   {"id": 1, "ok": true, "value": "object"}  {"event": "loaded", "uri": ...}
//   {"event": "open", "url": ...}  {"event": "message", "document": ..., "text": ..., "dropped": false}
//   {"event": "new-window", "uri": ...}
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/bridge.h"
#include "harness_page.inc"

namespace {

using Json = nlohmann::json;

WebKitWebView* g_view = nullptr;

void emit(const Json& line) { std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl; }

struct RecordingOpener : corvina::bridge::UrlOpener {
  std::optional<std::string> open(const std::string& url) override {
    emit({{"event", "open"}, {"url", url}});
    return std::nullopt;
  }
};

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  g_autoptr(GInputStream) stream =
      g_memory_input_stream_new_from_data(kHarnessPage.data(), static_cast<gssize>(kHarnessPage.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(kHarnessPage.size()), "text/html");
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    emit({{"event", "loaded"}, {"uri", uri ? uri : ""}});
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  emit({{"event", "new-window"}, {"uri", webkit_uri_request_get_uri(request)}});
  return nullptr;
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  const auto id = static_cast<std::int64_t>(GPOINTER_TO_SIZE(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    emit({{"id", id}, {"ok", false}, {"error", error ? error->message : "no value"}});
    return;
  }
  Json answer = nullptr;
  if (!jsc_value_is_undefined(value)) {
    g_autofree char* text = jsc_value_to_json(value, 0);
    if (text) answer = Json::parse(text, nullptr, false);
  }
  emit({{"id", id}, {"ok", true}, {"value", answer}});
}

void run_command(const std::string& line) {
  const Json command = Json::parse(line, nullptr, false);
  if (!command.is_object()) {
    emit({{"event", "bad-command"}, {"line", line}});
    return;
  }
  const auto id = command.value("id", std::int64_t{0});
  if (command.contains("script")) {
    const auto body = command["script"].get<std::string>();
    webkit_web_view_call_async_javascript_function(g_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_script_done, GSIZE_TO_POINTER(static_cast<gsize>(id)));
  } else if (command.contains("load")) {
    webkit_web_view_load_uri(g_view, command["load"].get<std::string>().c_str());
    emit({{"id", id}, {"ok", true}, {"value", nullptr}});
  } else if (command.contains("origin")) {
    // For real input through the X server (xdotool): page coordinates plus this origin.
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(g_view)), &x, &y);
    emit({{"id", id}, {"ok", true}, {"value", {{"x", x}, {"y", y}}}});
  } else {
    emit({{"id", id}, {"ok", false}, {"error", "unknown command"}});
  }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer) {
  if (condition & G_IO_IN) {
    g_autofree gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line) {
      run_command(std::string(line, length));
      return G_SOURCE_CONTINUE;
    }
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  }
  gtk_main_quit();  // end of input: the test is done with us
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "bridge harness: cannot open a display" << std::endl;
    return 1;
  }
  const corvina::ShellConfig config = corvina::build_shell_config();

  g_autoptr(WebKitWebContext) context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "app", serve_page, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  corvina::install_bridge(
      g_view, manager, config,
      corvina::BridgeSeams{
          .opener = std::make_shared<RecordingOpener>(),
          .observe_message =
              [](const std::string& document, const std::string& text, bool dropped) {
                emit({{"event", "message"}, {"document", document}, {"text", text}, {"dropped", dropped}});
              },
      });
  g_signal_connect(g_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(g_view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  gtk_widget_show_all(window);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);

  webkit_web_view_load_uri(g_view, "app://localhost/");
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
