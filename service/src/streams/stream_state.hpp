#pragma once
// What the reply streams' bookkeeping keeps between a question and the end of its reply: the
// replies waiting under single-use stream tokens and the count of replies being generated. Kept
// behind this interface so that it can live elsewhere than in this process's memory.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace corvina {

enum class Charge { Membership, FreeQuestion, Gpt4Tokens };

// What a question leaves for its reply stream.
struct PendingReply {
  int64_t userId = 0;
  std::string model;
  int64_t conversationId = 0;  // 0 for an app run
  int64_t questionId = 0;      // message id of the question (chat only)
  int64_t runId = 0;           // the app run (runs only)
  Charge charge = Charge::Membership;
  std::string system;   // the app prompt of a run, or empty
  std::string content;  // the question
  std::string appName;  // the app of a run; empty for an unsaved app's trial and for chat
};

class StreamState {
public:
  virtual ~StreamState() = default;
  // Keeps `reply` under `token` until `expiresAt`; `now` lets expired ones go.
  virtual void putPending(const std::string& token, PendingReply reply, int64_t now, int64_t expiresAt) = 0;
  // Takes the reply kept under `token`: single use, whether or not it is still valid. nullopt
  // when there is none or it expired by `now`.
  virtual std::optional<PendingReply> takePending(const std::string& token, int64_t now) = 0;
  // Replies being generated, in all and for one account.
  virtual size_t openReplies() const = 0;
  virtual size_t openReplies(int64_t userId) const = 0;
  virtual void replyOpened(int64_t userId) = 0;
  virtual void replyEnded(int64_t userId) = 0;
};

// The state in this process's memory.
class MemoryStreamState : public StreamState {
public:
  void putPending(const std::string& token, PendingReply reply, int64_t now, int64_t expiresAt) override;
  std::optional<PendingReply> takePending(const std::string& token, int64_t now) override;
  size_t openReplies() const override { return open_; }
  size_t openReplies(int64_t userId) const override;
  void replyOpened(int64_t userId) override;
  void replyEnded(int64_t userId) override;
  size_t pendingReplies() const { return pending_.size(); }

private:
  void purgeExpired(int64_t now);

  struct Pending {
    PendingReply reply;
    int64_t expiresAt;
  };
  std::unordered_map<std::string, Pending> pending_;
  std::deque<std::pair<int64_t, std::string>> pendingOrder_;  // (expiry, token), oldest first
  std::unordered_map<int64_t, size_t> openByUser_;
  size_t open_ = 0;
};

}  // namespace corvina
