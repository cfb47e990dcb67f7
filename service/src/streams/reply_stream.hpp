#pragma once
// The life of reply streams on the event loop: a stream token opens a job, its generation feeds
// Server-Sent Events to the reader, the reply is saved at checkpoints while it grows and stored
// when it ends (replies that end together in one transaction), however it ends: the model done
// or failed, the reader gone, the service shutting down. The reader's side is a ReplyOutput,
// which the HTTP layer implements. Each event carries its number (`id:`); a reader that comes
// back with the last number it saw (Last-Event-ID) gets the reply from where it stands: from the
// stream itself when this instance generates it, else followed in the database, and taken over
// here when the instance generating it is gone.
#include <event2/event.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/backend.hpp"
#include "storage/store.hpp"
#include "streams/reply_book.hpp"
#include "text/json_text.hpp"

namespace corvina {

// Where one stream's events go: the reader's connection.
class ReplyOutput {
public:
  virtual ~ReplyOutput() = default;
  // Writes one event, given as the pieces of its text in order. A reader that has been dropped
  // (too far behind) is written nothing more; the reply goes on to be generated and stored.
  virtual void write(std::span<const std::string_view> event) = 0;
  // Writes an event holding the whole reply so far: it may take the place of an earlier one the
  // reader has not been sent yet, since it holds all that one did.
  virtual void writeNewest(std::span<const std::string_view> event) { write(event); }
  // Writes the last event (none when empty) and ends the response.
  virtual void close(std::string_view lastEvent) = 0;
  // What to do when the reader goes (its connection closes); it may delete this output.
  void whenGone(std::function<void()> gone) { gone_ = std::move(gone); }

protected:
  void readerGone() {
    auto gone = std::move(gone_);
    gone_ = nullptr;
    if (gone) gone();  // may delete this
  }

private:
  std::function<void()> gone_;
};

class ReplyStreams;

// One open reply stream: its job, the generation feeding it and the reply so far.
class ReplyStream : public ReplySink {
public:
  ReplyStream(ReplyStreams& streams, ReplyJob job);
  ~ReplyStream() override;
  ReplyStream(const ReplyStream&) = delete;
  ReplyStream& operator=(const ReplyStream&) = delete;

  // The reader has gone. Without a time to come back, the generation stops, what it generated
  // is stored and the stream closes (this is deleted). With one, the reply goes on meanwhile for
  // a reader that comes back (its token and Last-Event-ID); when none does, it is stored as it
  // stood when the reader left, marked interrupted, as if it had stopped then.
  void readerGone();

  void onText(const std::string& whole) override;
  void onEnd(const std::string& error) override;

private:
  friend class ReplyStreams;
  // Starts the generation (continuing the job's text so far, if any) with `output` as its reader
  // (none: a reply taken over runs to its end unread), who has seen events up to `lastSeen`.
  void start(std::unique_ptr<ReplyOutput> output, int64_t lastSeen);
  // A reader that came back takes the place of the one before; it gets the reply so far at once
  // when it has not seen it.
  void attach(std::unique_ptr<ReplyOutput> output, int64_t lastSeen);
  // The whole reply so far as one event.
  void writeCurrent();
  // Saves the reply so far when it changed since the last save.
  void checkpoint(Transaction& tx);
  // On shutdown: stop generating and keep what the reply has so far.
  void stopAndStore();
  // On SIGTERM: the reply is stored as far as it went and its reader gets a proper end.
  void endForShutdown();
  // Ends the reader's response: the reply's last event (when it has text), then `lastData`.
  void endOutput(std::string_view lastData);
  void store();
  // The generation has ended (an error, or none): stored, the reader's end, the stream closed.
  void end();
  // No reader came back in time.
  static void onAbandoned(evutil_socket_t, short, void* self);

  ReplyStreams& streams_;
  ReplyJob job_;
  std::unique_ptr<ReplyOutput> output_;  // null once the reader has gone or the stream ended
  std::unique_ptr<Generation> generation_;
  std::string eventHead_;  // "data: " and every field of the event but the content
  GrowingJsonText reply_;
  int64_t readerSeen_ = 0;  // the last event the reader had when it came (Last-Event-ID)
  bool dirty_ = false;
  bool stored_ = false;
  unsigned slice_ = 0;  // which of the checkpoint ticks saves it
  // While the reader is away: the reply and its number as it last had them, and the timer that
  // ends the wait. The generation's end waits too when it comes meanwhile.
  event* awayTimer_ = nullptr;
  std::optional<std::pair<std::string, int64_t>> leftAt_;
  std::optional<std::string> endError_;
};

class ReplyStreams {
public:
  using Logger = std::function<void(const std::string&)>;
  // Saves every open reply each `checkpointMs` (none when 0), a slice of them at a time.
  ReplyStreams(event_base* base, Store& store, ReplyBook& book, ModelBackend& backend, int checkpointMs, Logger log);
  ~ReplyStreams();  // stop()
  ReplyStreams(const ReplyStreams&) = delete;
  ReplyStreams& operator=(const ReplyStreams&) = delete;

