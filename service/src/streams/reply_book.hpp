#pragma once
// The bookkeeping of reply streams, without sockets: the single-use stream token a question gets,
// the caps on replies generated at once, the job a token opens, the text of its events, and the
// reply's storing (checkpoints while it grows, its end with the token record and the charge).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/backend.hpp"
#include "storage/store.hpp"
#include "streams/stream_state.hpp"

namespace corvina {

struct StreamSettings {
  int64_t tokenLifetime = 60;
  size_t contextTurns = 20;
  size_t maxStreamsPerAccount = 4;  // replies being generated at once for one account
  size_t maxStreams = 1024;         // and for everyone
};

// One reply being generated, from the opening of its stream to its end.
struct ReplyJob {
  int64_t userId = 0;
  std::string model;
  int64_t conversationId = 0;  // 0 for an app run
  int64_t questionId = 0;      // message id of the question (chat only)
  int64_t replyId = 0;         // message id of the reply, or the run id
  bool isRun = false;
  std::string accid;
  int64_t createdAt = 0;
  Charge charge = Charge::Membership;
  GenerationRequest generation;
  std::optional<std::string> refusal;  // set when the stream caps refuse this reply
  bool counted = false;                // counts toward the stream caps until ended
  // Set when the reply did not end normally: the service stopped, the reader left or the model
  // failed mid-way. Stored with the reply and sent on its last event.
  bool interrupted = false;
};

class ReplyBook {
public:
  // `state`: where tokens and counts are kept; by default this process's memory.
  ReplyBook(Store& store, StreamSettings settings, std::unique_ptr<StreamState> state = nullptr);

  // Keeps a question's reply for its stream and returns the single-use token that opens it.
  std::string issue(PendingReply reply);
  // Takes a stream token (single use). The reply row is created here, so events carry its id.
  // A job that would exceed the stream caps comes back with `refusal` set: the caller ends it
  // at once (finish with no text returns its charge) and shows the refusal.
  std::optional<ReplyJob> open(const std::string& token);
  // The refusal text when one more reply for this account would exceed a stream cap.
  std::optional<std::string> refusal(int64_t userId) const;
  // Every opened job is ended here exactly once, when its generation is over.
  void ended(const ReplyJob& job);
  size_t openReplies() const { return state_->openReplies(); }

  // The data of one event carrying the whole reply so far.
  std::string eventData(const ReplyJob& job, const std::string& content) const;
  // The same in parts for a stream that sends many: every field but the content, written once,
  // then the content's escaped text (GrowingJsonText), then kEventEnd. The last event of a reply
  // also says whether it was interrupted (0 or 1).
  std::string eventHead(const ReplyJob& job, bool last = false) const;
  static constexpr std::string_view kEventEnd = "\"}";

  // Saves what has been generated so far (kept if the process dies mid-reply).
  void checkpoint(Transaction& tx, const ReplyJob& job, const std::string& content);
  // Stores the final reply, its token record and its charge, which go together, marked when it
  // was interrupted.
  void finish(Transaction& tx, const ReplyJob& job, const std::string& content);

private:
  Store& store_;
  StreamSettings settings_;
  std::unique_ptr<StreamState> state_;
};

}  // namespace corvina
