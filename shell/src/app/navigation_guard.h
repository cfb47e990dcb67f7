// Keeps the main window on the program's pages: every navigation of the view (and every request
// for a new window) is decided by decide_navigation(); web, mail and phone links go to the
// desktop through the same opener as the bridge's "Shell" "open".
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/core/host_services.h"

namespace corvina {

struct NavigationGuard {
  // "app://localhost", or the dev server's origin; automated test runs add the dev server's.
  std::vector<std::string> own_origins;
  std::shared_ptr<bridge::UrlOpener> opener;
};

// "decide-policy": navigation and new-window actions are decided here (TRUE); responses are left
// to WebKit (FALSE). `guard` is a NavigationGuard that outlives the view.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer guard);

}  // namespace corvina
