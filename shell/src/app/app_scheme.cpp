/*
 * Hands an owned RequestHandler to WebKit as the app scheme's callback data and marks the scheme
 * secure. WebKit calls the trampoline for each request and the destroy function when it lets go of
 * the registration.
 */
#include "app/app_scheme.h"

namespace corvina {
namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  static_cast<RequestHandler*>(user_data)->handle(request);
}

void destroy_handler(gpointer user_data) { delete static_cast<RequestHandler*>(user_data); }

}  // namespace

void register_app_scheme(WebKitWebContext* context, std::unique_ptr<RequestHandler> handler) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_scheme_request, handler.release(), destroy_handler);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
}

}  // namespace corvina
