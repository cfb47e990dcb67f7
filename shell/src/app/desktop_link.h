// The window's link to the desktop: notifications of replies that ended in the background,
// the action their click runs, and the wake-up that tells the page a request waits for it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "bridge/core/desktop_commands.h"

namespace corvina {

// The desktop as the bridge's commands see it. `window` is asked each time (the window may
// be gone or not yet made).
class GtkDesktop : public bridge::Desktop {
public:
  GtkDesktop(GApplication* app, std::function<GtkWindow*()> window) : app_(app), window_(std::move(window)) {}
  bool window_active() const override;
  void show_reply_notice(const bridge::ReplyNotice& notice) override;

private:
  GApplication* app_;  // outlives the window and every notice
  std::function<GtkWindow*()> window_;
};

// The application action a notification's click runs: "app.open-conversation" with the id.
inline constexpr const char* kOpenConversationAction = "open-conversation";

// Tells the page that `takeDesktopRequests` has something for it. A page still loading
// misses the event and takes the requests when it is ready.
void wake_page_for_requests(WebKitWebView* view);

}  // namespace corvina
