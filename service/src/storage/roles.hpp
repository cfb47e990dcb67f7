#pragma once
// Roles (the apps of the creation screen), favourites, and app runs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/common.hpp"
#include "storage/database.hpp"

namespace corvina {

inline constexpr int kRolePublic = 1;
inline constexpr int kRolePrivate = 2;

struct RoleFields {
  std::string name, intro, prompt, demo, tags;
  int isPublic = kRolePublic;
};

struct Role {
  int64_t id = 0;
  int64_t userId = 0;  // the owner
  std::string name, intro, prompt, demo, tags;
  int isPublic = kRolePublic;
};

// Who may see an app: everyone a public one, only its owner a private one. Every read of an app
// on someone's behalf goes through this.
inline bool visibleTo(const Role& role, int64_t userId) {
  return role.isPublic == kRolePublic || role.userId == userId;
}

struct RoleListItem {
  Role role;
  bool isFavorite = false;
};

enum class RoleList { Public, Private, Favorite };

class Roles {
public:
  Roles(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // After a crash: unfinished app runs are closed as they stand; an empty one gives its free
  // question back (as for chat replies). Returns how many were closed.
  int repairInterrupted(Transaction& tx);

  // Newest first; favourites by when they were marked, and only those `userId` may still see.
  // The most recent `limit` apps of the list (favourites: the most recently marked).
  std::vector<RoleListItem> listRoles(RoleList list, int64_t userId, int64_t limit = 200);
  int64_t countOwnRoles(int64_t userId);
  std::optional<Role> role(int64_t id);
  bool isFavorite(int64_t userId, int64_t roleId);
  int64_t createRole(Transaction& tx, int64_t userId, const RoleFields& fields);
  void updateRole(Transaction& tx, int64_t id, const RoleFields& fields);
  void setFavorite(Transaction& tx, int64_t userId, int64_t roleId, bool favorite);

  // App runs: one question put to an app (or a bare prompt), outside any conversation.
  int64_t addRun(Transaction& tx, int64_t userId, std::optional<int64_t> roleId, const std::string& model,
                 const std::string& prompt, const std::string& content);
  void updateRun(Transaction& tx, int64_t id, const std::string& reply, int64_t tokens, bool complete);
  // Closes a run as it was last saved.
  void closeRun(Transaction& tx, int64_t id);

private:
  Database& db_;
  Clock clock_;
};

}  // namespace corvina
