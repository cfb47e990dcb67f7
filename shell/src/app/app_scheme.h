// Registration of the "app" scheme with a web context: the handler that answers it, and its
// standing as a secure scheme so that app://localhost is a secure context.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "app/request_handler.h"

namespace corvina {

inline constexpr const char* kAppScheme = "app";

// Must run before the first load of the context's web views.
void register_app_scheme(WebKitWebContext* context, std::unique_ptr<RequestHandler> handler);

}  // namespace corvina
