/*
 * Implements Roles on the shared Database: reads prepare statements on db_, and every write runs
 * on the caller's Transaction. listRoles builds one query from the list kind, joins the asking
 * user's favourites so each item carries its favourite flag, and passes each row through visibleTo
 * before keeping it. repairInterrupted gives back free questions for runs left empty and then
 * closes every unfinished run, but leaves alone the runs that a reply stream still counts as open.
 * Timestamps come from clock_.
 */
#include "storage/roles.hpp"

namespace corvina {

namespace {

// Maps the eight columns in the order that listRoles and role select them (id, user_id, name,
// intro, prompt, demo, tags, is_public), so any query read through here must keep that order.
Role readRole(Statement& s) {
  return {s.integer(0), s.integer(1), s.text(2), s.text(3),
          s.text(4),    s.text(5),    s.text(6), static_cast<int>(s.integer(7))};
}

}  // namespace

std::vector<RoleListItem> Roles::listRoles(RoleList list, int64_t userId, int64_t limit) {
  // Private binds ?1 as the owner. Favorite depends on the LEFT JOIN: a role with no favourites
  // row for this user has a NULL f.user_id and drops out. ?1 is also the join's user in every
  // kind, so it is bound in all three.
  const char* where = list == RoleList::Public    ? "r.is_public = 1"
                      : list == RoleList::Private ? "r.user_id = ?1"
                                                  : "f.user_id IS NOT NULL";
  // Favourites sort by when they were marked, and ties fall back to the newest role.
  const char* order = list == RoleList::Favorite ? "f.created_at DESC, r.id DESC" : "r.id DESC";
  // where and order are always one of the fixed literals above, and the user and limit are bound.
  auto& s = db_.prepare(
      std::string(
          "SELECT r.id, r.user_id, r.name, r.intro, r.prompt, r.demo, r.tags, r.is_public, f.user_id IS NOT NULL "
          "FROM roles r LEFT JOIN favorites f ON f.role_id = r.id AND f.user_id = ?1 WHERE ") +
      where + " ORDER BY " + order + " LIMIT ?2");
  s.bind(1, userId);
  s.bind(2, limit);
  std::vector<RoleListItem> items;
  // LIMIT applies before the visibility filter. A favourites list of 200 rows in which 3 apps have
  // turned private for someone else returns 197 items, not 200.
  while (s.step()) {
    // Column 8 is 1 when the join found this user's favourite. Public and Private rows always pass
    // visibleTo (public, or owned by userId), so only favourites of other owners' private apps are
    // dropped.
    RoleListItem item{readRole(s), s.integer(8) != 0};
    // A favourite stays listed only while its user may still see the app.
    if (visibleTo(item.role, userId)) items.push_back(std::move(item));
  }
  return items;
}

int Roles::repairInterrupted(Transaction& tx) {
  // Runs whose stream is still open are left to be taken over.
  const std::string open = "(SELECT run_id FROM reply_streams WHERE state = 1 AND run_id <> 0)";
  // Adds, per user, the count of runs that are unfinished, empty, on gpt-3.5-turbo, not held open
  // by a stream, and created no earlier than the account's current membership end. For example,
  // two such runs, one of them created while expire_time was still ahead of it, give +1. The outer
  // WHERE limits the update to users who have some unfinished, empty run that is not open.
  tx.prepare(
        "UPDATE users SET left_times = left_times + (SELECT COUNT(*) FROM runs r WHERE r.user_id = users.id "
        "AND r.complete = 0 AND r.reply = '' AND r.model = 'gpt-3.5-turbo' AND users.expire_time <= r.created_at "
        "AND r.id NOT IN " +
        open + ") WHERE id IN (SELECT user_id FROM runs WHERE complete = 0 AND reply = '' AND id NOT IN " + open + ")")
      .run();
  // This must run after the refund, because the refund finds its runs by complete = 0. It closes
  // non-empty runs too, keeping their reply as it stands.
  tx.prepare("UPDATE runs SET complete = 1 WHERE complete = 0 AND id NOT IN " + open).run();
  return tx.changes();
}

// The count runs over every role the user owns, public or private.
int64_t Roles::countOwnRoles(int64_t userId) {
  auto& s = db_.prepare("SELECT COUNT(*) FROM roles WHERE user_id = ?");
  s.bind(1, userId);
  s.step();
  int64_t n = s.integer(0);
  s.reset();
  return n;
}

std::optional<Role> Roles::role(int64_t id) {
  auto& s = db_.prepare("SELECT id, user_id, name, intro, prompt, demo, tags, is_public FROM roles WHERE id = ?");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  Role r = readRole(s);
  s.reset();
  return r;
}

// Reports whether the user has this app among their favourites, whether or not they may still see
// it.
bool Roles::isFavorite(int64_t userId, int64_t roleId) {
  auto& s = db_.prepare("SELECT COUNT(*) FROM favorites WHERE user_id = ? AND role_id = ?");
  s.bindAll(userId, roleId);
  s.step();
  bool favorite = s.integer(0) > 0;
  s.reset();
  return favorite;
}

// created_at and updated_at take the same clock reading.
int64_t Roles::createRole(Transaction& tx, int64_t userId, const RoleFields& f) {
  const int64_t t = clock_();
  tx.prepare(
        "INSERT INTO roles (user_id, name, intro, prompt, demo, tags, is_public, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bindAll(userId, f.name, f.intro, f.prompt, f.demo, f.tags, f.isPublic, t, t)
      .run();
  return tx.lastInsertId();
}

// Rewrites every editable field from f and stamps updated_at. The owner and created_at stay as
// they were.
void Roles::updateRole(Transaction& tx, int64_t id, const RoleFields& f) {
  tx.prepare(
        "UPDATE roles SET name = ?, intro = ?, prompt = ?, demo = ?, tags = ?, is_public = ?, updated_at = ? WHERE id "
        "= ?")
      .bindAll(f.name, f.intro, f.prompt, f.demo, f.tags, f.isPublic, clock_(), id)
      .run();
}

// Marking an app that is already a favourite does nothing and keeps the first created_at, so the
// app keeps its place in the favourites order. Unmarking one that is not a favourite deletes no
// row.
void Roles::setFavorite(Transaction& tx, int64_t userId, int64_t roleId, bool favorite) {
  if (favorite) {
    tx.prepare("INSERT INTO favorites (user_id, role_id, created_at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING")
        .bindAll(userId, roleId, clock_())
        .run();
  } else {
    tx.prepare("DELETE FROM favorites WHERE user_id = ? AND role_id = ?").bindAll(userId, roleId).run();
  }
}

// Records the question before any reply exists; updateRun and closeRun then change the same row by
// its returned id.
int64_t Roles::addRun(Transaction& tx, int64_t userId, std::optional<int64_t> roleId, const std::string& model,
                      const std::string& prompt, const std::string& content) {
  tx.prepare("INSERT INTO runs (user_id, role_id, model, prompt, content, created_at) VALUES (?, ?, ?, ?, ?, ?)")
      .bindAll(userId, roleId, model, prompt, content, clock_())
      .run();
  return tx.lastInsertId();
}

// reply is the whole text so far, replacing what was stored, not text appended to it.
void Roles::updateRun(Transaction& tx, int64_t id, const std::string& reply, int64_t tokens, bool complete) {
  tx.prepare("UPDATE runs SET reply = ?, tokens = ?, complete = ? WHERE id = ?")
      .bindAll(reply, tokens, complete ? 1 : 0, id)
      .run();
}

// Leaves reply and tokens as the last updateRun stored them.
void Roles::closeRun(Transaction& tx, int64_t id) {
  tx.prepare("UPDATE runs SET complete = 1 WHERE id = ?").bind(1, id).run();
}

}  // namespace corvina
