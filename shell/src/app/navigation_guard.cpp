/*
 * Answers WebKit's decide-policy signal for navigations and new-window requests with
 * decide_navigation's verdict. Loads go ahead, a new window for an own page loads in this view
 * instead, external links go to the guard's opener, and the rest are ignored.
 */
#include "app/navigation_guard.h"

#include "core/navigation_policy.h"

namespace corvina {

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  const auto* guard = static_cast<const NavigationGuard*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without a URI is decided as the empty address.
  const std::string address = uri ? uri : "";

  switch (decide_navigation(address, guard->own_origins)) {
    case NavigationDecision::kLoad:
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
      } else {
        // One window: an own page asked for in a new one is shown in this one.
        webkit_policy_decision_ignore(decision);
        webkit_web_view_load_uri(view, address.c_str());
      }
      return TRUE;
    case NavigationDecision::kOpenExternally:
      webkit_policy_decision_ignore(decision);
      // open returns an error text on failure, which is only logged; the navigation stays ignored
      // either way.
      if (auto failure = guard->opener->open(address)) {
        g_printerr("could not open %s: %s\n", address.c_str(), failure->c_str());
      }
      return TRUE;
    case NavigationDecision::kRefuse: webkit_policy_decision_ignore(decision); return TRUE;
  }
  // Reached only for a decision value outside the three cases, which is then left to WebKit.
  return FALSE;
}

}  // namespace corvina
