#pragma once
// The life of reply streams on the event loop: a stream token opens a job, its generation feeds
// Server-Sent Events to the reader, the reply is saved at checkpoints while it grows and stored
// when it ends (replies that end together in one transaction), however it ends: the model done
// or failed, the reader gone, the service shutting down. The reader's side is a ReplyOutput,
// which the HTTP layer implements.
#include <event2/event.h>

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
  // Writes the last event and ends the response.
  virtual void close(std::string_view lastEvent) = 0;
};

class ReplyStreams;

// One open reply stream: its job, the generation feeding it and the reply so far.
class ReplyStream : public ReplySink {
public:
  ReplyStream(ReplyStreams& streams, ReplyJob job);
  ~ReplyStream() override;
  ReplyStream(const ReplyStream&) = delete;
  ReplyStream& operator=(const ReplyStream&) = delete;

  // The reader has gone: the generation stops, what it generated is stored, the stream closes
  // (this is deleted).
  void readerGone();

  void onText(const std::string& whole) override;
  void onEnd(const std::string& error) override;

private:
  friend class ReplyStreams;
  void start(std::unique_ptr<ReplyOutput> output);
  // Saves the reply so far when it changed since the last save.
  void checkpoint(Transaction& tx);
  // On shutdown: stop generating and keep what the reply has so far.
  void stopAndStore();
  // On SIGTERM: the reply is stored as far as it went and its reader gets a proper end.
  void endForShutdown();
  // Ends the reader's response: the reply's last event (when it has text), then `lastData`.
  void endOutput(std::string_view lastData);
  void store();

  ReplyStreams& streams_;
  ReplyJob job_;
  std::unique_ptr<ReplyOutput> output_;  // null once the reader has gone or the stream ended
  std::unique_ptr<Generation> generation_;
  std::string eventHead_;  // "data: " and every field of the event but the content
  GrowingJsonText reply_;
  bool dirty_ = false;
  bool stored_ = false;
};

class ReplyStreams {
public:
  using Logger = std::function<void(const std::string&)>;
  // Saves every open reply each `checkpointMs` (none when 0).
  ReplyStreams(event_base* base, Store& store, ReplyBook& book, ModelBackend& backend, int checkpointMs, Logger log);
  ~ReplyStreams();  // stop()
  ReplyStreams(const ReplyStreams&) = delete;
  ReplyStreams& operator=(const ReplyStreams&) = delete;

  // Makes the output of a stream that is about to start; it tells `stream` when the reader goes.
  using Attach = std::function<std::unique_ptr<ReplyOutput>(ReplyStream& stream)>;
  // Takes a stream token and starts its reply, written to the output `attach` makes. When the
  // token is unknown, spent or expired, or the caps refuse the reply, no stream starts: the
  // answer is then the one event that tells the reader why (a refused reply's empty row goes and
  // its charge comes back).
  std::optional<std::string> start(const std::string& token, const Attach& attach);
  // Ends every open stream properly (its reply stored, "[DONE]" sent) and stores the replies.
  void shutdown();
  // Stops every generation and stores what the open replies have so far; readers get no end.
  void stop();
  size_t open() const { return streams_.size(); }

private:
  friend class ReplyStream;
  static void onCheckpointTick(evutil_socket_t, short, void* self);
  static void onFlushFinished(evutil_socket_t, short, void* self);
  void checkpointAll();
  // Stores a finished reply soon, batched with the others that finish in the same loop turn.
  void queueFinish(const ReplyJob& job, const std::string& text);
  void flushFinished();
  void close(ReplyStream* stream);  // deletes it

  Store& store_;
  ReplyBook& book_;
  ModelBackend& backend_;
  Logger log_;
  event* checkpointTimer_ = nullptr;
  event* flushFinished_ = nullptr;
  std::vector<std::pair<ReplyJob, std::string>> finished_;
  std::unordered_map<ReplyStream*, std::unique_ptr<ReplyStream>> streams_;
};

}  // namespace corvina
