// Answers app-scheme requests from the embedded asset store.
#pragma once

#include "app/request_handler.h"
#include "core/asset_store.h"

namespace corvina {

class AssetRequestHandler final : public RequestHandler {
public:
  explicit AssetRequestHandler(const AssetStore& store) : store_(store) {}
  void handle(WebKitURISchemeRequest* request) noexcept override;

private:
  const AssetStore& store_;
};

}  // namespace corvina
