#include "app/shell_app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/asset_request_handler.h"
#include "app/automation.h"
#include "app/main_window.h"
#include "app/navigation_guard.h"
#include "app/web_view_factory.h"
#include "app/web_view_utils.h"
#include "app/window_background.h"
#include "bridge/bridge.h"
#include "bridge/core/origin.h"
#include "bridge/gio_url_opener.h"

namespace corvina {
namespace {

// Everything one run of the program owns; lives on run_shell's stack.
struct ShellRun {
  ShellRun(const ShellConfig& config, const AssetStore& store, bool automation)
      : config(config), store(store), automation(automation) {}

  const ShellConfig& config;
  const AssetStore& store;
  bool automation;
  GtkWidget* window = nullptr;
  WebViewParts parts;
  AutomationTarget automation_target{};
  CrashRecovery recovery;
  NavigationGuard guard;
  int status = 0;
};

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// The application ends with its last window.
void on_window_destroy(GtkWidget*, gpointer data) { static_cast<ShellRun*>(data)->window = nullptr; }

// Every signal of the window, the view and the context is connected here.
void connect_signals(ShellRun* run) {
  const WebViewParts& parts = run->parts;
  g_signal_connect(run->window, "destroy", G_CALLBACK(on_window_destroy), run);
  g_signal_connect(parts.view, "close", G_CALLBACK(on_view_close), run->window);
  g_signal_connect(parts.view, "decide-policy", G_CALLBACK(on_decide_policy), &run->guard);
  g_signal_connect(parts.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(parts.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &run->recovery);
  if (run->automation) {
    g_signal_connect(parts.context.get(), "automation-started", G_CALLBACK(on_automation_started),
                     &run->automation_target);
  }
}

std::string start_address(const ShellConfig& config) {
#ifdef CORVINA_DEV_PAGE
  return config.build.dev_page_url;
#else
  return config.main_window().url;
#endif
}

// The origin whose pages the window shows: the app scheme's, or the dev server's.
std::string own_origin(const ShellConfig& config) {
#ifdef CORVINA_DEV_PAGE
  return std::string(bridge::origin_of(config.build.dev_page_url));
#else
  (void)config;
  return kAppOrigin;
#endif
}

void open_main_window(GtkApplication* app, ShellRun* run) {
  const ShellConfig& config = run->config;
  run->window = create_main_window(config.main_window());
  gtk_application_add_window(app, GTK_WINDOW(run->window));
  run->parts = create_web_view(config, std::make_unique<AssetRequestHandler>(run->store),
                               WebViewOptions{.controlled_by_automation = run->automation});
  gtk_container_add(GTK_CONTAINER(run->window), GTK_WIDGET(run->parts.view));
  // The page's background from the first moment the window shows, until the page paints.
  install_window_background(run->window, run->parts.view, run->parts.content_manager.get(),
                            web_data_directory(config) + "/window-background");

  run->automation_target = AutomationTarget{&config, run->parts.view};
  run->recovery.start_address = start_address(config);
  // Links handed to the desktop, by the bridge's "Shell" "open" and by navigations alike.
  auto opener = std::make_shared<GioUrlOpener>();
  std::vector<std::string> own_origins{own_origin(config)};
  // A WebDriver session may show the dev server's address too: the shell tests load it, with
  // nothing listening, to see a failed load's error page. Release builds never run automated.
  if (run->automation) own_origins.emplace_back(bridge::origin_of(config.build.dev_page_url));
  run->guard = NavigationGuard{std::move(own_origins), opener};
  if (run->automation) allow_automation(run->parts.context.get());
  connect_signals(run);

  install_bridge(run->parts.view, run->parts.content_manager.get(), config,
                 BridgeSeams{.opener = opener, .observe_message = {}});

  webkit_web_view_load_uri(run->parts.view, run->recovery.start_address.c_str());
  if (config.main_window().visible) gtk_widget_show_all(run->window);
}

// "activate": the first start opens the window; a later start of the program (forwarded here
// by GApplication) brings that window to the front instead of opening a second one.
void on_activate(GApplication* app, gpointer data) {
  auto* run = static_cast<ShellRun*>(data);
  if (run->window) {
    gtk_window_present(GTK_WINDOW(run->window));
    return;
  }
  try {
    open_main_window(GTK_APPLICATION(app), run);
  } catch (const std::exception& error) {
    g_printerr("%s%s\n", kFailedToRun, error.what());
    run->status = 1;
    if (run->window) gtk_widget_destroy(run->window);
  }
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

  // One instance per session: the program's id on the session bus makes a second start hand
  // over to the running one. WebDriver needs the process it starts to own its window, so an
  // automated run never hands over (tests run several shells side by side, each with its own
  // storage). Without a session bus GApplication simply runs alone.
#if GLIB_CHECK_VERSION(2, 74, 0)
  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
#else
  GApplicationFlags flags = G_APPLICATION_FLAGS_NONE;
#endif
  if (automation) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  g_autoptr(GtkApplication) app = gtk_application_new(config.package.identifier.c_str(), flags);
  if (!app) {
    g_printerr("%s'%s' is not an application id\n", kFailedToRun, config.package.identifier.c_str());
    return 1;
  }

  ShellRun run(config, store, automation);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &run);
  // The arguments were read above; GApplication would refuse the ones it does not know.
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  return status != 0 ? status : run.status;
}

}  // namespace corvina
