// What the main window does with an address it is asked to show. The window shows only the
// program's own pages; a web link goes to the desktop's browser, a mail or phone link to the
// desktop's handler for it, and anything else is refused, so that no link in a message can take
// the window away from the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvina {

enum class NavigationDecision {
  kLoad,            // the program's own origin: shown in the window
  kOpenExternally,  // http(s), mailto, tel: handed to the desktop, the window stays
  kRefuse,          // javascript:, file:, data:, about:, other origins of other schemes, bad text
};

// `own_origin` is "scheme://host[:port]" of the program's pages: "app://localhost", or the dev
// server's origin in builds that show it. Schemes and hosts compare without case, default
// ports (80, 443) equal no port; an address with user information is never the own origin.
NavigationDecision decide_navigation(std::string_view uri, std::string_view own_origin);

// The same with several own origins: loads when any of them is the address's.
NavigationDecision decide_navigation(std::string_view uri, const std::vector<std::string>& own_origins);

}  // namespace corvina
