/*
 * Serves the app ("role") endpoints: the lists by type, one app, creating, editing and
 * favouriting. Each handler takes the caller from the ApiCall and works on the store it was built
 * with. Every path that names one app goes through visibleRole first, so an app the caller may not
 * see fails as missing before anything is written. Writes then open a transaction and commit it.
 * roleFields is the validator shared by create and update, and it gives is_public a default.
 */
#include "api/apps.hpp"

#include "api/records.hpp"

namespace corvina {

using nlohmann::json;

namespace {

// Byte cap for an app's prompt, intro and demo: 16 KiB, against kShortText's 256 for the name and
// tags.
constexpr size_t kRoleTextBytes = 16 * 1024;

}  // namespace

// Throws rather than returning empty, so callers use the result unchecked; favoriteRole calls it
// only for the throw.
Role visibleRole(Store& store, int64_t userId, int64_t id) {
  auto role = store.roles.role(id);
  // A private app of someone else is reported as missing, not as forbidden.
  if (!role || !visibleTo(*role, userId)) throw notFound("应用不存在");
  return *role;
}

json AppHandlers::roles(ApiCall& call) {
  const ApiRequest& request = call.request;
  const User& user = call.user;
  // No type query means the public list; an unknown type is a 400, not an empty list.
  auto type = queryString(request.query, "type").value_or("public");
  RoleList list;
  if (type == "public")
    list = RoleList::Public;
  else if (type == "private")
    list = RoleList::Private;
  else if (type == "favorite")
    list = RoleList::Favorite;
  else
    throw badRequest("type 不支持");
  // The list is capped at maxListItems (200 by default), and each item's favourite flag comes from
  // the list item itself rather than a per-app isFavorite lookup.
  return records(store_.roles.listRoles(list, user.id, static_cast<int64_t>(settings_.maxListItems)),
                 [&](const RoleListItem& item) { return roleRecord(item.role, item.isFavorite, user.id); });
}

json AppHandlers::roleInfo(ApiCall& call) {
  const ApiRequest& request = call.request;
  const User& user = call.user;
  auto id = queryId(request.query, "roid");
  // A roid of 0 is refused like an absent one.
  if (!id || *id == 0) throw badRequest("roid 不能为空");
  auto role = visibleRole(store_, user.id, *id);
  return roleRecord(role, store_.roles.isFavorite(user.id, role.id), user.id);
}

namespace {

RoleFields roleFields(const json& body) {
  RoleFields fields;
  fields.name = requiredString(body, "name", kShortText);
  fields.prompt = requiredString(body, "prompt", kRoleTextBytes);
  fields.intro = optionalString(body, "intro", kRoleTextBytes).value_or("");
  fields.demo = optionalString(body, "demo", kRoleTextBytes).value_or("");
  fields.tags = optionalString(body, "tags", kShortText).value_or("");
  auto isPublic = optionalInt(body, "is_public").value_or(kRolePublic);
  // 0 counts as unset: a body with is_public 0 gets kRolePublic, just like a body without the
  // field.
  if (isPublic == 0) isPublic = kRolePublic;
  // Only kRolePublic and kRolePrivate pass; any other number is a 400.
  if (isPublic != kRolePublic && isPublic != kRolePrivate) throw badRequest("is_public 应为 1 或 2");
  fields.isPublic = static_cast<int>(isPublic);
  return fields;
}

}  // namespace

json AppHandlers::createRole(ApiCall& call) {
  const ApiRequest& request = call.request;
  const User& user = call.user;
  auto fields = roleFields(parseJsonBody(request.body));
  auto tx = store_.begin();
  // The count is taken before the insert; with the default cap of 100, an owner of 99 apps creates
  // the 100th and an owner of 100 is refused.
  if (store_.roles.countOwnRoles(user.id) >= static_cast<int64_t>(settings_.maxAppsPerAccount))
    throw ApiError(ErrorKind::Forbidden,
                   "创建的应用已达上限（" + std::to_string(settings_.maxAppsPerAccount) + " 个）");
  auto roid = store_.roles.createRole(tx, user.id, fields);
  tx.commit();
  return {{"roid", roid}};
}

json AppHandlers::updateRole(ApiCall& call) {
  const ApiRequest& request = call.request;
  const User& user = call.user;
  auto body = parseJsonBody(request.body);
  auto fields = roleFields(body);
  auto roid = requiredId(body, "roid");
  // Visibility is checked before ownership, so someone else's private app answers 404 while
  // someone else's public app answers 403.
  auto role = visibleRole(store_, user.id, roid);
  if (role.userId != user.id) throw forbidden();
  auto tx = store_.begin();
  store_.roles.updateRole(tx, roid, fields);
  tx.commit();
  return {{"roid", roid}};
}

json AppHandlers::favoriteRole(ApiCall& call) {
  const ApiRequest& request = call.request;
  const User& user = call.user;
  auto body = parseJsonBody(request.body);
  auto roid = requiredId(body, "roid");
  auto uid = optionalId(body, "uid");
  auto status = optionalInt(body, "status");
  // status is required: 1 favourites, 0 unfavourites, and anything else is a 400.
  if (!status || (*status != 0 && *status != 1)) throw badRequest("status 应为 0 或 1");
  // A uid in the body may only name the caller; the write below always uses the caller's id.
  if (uid && *uid != user.id) throw forbidden();
  // Only for its throw: an app the caller cannot see cannot be favourited.
  visibleRole(store_, user.id, roid);
  auto tx = store_.begin();
  store_.roles.setFavorite(tx, user.id, roid, *status == 1);
  tx.commit();
  return nullptr;
}

}  // namespace corvina
