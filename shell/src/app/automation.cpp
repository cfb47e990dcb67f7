/*
 * Gives WebDriver sessions the shell's one view and the product's name and version. The automation
 * arguments are read only in CORVINA_AUTOMATION builds. Spell-checking languages and context-menu
 * entries are printed to standard error for tests. on_automation_started must be connected with an
 * AutomationTarget that outlives every session.
 */
#include "app/automation.h"

#include <string_view>

namespace corvina {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer target) {
  return static_cast<AutomationTarget*>(target)->view;
}

// Builds one line from the menu's non-separator labels joined by " | ", and an item without an
// action or label shows as "?". Example: Copy, a separator and Paste give "context menu: Copy |
// Paste".
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::string entries;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (webkit_context_menu_item_is_separator(entry)) continue;
    // The GtkAction is the only place the item's label is read from.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(entry);
    const gchar* label = action ? gtk_action_get_label(action) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!entries.empty()) entries += " | ";
    entries += label ? label : "?";
  }
  g_printerr("context menu: %s\n", entries.c_str());
  return FALSE;  // the menu shows as it is
}

}  // namespace

void report_spell_checking(const std::vector<std::string>& languages) {
  std::string list;
  // Joins the tags with commas, so en_US and de_DE give "en_US,de_DE"; an empty list prints "off".
  for (const std::string& tag : languages) list += (list.empty() ? "" : ",") + tag;
  g_printerr("spell checking: %s\n", list.empty() ? "off" : list.c_str());
}

void report_context_menus(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

bool automation_requested([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef CORVINA_AUTOMATION
  // The loop starts at 1 to skip the program name. Either automation form asks for automation, so
  // "--automation=unique" counts here too.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation" || std::string_view(argv[i]) == "--automation=unique") return true;
  }
#endif
  return false;
}

bool automation_as_the_instance([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef CORVINA_AUTOMATION
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation=unique") return true;
  }
#endif
  return false;
}

void allow_automation(WebKitWebContext* context) { webkit_web_context_set_automation_allowed(context, TRUE); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* target = static_cast<AutomationTarget*>(data);
  const SemVer& version = target->config->package.version;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, target->config->package.product_name.c_str());
  // Only major, minor and patch are passed on, each widened to guint64.
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The target goes in as a raw pointer, so it must outlive the session's signal.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), target);
}

}  // namespace corvina
