/*
 * Implements the bridge's Desktop on GTK and GIO. Window activity is read through the window
 * getter on each call. Reply notices become GNotifications whose click runs app.open-conversation
 * with the conversation id. The page is woken by a DOM event.
 */
#include "app/desktop_link.h"

#include <string>

namespace corvina {

bool GtkDesktop::window_active() const {
  GtkWindow* window = window_();
  // A missing, hidden or unfocused window counts as inactive.
  return window && gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_is_active(window);
}

void GtkDesktop::show_reply_notice(const bridge::ReplyNotice& notice) {
  g_autoptr(GNotification) notification = g_notification_new(notice.title.c_str());
  if (!notice.body.empty()) g_notification_set_body(notification, notice.body.c_str());
  g_notification_set_default_action_and_target_value(notification,
                                                     (std::string("app.") + kOpenConversationAction).c_str(),
                                                     g_variant_new_string(notice.conversation_id.c_str()));
  // One per conversation: a later reply in it replaces its older notice.
  const std::string id = "reply-" + notice.conversation_id;
  g_application_send_notification(app_, id.c_str(), notification);
}

void wake_page_for_requests(WebKitWebView* view) {
  static constexpr char kScript[] = "window.dispatchEvent(new Event('corvina-desktop-request'))";
  // The script runs without a cancellable or a callback, so a failure to run it is not reported.
  webkit_web_view_evaluate_javascript(view, kScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace corvina
