#include "app/shell_app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/asset_request_handler.h"
#include "app/automation.h"
#include "app/desktop_link.h"
#include "app/export_saver.h"
#include "app/main_window.h"
#include "app/navigation_guard.h"
#include "app/page_zoom.h"
#include "app/spell_checking.h"
#include "app/web_view_factory.h"
#include "app/web_view_utils.h"
#include "app/window_background.h"
#include "app/window_keys.h"
#include "bridge/bridge.h"
#include "bridge/core/origin.h"
#include "bridge/gio_url_opener.h"
#include "core/command_line.h"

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
  // What the desktop asked of the page (a new conversation, a notification's conversation),
  // until the page takes it through the bridge.
  std::shared_ptr<bridge::DesktopRequests> requests = std::make_shared<bridge::DesktopRequests>();
};

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// The application ends with its last window.
void on_window_destroy(GtkWidget*, gpointer data) { static_cast<ShellRun*>(data)->window = nullptr; }

// Every signal of the window, the view and the context is connected here.
// Loading the dictionaries takes a moment (the program's CJK one the longest), so it waits until
// the page has loaded and the loop is idle: it never holds up the first paint. Words typed before
// are checked as the user goes on.
gboolean install_spell_checking_now(gpointer data) {
  auto* run = static_cast<ShellRun*>(data);
  const std::vector<std::string> spelling = install_spell_checking(run->parts.context.get());
  if (run->automation) report_spell_checking(spelling);
  return G_SOURCE_REMOVE;
}

void on_first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&on_first_load_changed), data);
  g_idle_add_full(G_PRIORITY_LOW, install_spell_checking_now, data, nullptr);
}

void connect_signals(ShellRun* run) {
  const WebViewParts& parts = run->parts;
  g_signal_connect(run->window, "destroy", G_CALLBACK(on_window_destroy), run);
  g_signal_connect(run->window, "key-press-event", G_CALLBACK(on_window_key_press), parts.view);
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
  set_main_window_content(run->window, GTK_WIDGET(run->parts.view), config.main_window());
  // The page's background from the first moment the window shows, until the page paints.
  install_window_background(run->window, run->parts.view, run->parts.content_manager.get(),
                            web_data_directory(config) + "/window-background");
  // The kept zoom before the first load, so the first paint is already drawn at it.
  install_page_zoom(run->parts.view, web_data_directory(config) + "/page-zoom");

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
  g_signal_connect(run->parts.view, "load-changed", G_CALLBACK(on_first_load_changed), run);
  if (run->automation) report_context_menus(run->parts.view);
  connect_signals(run);

  auto desktop = std::make_shared<GtkDesktop>(G_APPLICATION(app),
                                              [run] { return run->window ? GTK_WINDOW(run->window) : nullptr; });
  auto saver = std::make_shared<GtkExportSaver>([run] { return run->window ? GTK_WINDOW(run->window) : nullptr; },
                                                [run] { return run->window ? run->parts.view : nullptr; });
  install_bridge(
      run->parts.view, run->parts.content_manager.get(), config,
      BridgeSeams{
          .opener = opener, .desktop = desktop, .requests = run->requests, .saver = saver, .observe_message = {}});

  webkit_web_view_load_uri(run->parts.view, run->recovery.start_address.c_str());
  if (config.main_window().visible) gtk_widget_show_all(run->window);
}

// Opens the window on the first start; brings it to the front on any later one.
void show_window(GApplication* app, ShellRun* run) {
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

// "activate": the desktop started the program without a command line (D-Bus activation).
void on_activate(GApplication* app, gpointer data) { show_window(app, static_cast<ShellRun*>(data)); }

// Every start's command line, the first one's and those of later starts that hand over to
// the running instance (GApplication forwards them on D-Bus). The returned status is the
// starting process's exit status.
int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  auto* run = static_cast<ShellRun*>(data);
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const auto parsed = parse_command_line(args);
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
    g_application_command_line_printerr(command_line, "corvina: %s\nTry 'corvina --help'.\n", error->message.c_str());
    return 2;
  }
  const auto& line = std::get<CommandLine>(parsed);
  if (line.help) {
    g_application_command_line_print(command_line, "%s", usage_text().c_str());
    return 0;
  }
  if (line.new_conversation) {
    run->requests->push({bridge::DesktopRequest::Kind::NewConversation, line.text});
  }
  show_window(app, run);
  if (line.new_conversation && run->window) wake_page_for_requests(run->parts.view);
  return run->status;
}

// A notification's click: the window to the front, on the reply's conversation.
void on_open_conversation(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* run = static_cast<ShellRun*>(data);
  run->requests->push({bridge::DesktopRequest::Kind::OpenConversation, g_variant_get_string(parameter, nullptr)});
  if (!run->window) return;  // the page takes it when a window opens
  gtk_window_present(GTK_WINDOW(run->window));
  wake_page_for_requests(run->parts.view);
}

}  // namespace

int run_shell(const ShellConfig& config, const AssetStore& store, int argc, char** argv) {
  const bool automation = automation_requested(argc, argv);

  g_set_prgname("corvina");
  offer_own_dictionaries();
  // gtk_init_check leaves arguments it does not know (such as "--automation") alone.
  if (!gtk_init_check(&argc, &argv)) {
    // GDK tries the Wayland display first, then the X display; name what was tried.
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const char* x11 = g_getenv("DISPLAY");
    std::string tried;
    if (wayland && *wayland) tried += std::string(" Wayland display ") + wayland;
    if (x11 && *x11) tried += std::string(tried.empty() ? "" : " or") + " X display " + x11;
    if (tried.empty()) tried = " (neither WAYLAND_DISPLAY nor DISPLAY is set)";
    g_printerr("%scannot initialise GTK: cannot open display%s\n", kFailedToRun, tried.c_str());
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
  flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_HANDLES_COMMAND_LINE);
  if (automation && !automation_as_the_instance(argc, argv)) {
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  g_autoptr(GtkApplication) app = gtk_application_new(config.package.identifier.c_str(), flags);
  if (!app) {
    g_printerr("%s'%s' is not an application id\n", kFailedToRun, config.package.identifier.c_str());
    return 1;
  }

  ShellRun run(config, store, automation);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &run);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &run);
  g_autoptr(GSimpleAction) open_conversation = g_simple_action_new(kOpenConversationAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(open_conversation, "activate", G_CALLBACK(on_open_conversation), &run);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(open_conversation));
  // GTK's own options are gone; the rest goes to "command-line", here or in the running
  // instance (with no options of its own, GApplication hands every argument over unread).
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  return status != 0 ? status : run.status;
}

}  // namespace corvina
