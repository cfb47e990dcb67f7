#include "app/shell_app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <memory>
#include <string>

#include "app/asset_request_handler.h"
#include "app/automation.h"
#include "app/main_window.h"
#include "app/web_view_factory.h"
#include "app/web_view_utils.h"

#ifdef CORVINA_HAVE_BRIDGE
#include "bridge/bridge.h"
#endif

namespace corvina {
namespace {

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void on_window_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

// Every signal of the window, the view and the context is connected here.
void connect_signals(GtkWidget* window, const WebViewParts& parts, CrashRecovery* recovery,
                     AutomationTarget* automation) {
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  g_signal_connect(parts.view, "close", G_CALLBACK(on_view_close), window);
  g_signal_connect(parts.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(parts.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), recovery);
  if (automation) {
    g_signal_connect(parts.context.get(), "automation-started", G_CALLBACK(on_automation_started), automation);
  }
}

std::string start_address(const ShellConfig& config) {
#ifdef CORVINA_DEV_PAGE
  return config.build.dev_page_url;
#else
  return config.main_window().url;
#endif
}

}  // namespace

int run_shell(const ShellConfig& config, const AssetStore& store, int argc, char** argv) {
  const bool automation = automation_requested(argc, argv);

  g_set_prgname("corvina");
  // gtk_init_check leaves arguments it does not know (such as "--automation") alone.
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    g_printerr("%scannot initialise GTK: cannot open display%s%s\n", kFailedToRun, display ? " " : "",
               display ? display : " (DISPLAY is not set)");
    return 1;
  }

  try {
    GtkWidget* window = create_main_window(config.main_window());
    WebViewParts parts = create_web_view(config, std::make_unique<AssetRequestHandler>(store),
                                         WebViewOptions{.controlled_by_automation = automation});
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(parts.view));

    AutomationTarget automation_target{&config, parts.view};
    CrashRecovery recovery;
    if (automation) allow_automation(parts.context.get());
    connect_signals(window, parts, &recovery, automation ? &automation_target : nullptr);

#ifdef CORVINA_HAVE_BRIDGE
    install_bridge(parts.view, parts.content_manager.get(), config);
#endif

    webkit_web_view_load_uri(parts.view, start_address(config).c_str());
    if (config.main_window().visible) gtk_widget_show_all(window);
    gtk_main();
  } catch (const std::exception& error) {
    g_printerr("%s%s\n", kFailedToRun, error.what());
    return 1;
  }
  return 0;
}

}  // namespace corvina
