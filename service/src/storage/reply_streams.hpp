#pragma once
// Reply streams as every instance sees them (table reply_streams): the single-use stream token a
// question leaves, kept as its SHA-256 with what the reply needs, and once a stream has taken it,
// the reply being generated: the instance generating it, its lease, the number of its last saved
// event. The caps on replies at once count the replies whose lease has not run out, so a place
// held by an instance that died frees itself when its lease does.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/common.hpp"
#include "storage/database.hpp"

namespace corvina {

enum class Charge { Membership = 0, FreeQuestion = 1, Gpt4Tokens = 2 };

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

enum class StreamPhase { Waiting = 0, Generating = 1, Ended = 2 };

struct StreamRow {
  std::string tokenHash;
  PendingReply reply;  // its system, content and appName only after readRequest
  StreamPhase phase = StreamPhase::Waiting;
  int64_t replyId = 0;  // the reply message, or the run
  int64_t createdAt = 0;
  std::string owner;
  int64_t leaseUntil = 0;
  int64_t seq = 0;
  int64_t endedAt = 0;
  bool interrupted = false;  // an ended reply that did not end normally
};

// Replies being generated now (leases not run out): in all and for one account.
struct OpenReplies {
  int64_t all = 0;
  int64_t account = 0;
};

class ReplyStreamRows {
public:
  ReplyStreamRows(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // Keeps a question's reply under its token until `expiresAt`.
  void add(Transaction& tx, const std::string& tokenHash, const PendingReply& reply, int64_t expiresAt);
  // Fills in the row's request: the app prompt, the question, the app's name (kept apart, so that
  // the frequent small writes of a reply never rewrite them).
  void readRequest(StreamRow& row);
  // Makes the taking of places under the caps one step: on PostgreSQL every transaction that
  // takes one locks the same row first; SQLite's write transaction is already exclusive.
  void lockCaps(Transaction& tx);
  // Takes a waiting, unexpired token for `owner` (single use): the reply now generating, with a
  // lease until `leaseUntil`. nullopt when there is no such waiting token.
  std::optional<StreamRow> claim(Transaction& tx, const std::string& tokenHash, const std::string& owner,
                                 int64_t leaseUntil);
  OpenReplies open(int64_t userId);
  void setReply(Transaction& tx, const std::string& tokenHash, int64_t replyId);
  void saveSeq(Transaction& tx, const std::string& tokenHash, int64_t seq);
  // The reply `owner` generates has ended (also one refused by the caps): it no longer counts.
  // False when it had ended already or another instance took it over: nothing is to be stored.
  bool end(Transaction& tx, const std::string& tokenHash, const std::string& owner, int64_t seq,
           bool interrupted = false);
  // Renews the lease of every reply `owner` generates, in one statement.
  void renewLeases(Transaction& tx, const std::string& owner, int64_t leaseUntil);
  // Removes tokens that expired unused; returns each one's account and charge.
  std::vector<std::pair<int64_t, Charge>> takeExpired(Transaction& tx);
  // Forgets replies that ended before `before`.
  void forgetEnded(Transaction& tx, int64_t before);
  // Marks every reply still generating as orphaned (SQLite at start: the process that generated
  // them is gone), to be taken over.
  void orphanGenerating(Transaction& tx);
  // Replies generating whose lease ran out, at most `limit`.
  std::vector<std::string> orphans(size_t limit);
  // Takes over a generating reply whose lease ran out, for `owner` (never from itself): nullopt
  // when it is not (any more) such a reply, e.g. another instance took it first.
  std::optional<StreamRow> takeOver(Transaction& tx, const std::string& tokenHash, const std::string& owner,
                                    int64_t leaseUntil);
  std::optional<StreamRow> find(const std::string& tokenHash);
  // The reply's text as last saved (its message, or its run).
  std::string replyText(const StreamRow& row);

private:
  Database& db_;
  Clock clock_;
};

}  // namespace corvina
