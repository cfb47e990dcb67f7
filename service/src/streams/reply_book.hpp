#pragma once
// The bookkeeping of reply streams, without sockets: the single-use stream token a question gets,
// the caps on replies generated at once, the job a token opens, the text of its events, and the
// reply's storing (checkpoints while it grows, its end with the token record and the charge).
// All of it is kept in the database (ReplyStreamRows), so that every instance on it shares the
// tokens and the caps; this instance's replies hold leases it renews while they run.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/backend.hpp"
#include "storage/store.hpp"

namespace corvina {

struct StreamSettings {
  int64_t tokenLifetime = 60;
  size_t contextTurns = 20;
  size_t maxStreamsPerAccount = 4;  // replies being generated at once for one account
  size_t maxStreams = 1024;         // and for everyone
  int64_t leaseSeconds = 10;        // a reply whose lease is not renewed for this long is orphaned
  // This instance is the only one on its database (SQLite, whose folder a second one refuses):
  // the caps then count its own replies in memory instead of in the database.
  bool soleInstance = false;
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
  std::string tokenHash;               // its row in reply_streams
  int64_t seq = 0;                     // events of text sent so far
  bool counted = false;                // holds a place in this instance's own count (soleInstance)
  // Set when the reply did not end normally: the service stopped, the reader left or the model
  // failed mid-way. Stored with the reply and sent on its last event.
  bool interrupted = false;
};

class ReplyBook {
public:
  ReplyBook(Store& store, StreamSettings settings);

  // This instance's name on the replies it generates.
  const std::string& owner() const { return owner_; }

  // Keeps a question's reply for its stream, in the question's transaction, and returns the
  // single-use token that opens it.
  std::string issue(Transaction& tx, const PendingReply& reply);
  // Takes a stream token (single use) and a place under the caps, in the caller's transaction
  // (the streams opened in one loop turn share one). The reply row is created here, so events
  // carry its id. A reply over a cap comes back with `refusal` set, already ended: no reply row,
  // its free question given back. A job that counts under this instance's own caps (soleInstance)
  // is given back with ended() when the transaction does not commit.
  std::optional<ReplyJob> open(Transaction& tx, const std::string& token);
  // The same in a transaction of its own.
  std::optional<ReplyJob> open(const std::string& token);
  // The refusal text when one more reply for this account would exceed a stream cap.
  std::optional<std::string> refusal(int64_t userId);
  // The reply a stream token opened (or waits to open), for a reader that reconnects: nullopt
  // when the token is unknown, or its reply ended too long ago to be followed.
  std::optional<StreamRow> find(const std::string& token);
  std::optional<StreamRow> findHash(const std::string& tokenHash);
  // Takes over a reply whose owner is gone (lease run out): the job, with its text so far and
  // its event number, to continue here. nullopt when another instance took it first.
  std::optional<ReplyJob> takeOver(const std::string& tokenHash);
  // Replies whose owner is gone, to be taken over.
  std::vector<std::string> orphans(size_t limit) { return store_.streams.orphans(limit); }
  // The reply's text as last saved, and one event carrying it.
  std::string replyText(const StreamRow& row) { return store_.streams.replyText(row); }
  // The last event of an ended reply says whether it was interrupted, as its stream's did.
  std::string eventData(const StreamRow& row, const std::string& content, bool last = false) const;

  // The job's stream is gone: its place under the caps is free (soleInstance).
  void ended(ReplyJob& job);
  // Gives up the leases of every reply this instance generates, at once (it is stopping): the
  // other instances take them over.
  void release(Transaction& tx) { store_.streams.renewLeases(tx, owner_, 0); }
  // Run about once a second: renews the leases of this instance's replies (when it has any and
  // shares the database; every third of the lease), gives back the free question of tokens that expired unused,
  // forgets replies ended long ago.
  void maintain(bool renewLeases);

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
  // was interrupted, and ends its row.
  void finish(Transaction& tx, const ReplyJob& job, const std::string& content);
  // Ends a reply that could not be stored: its row ends, marked interrupted, and its message (or
  // run) is closed with the text of its last checkpoint, so that nothing stays generating. False
  // when it had ended already.
  bool abandon(Transaction& tx, const ReplyJob& job);

private:
  // Everything of a job but its model context.
  static ReplyJob jobOf(const StreamRow& row);
  // The model's context of a job: its conversation up to the question, or its request.
  void generationOf(StreamRow& row, ReplyJob& job);
  // Ends a job the caps refused, inside open's transaction.
  void refuse(Transaction& tx, const ReplyJob& job);
  // The lease of a reply this instance opens or takes over now.
  int64_t leaseUntil() const;
  // Replies being generated now, this one's among them when it is counted already.
  OpenReplies openReplies(int64_t userId);
  void count(ReplyJob& job);

  Store& store_;
  StreamSettings settings_;
  std::string owner_;
  int64_t renewedAt_ = INT64_MIN / 2;  // when the leases were last renewed
  // This instance's replies being generated, in all and per account (soleInstance).
  int64_t ownAll_ = 0;
  std::unordered_map<int64_t, int64_t> ownByAccount_;
};

}  // namespace corvina
