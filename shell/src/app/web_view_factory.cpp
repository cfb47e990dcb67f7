#include "app/web_view_factory.h"

#include <stdexcept>

#include "app/app_scheme.h"

namespace corvina {

std::string web_data_directory(const ShellConfig& config) {
  g_autofree gchar* path = g_build_filename(g_get_user_data_dir(), config.package.identifier.c_str(), nullptr);
  return path;
}

std::string web_cache_directory(const ShellConfig& config) {
  g_autofree gchar* path = g_build_filename(g_get_user_cache_dir(), config.package.identifier.c_str(), nullptr);
  return path;
}

namespace {

bool has_gpu_render_node() {
  g_autoptr(GDir) dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) return true;
  }
  return false;
}

void choose_raster_mode() {
  // Without a GPU, GL is Mesa's software renderer, and the engine's GPU raster on it compiles
  // hundreds of shaders on the processor: seconds of an empty window at a first start (the
  // shader cache is empty) and more memory for good. Its processor raster draws the same
  // pixels without them. A value set by the user stands.
  if (g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == nullptr && !has_gpu_render_node()) {
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  }
}

}  // namespace

WebViewParts create_web_view(const ShellConfig& config, std::unique_ptr<RequestHandler> app_scheme_handler,
                             const WebViewOptions& options) {
  // Before the context: its web processes take the environment they are started with.
  choose_raster_mode();
  const std::string data_dir = web_data_directory(config);
  const std::string cache_dir = web_cache_directory(config);
  g_autoptr(WebKitWebsiteDataManager) data_manager =
      WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                               data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  if (!data_manager) throw std::runtime_error("could not create the web data store");

  WebViewParts parts;
  parts.context = adopt(webkit_web_context_new_with_website_data_manager(data_manager));
  if (!parts.context) throw std::runtime_error("could not create the web context");
  register_app_scheme(parts.context.get(), std::move(app_scheme_handler));

  parts.content_manager = adopt(webkit_user_content_manager_new());
  if (!parts.content_manager) throw std::runtime_error("could not create the user content manager");

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (config.main_window().user_agent)
    webkit_settings_set_user_agent(settings, config.main_window().user_agent->c_str());

  GObject* view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW,                                 //
                                        "web-context", parts.context.get(),                   //
                                        "user-content-manager", parts.content_manager.get(),  //
                                        "settings", settings,                                 //
                                        "is-controlled-by-automation",
                                        static_cast<gboolean>(options.controlled_by_automation), nullptr));
  if (!view) throw std::runtime_error("could not create the web view");
  parts.view = WEBKIT_WEB_VIEW(view);
  return parts;
}

}  // namespace corvina
