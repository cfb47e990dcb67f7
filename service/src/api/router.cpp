/*
 * Builds a fixed route table and sends each request through path lookup, method check, optional
 * authentication and the handler, turning every outcome into an envelope. Handlers receive an
 * ApiCall that carries the request, the signed-in user once authenticated, and an awaited hook
 * they may set for work that finishes later. The asynchronous handle decides from that hook
 * whether to reply at once or wait. The synchronous handle wraps it and only gets a real answer
 * when the reply arrives before it returns.
 */
#include "api/router.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "storage/database.hpp"

namespace corvina {

// settings_ is declared first in the class, so it is already moved in by the time the handler
// members are built from it.
Router::Router(Store& store, ReplyBook& replies, ApiSettings settings, SmsSender* smsSender)
    : settings_(std::move(settings)),
      accounts_(store, settings_, smsSender),
      conversations_(store),
      asking_(store, replies, settings_),
      apps_(store, settings_),
      billing_(store),
      downloads_(store, settings_) {
  // The reply streams ("/chatapi/stream", "/chatweb/stream") and the payment stand-in ("/mppay")
  // are served by the HTTP layer.
  auto on = [](auto& handlers, auto method) {
    // The wrapper keeps a reference to the handler member. That reference stays valid because
    // Router cannot be copied and its members live as long as it does.
    return [&handlers, method](ApiCall& call) { return (handlers.*method)(call); };
  };
  // Lookup matches on path alone and takes the first match, so each path may appear only once: a
  // second entry with the same path and another method would never be reached.
  routes_ = {
      {"POST", "/user/login", Access::Open, on(accounts_, &AccountHandlers::login)},
      {"POST", "/sms/send-captcha", Access::Open, on(accounts_, &AccountHandlers::sendCaptcha)},
      {"GET", "/user/info", Access::SignedIn, on(accounts_, &AccountHandlers::userInfo)},

      {"GET", "/recharge/info", Access::SignedIn, on(billing_, &BillingHandlers::balance)},
      {"GET", "/recharge/orders", Access::SignedIn, on(billing_, &BillingHandlers::orders)},
      {"GET", "/recharge/token-records", Access::SignedIn, on(billing_, &BillingHandlers::tokenRecords)},
      {"GET", "/recharge/cases", Access::SignedIn, on(billing_, &BillingHandlers::rechargePlans)},
      {"GET", "/apps", Access::SignedIn, on(downloads_, &DownloadHandlers::clientDownloads)},

      {"GET", "/conversations", Access::SignedIn, on(conversations_, &ConversationHandlers::conversations)},
      {"POST", "/conversation/delete", Access::SignedIn, on(conversations_, &ConversationHandlers::deleteConversation)},
      {"POST", "/conversation/clear", Access::SignedIn, on(conversations_, &ConversationHandlers::clearConversations)},
      {"GET", "/messages", Access::SignedIn, on(conversations_, &ConversationHandlers::messages)},
      {"POST", "/message/delete", Access::SignedIn, on(conversations_, &ConversationHandlers::deleteMessage)},
      {"POST", "/message/set-cut-status", Access::SignedIn, on(conversations_, &ConversationHandlers::setCutStatus)},

      {"POST", "/chatapi/text", Access::SignedIn, on(asking_, &AskingHandlers::askGpt35)},
      {"POST", "/chatweb/text", Access::SignedIn, on(asking_, &AskingHandlers::askGpt4)},

      {"GET", "/roles", Access::SignedIn, on(apps_, &AppHandlers::roles)},
      {"GET", "/role/info", Access::SignedIn, on(apps_, &AppHandlers::roleInfo)},
      {"POST", "/role/create", Access::SignedIn, on(apps_, &AppHandlers::createRole)},
      {"POST", "/role/update", Access::SignedIn, on(apps_, &AppHandlers::updateRole)},
      {"POST", "/role/favorite", Access::SignedIn, on(apps_, &AppHandlers::favoriteRole)},
  };
}

void Router::handle(const ApiRequest& request, Reply reply) {
  // The user and the awaited hook start empty; authentication and the handler fill them in.
  ApiCall call{request, {}, {}};
  ApiResponse response = answer(call);
  // The reply goes out at once when no work was awaited, or when the envelope's code is not 0 (a
  // missing code reads as -1). A failed call therefore never waits.
  if (!call.awaited || response.body.value("code", -1) != 0) return reply(std::move(response));
  // The caller hears of success only once the awaited work is done.
  call.awaited([reply = std::move(reply), response = std::move(response)](std::optional<ApiError> failure) {
    if (failure)
      reply(failureEnvelope(*failure));
    else
      reply(response);
  });
}

ApiResponse Router::handle(const ApiRequest& request) {
  // The slot is shared so that a reply arriving after this function has returned still writes into
  // live memory instead of a dead stack variable.
  auto answered = std::make_shared<std::optional<ApiResponse>>();
  handle(request, [answered](ApiResponse response) { *answered = std::move(response); });
  // An empty slot means the reply is still pending on awaited work. The caller then gets an
  // Internal error, and the late reply lands in the shared slot where nothing reads it.
  if (*answered) return **answered;
  return failureEnvelope(ApiError(ErrorKind::Internal, "服务内部错误，请稍后再试"));
}

ApiResponse Router::answer(ApiCall& call) {
  try {
    const ApiRequest& request = call.request;
    // The table is searched linearly, in the order the constructor listed the routes.
    auto route = std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) { return request.path == r.path; });
    if (route == routes_.end()) throw notFound("接口不存在");
    // A known path called with the wrong method is a BadRequest, not a NotFound.
    if (request.method != route->method) throw ApiError(ErrorKind::BadRequest, "不支持的请求方法");
    // Authentication runs before the handler, and its ApiError becomes the answer. Open routes
    // leave the user empty.
    if (route->access == Access::SignedIn) call.user = accounts_.authenticate(request);
    // The handler's JSON becomes the data of a success envelope.
    return successEnvelope(route->handler(call));
  } catch (const ApiError& error) {
    return failureEnvelope(error);
  } catch (const StorageUnavailable&) {
    // The database is away (PostgreSQL restarting): nothing of the call was kept.
    return failureEnvelope(ApiError(ErrorKind::Unavailable, "服务暂时不可用，请稍后再试"));
  } catch (const std::exception&) {
    // Any other standard exception becomes a generic Internal answer, with none of the exception's
    // text passed on.
    return failureEnvelope(ApiError(ErrorKind::Internal, "服务内部错误，请稍后再试"));
  }
}

}  // namespace corvina
