// The small local page the window shows instead of staying blank when the program's page
// cannot be shown: its web process died too often, or loading it failed.
#pragma once

#include <string>
#include <string_view>

namespace corvina {

enum class PageFailure {
  kCrashed,      // the web process crashed
  kOutOfMemory,  // the web process went over its memory limit
  kKilled,       // the web process was ended from outside
  kLoadFailed,   // the page could not be loaded
};

// A self-contained HTML document (no outside resource) naming the failure, with `detail`
// (escaped) for reports and a button that loads `address` again. (A reload would only show
// this page again: it stands in for the failed address.)
std::string error_page_html(PageFailure failure, std::string_view detail, std::string_view address);

// "&<>\"'" as character references, so that a detail text can never become markup.
std::string escape_html(std::string_view text);

}  // namespace corvina
