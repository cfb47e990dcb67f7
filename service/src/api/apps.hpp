#pragma once
// Apps (prompt-based "roles"): the public, private and favourite lists, one app, creating and
// editing one's own, favourites. Who may see an app is decided by one rule (`visibleTo`).
#include <nlohmann/json.hpp>

#include "api/call.hpp"

namespace corvina {

// The app `id` as `userId` may see it; any other is reported as missing.
Role visibleRole(Store& store, int64_t userId, int64_t id);

class AppHandlers {
public:
  AppHandlers(Store& store, const ApiSettings& settings) : store_(store), settings_(settings) {}

  nlohmann::json roles(ApiCall& call);
  nlohmann::json roleInfo(ApiCall& call);
  nlohmann::json createRole(ApiCall& call);
  nlohmann::json updateRole(ApiCall& call);
  nlohmann::json favoriteRole(ApiCall& call);

private:
  Store& store_;
  const ApiSettings& settings_;
};

}  // namespace corvina
