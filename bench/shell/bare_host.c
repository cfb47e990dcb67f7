/* A bare WebKitGTK host: one window, one web view, a trivial page, nothing else. The
 * baseline for the shell's start-up and memory figures.
 *
 * With --automation it can be driven by WebKitWebDriver exactly as the shell is (automation
 * allowed, application info on "automation-started", "create-web-view" answered with the one
 * view, the window destroyed on the view's "close"), so both are launched the same way.
 *
 * Without it, it prints one JSON line: {"main": ms, "loaded": ms, "paint": ms} as Unix epoch
 * milliseconds, then either quits or, with --stay SECONDS, idles that long and quits. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char kTrivialPage[] = "<!doctype html><title>blank</title><p>.</p>";

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static double main_ms;
static double loaded_ms;
static int stay_seconds;

static gboolean quit_later(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static void on_paint_reported(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  double paint = value ? jsc_value_to_double(value) : -1;
  printf("{\"main\": %.1f, \"loaded\": %.1f, \"paint\": %.1f, \"pid\": %d}\n", main_ms, loaded_ms, paint, getpid());
  fflush(stdout);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  g_timeout_add_seconds(stay_seconds, quit_later, NULL);
}

/* The first contentful paint as an epoch time, waiting for it if it has not happened yet. */
static const char kPaintScript[] =
    "return await new Promise((resolve) => {"
    "  const found = () => performance.getEntriesByName('first-contentful-paint')[0];"
    "  const done = (e) => resolve(performance.timeOrigin + e.startTime);"
    "  if (found()) return done(found());"
    "  new PerformanceObserver((list, obs) => { const e = list.getEntriesByName('first-contentful-paint')[0];"
    "    if (e) { obs.disconnect(); done(e); } }).observe({ type: 'paint', buffered: true });"
    "});";

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  loaded_ms = now_ms();
  webkit_web_view_call_async_javascript_function(view, kPaintScript, -1, NULL, NULL, NULL, NULL, on_paint_reported,
                                                 NULL);
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer view) {
  (void)session;
  return WEBKIT_WEB_VIEW(view);
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer view) {
  (void)context;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-host");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

static void on_view_close(WebKitWebView* view, gpointer window) {
  (void)view;
  gtk_widget_destroy(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  main_ms = now_ms();
  gboolean automation = FALSE;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
    if (strcmp(argv[i], "--stay") == 0 && i + 1 < argc) stay_seconds = atoi(argv[i + 1]);
  }
  if (!gtk_init_check(&argc, &argv)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
  WebKitWebContext* context = webkit_web_context_get_default();
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", automation, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  } else {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kTrivialPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