  // Makes the output of a stream that is about to start; null when its reader has gone already.
  using Attach = std::function<std::unique_ptr<ReplyOutput>()>;
  // Answers a stream request that starts no stream: the one event that tells the reader why.
  using Refuse = std::function<void(const std::string&)>;
  // Takes a stream token and starts its reply, written to the output `attach` makes. When the
  // token is unknown, spent or expired, or the caps refuse the reply, no stream starts: `refuse`
  // gets the event that tells the reader why (a refused reply's charge comes back). The tokens
  // taken in one turn of the loop (a burst of readers) are opened together in one transaction,
  // later in the same turn, and their streams start once it has committed. With `lastSeen` (the
  // reader's Last-Event-ID) a token whose reply was opened before is followed instead, at once:
  // while it runs, or for a minute after it ended.
  void start(const std::string& token, std::optional<int64_t> lastSeen, Attach attach, Refuse refuse);
  // On SQLite, ends every open stream properly (its reply stored, marked interrupted, "[DONE]"
  // sent). On a database other instances share, hands the replies over instead: their text so
  // far saved, their leases given up at once so that another instance takes them over, and their
  // readers let go without an end, to come back through another instance.
  void shutdown();
  // Stops every generation and stores what the open replies have so far; readers get no end.
  void stop();
  // How long a reply goes on after its reader left, for the reader to come back (none: it
  // stops at once).
  void setResumeTime(int ms) { resumeMs_ = ms; }
  size_t open() const { return streams_.size(); }
  size_t following() const { return followers_.size(); }
  // Saves every open reply now.
  void checkpointAll();
  // Saves the open replies of one slice (the checkpoint timer's work: one slice per tick, each
  // reply once per checkpoint interval), so that no single transaction holds the loop for all.
  void checkpointSlice(unsigned slice);
  static constexpr unsigned kCheckpointSlices = 4;
  // Replies opened one after another that share a slice.
  static constexpr unsigned kSliceRun = 32;
  // One look at every followed reply (the follow timer's work, each quarter second).
  void pollFollowers();

  // The first lines of every stream: how soon a reader that lost it should try again.
  static constexpr std::string_view kRetryHint = "retry: 1000\n\n";
  // A comment line written to every open stream this often, so that proxies keep idle ones open.
  static constexpr int kHeartbeatSeconds = 15;
  // Replies of lost instances one upkeep takes over at most.
  static constexpr size_t kTakeOversPerSecond = 64;

private:
  friend class ReplyStream;
  // A reader of a reply this instance does not generate: the reply is read from the database
  // while its owner lives, and taken over when its lease runs out.
  struct Follower {
    std::string tokenHash;
    int64_t lastSeen = 0;
    std::unique_ptr<ReplyOutput> output;
  };
  void follow(const std::string& tokenHash, int64_t lastSeen, std::unique_ptr<ReplyOutput> output);
  // A stream token waiting for the opens of its loop turn.
  struct Opening {
    std::string token;
    Attach attach;
    Refuse refuse;
  };
  static void onOpenWaiting(evutil_socket_t, short, void* self);
  // Opens the waiting tokens in one transaction, then starts their streams (or refuses them).
  void openWaiting();
  void answer(Opening& opening, std::optional<ReplyJob> job);
  // False when the database could not take the hand-over (the replies then end here).
  bool handOver();
  // One look at a followed reply; false when the follower is done (it ended, or was taken over).
  bool poll(Follower& follower);
  // Starts a job taken over or opened here, with its reader (if any); the stream, or null when it
  // ended at once.
  ReplyStream* launch(ReplyJob job, std::unique_ptr<ReplyOutput> output, int64_t lastSeen);
  static void onFollowTick(evutil_socket_t, short, void* self);
  static void onHeartbeat(evutil_socket_t, short, void* self);
  void heartbeat();
  static void onCheckpointTick(evutil_socket_t, short, void* self);
  static void onFlushFinished(evutil_socket_t, short, void* self);
  static void onMaintenanceTick(evutil_socket_t, short, void* self);
  // Each second: stores replies that waited for the database, renews this instance's leases,
  // sweeps expired tokens (ReplyBook::maintain).
  void maintain();
  // Stores a finished reply soon, batched with the others that finish in the same loop turn.
  void queueFinish(const ReplyJob& job, const std::string& text);
  void flushFinished();
  // Stores one finished reply on its own; one that cannot be stored is ended as last saved.
  void storeAlone(const ReplyJob& job, const std::string& text);
  void close(ReplyStream* stream);  // deletes it

  event_base* base_;
  int resumeMs_ = 0;
  Store& store_;
  ReplyBook& book_;
  ModelBackend& backend_;
  Logger log_;
  event* checkpointTimer_ = nullptr;
  unsigned checkpointTick_ = 0;
  unsigned nextSlice_ = 0;
  event* flushFinished_ = nullptr;
  event* openWaiting_ = nullptr;
  std::vector<Opening> opening_;
  event* maintenanceTimer_ = nullptr;
  bool upkeepFailing_ = false;
  bool storingWaits_ = false;
  std::vector<std::pair<ReplyJob, std::string>> finished_;
  std::unordered_map<ReplyStream*, std::unique_ptr<ReplyStream>> streams_;
  std::unordered_map<std::string, ReplyStream*> byToken_;  // the streams by their token's hash
  std::unordered_map<Follower*, std::unique_ptr<Follower>> followers_;
  event* followTimer_ = nullptr;
  event* heartbeatTimer_ = nullptr;
};

}  // namespace corvina
