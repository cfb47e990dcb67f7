#include "streams/stream_state.hpp"

namespace corvina {

void MemoryStreamState::putPending(const std::string& token, PendingReply reply, int64_t now, int64_t expiresAt) {
  purgeExpired(now);
  pendingOrder_.emplace_back(expiresAt, token);
  pending_.emplace(token, Pending{std::move(reply), expiresAt});
}

void MemoryStreamState::purgeExpired(int64_t now) {
  // Tokens expire in the order they were issued: only the expired front of the queue is looked at.
  while (!pendingOrder_.empty() && pendingOrder_.front().first <= now) {
    auto it = pending_.find(pendingOrder_.front().second);
    if (it != pending_.end() && it->second.expiresAt <= now) pending_.erase(it);
    pendingOrder_.pop_front();
  }
}

std::optional<PendingReply> MemoryStreamState::takePending(const std::string& token, int64_t now) {
  auto it = pending_.find(token);
  if (it == pending_.end()) return std::nullopt;
  Pending pending = std::move(it->second);
  pending_.erase(it);  // single use, whether or not the rest succeeds
  if (pending.expiresAt <= now) return std::nullopt;
  return std::move(pending.reply);
}

size_t MemoryStreamState::openReplies(int64_t userId) const {
  auto mine = openByUser_.find(userId);
  return mine == openByUser_.end() ? 0 : mine->second;
}

void MemoryStreamState::replyOpened(int64_t userId) {
  ++open_;
  ++openByUser_[userId];
}

void MemoryStreamState::replyEnded(int64_t userId) {
  --open_;
  auto mine = openByUser_.find(userId);
  if (mine != openByUser_.end() && --mine->second == 0) openByUser_.erase(mine);
}

}  // namespace corvina
