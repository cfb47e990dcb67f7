// What answers the requests of one URI scheme. The scheme registration owns the handler and
// calls it on the UI thread; a handler must finish every request it is given, and must not
// let an exception escape (it would cross a GTK callback).
#pragma once

#include <webkit2/webkit2.h>

namespace corvina {

class RequestHandler {
public:
  virtual ~RequestHandler() = default;
  virtual void handle(WebKitURISchemeRequest* request) noexcept = 0;
};

}  // namespace corvina
