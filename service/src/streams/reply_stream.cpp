#include "streams/reply_stream.hpp"

#include "streams/sse.hpp"

#include <algorithm>
#include <cstdio>

namespace corvina {

namespace {
// The end of an event's JSON and of the event.
constexpr std::string_view kEventEnd = "\"}\n\n";
}  // namespace

ReplyStream::ReplyStream(ReplyStreams& streams, ReplyJob job)
    : streams_(streams), job_(std::move(job)), eventHead_("data: " + streams_.book_.eventHead(job_)) {
  if (!job_.generation.soFar.empty()) reply_.update(job_.generation.soFar);
}

ReplyStream::~ReplyStream() {
  output_.reset();
  generation_.reset();
}

void ReplyStream::start(std::unique_ptr<ReplyOutput> output, int64_t lastSeen) {
  if (output) attach(std::move(output), lastSeen);
  generation_ = streams_.backend_.start(job_.generation, *this);
}

void ReplyStream::attach(std::unique_ptr<ReplyOutput> output, int64_t lastSeen) {
  // The connection before, if it is still open, ends without a last event.
  if (output_) output_->close({});
  output_ = std::move(output);
  readerSeen_ = lastSeen;
  output_->whenGone([this] { readerGone(); });
  const std::string_view hint[] = {ReplyStreams::kRetryHint};
  output_->write(hint);
  if (job_.seq > lastSeen && !reply_.text().empty()) writeCurrent();
}

void ReplyStream::onText(const std::string& whole) {
  reply_.update(whole);
  ++job_.seq;
  dirty_ = true;
  if (!output_) return;  // the reader has gone; the reply goes on to be stored whole
  // A reply continued after its last save: the reader saw up to readerSeen_ already, and event N
  // holds the same text whichever instance generates it.
  if (job_.seq <= readerSeen_) return;
  writeCurrent();
}

void ReplyStream::writeCurrent() {
  // One event with the whole reply so far. The event's fixed part and the reply's escaped text
  // are kept between events, so nothing is built again. The JSON holds no line breaks, so the
  // event is its number and a single "data:" line.
  char id[32];
  const int idLength = std::snprintf(id, sizeof id, "id: %lld\n", static_cast<long long>(job_.seq));
  const std::string_view event[] = {
      {id, static_cast<size_t>(idLength)}, eventHead_, reply_.head(), reply_.tail(), kEventEnd};
  output_->write(event);
}

void ReplyStream::onEnd(const std::string& error) {
  if (!error.empty()) {
    streams_.log_("reply ended early: " + error);
    job_.interrupted = true;
  }
  store();
  // A model that failed before its first word gets a plain-text event, which the page shows.
  endOutput(!error.empty() && reply_.text().empty() ? "回复生成失败，请稍后再试" : "[DONE]");
  streams_.close(this);  // deletes this
}

void ReplyStream::endOutput(std::string_view lastData) {
  if (!output_) return;
  if (!reply_.text().empty()) {
    // The reply's last event: the whole reply once more, saying whether it was interrupted. It
    // restates the last event's text, so it takes its number.
    const std::string head = "id: " + std::to_string(job_.seq) + "\ndata: " + streams_.book_.eventHead(job_, true);
    const std::string_view event[] = {head, reply_.head(), reply_.tail(), kEventEnd};
    output_->write(event);
  }
  output_->close(sseEvent(lastData, job_.seq + 1));
  output_.reset();
}

void ReplyStream::readerGone() {
  // A reply cut short keeps what was generated, marked as interrupted.
  job_.interrupted = true;
  output_.reset();
  generation_.reset();
  store();
  streams_.close(this);  // deletes this
}

void ReplyStream::checkpoint(Transaction& tx) {
  if (!dirty_ || stored_) return;
  dirty_ = false;
  streams_.book_.checkpoint(tx, job_, reply_.text());
}

void ReplyStream::stopAndStore() {
  job_.interrupted = true;
  generation_.reset();
  store();
}

void ReplyStream::endForShutdown() {
  stopAndStore();
  endOutput("[DONE]");
}

void ReplyStream::store() {
  if (stored_) return;
  stored_ = true;
  streams_.queueFinish(job_, reply_.text());
}

ReplyStreams::ReplyStreams(event_base* base, Store& store, ReplyBook& book, ModelBackend& backend, int checkpointMs,
                           Logger log)
    : store_(store), book_(book), backend_(backend), log_(std::move(log)) {
  flushFinished_ = event_new(base, -1, 0, &ReplyStreams::onFlushFinished, this);
  maintenanceTimer_ = event_new(base, -1, EV_PERSIST, &ReplyStreams::onMaintenanceTick, this);
  timeval second{1, 0};
  event_add(maintenanceTimer_, &second);
  followTimer_ = event_new(base, -1, EV_PERSIST, &ReplyStreams::onFollowTick, this);
  heartbeatTimer_ = event_new(base, -1, EV_PERSIST, &ReplyStreams::onHeartbeat, this);
  timeval beat{kHeartbeatSeconds, 0};
  event_add(heartbeatTimer_, &beat);
  if (checkpointMs > 0) {
    checkpointTimer_ = event_new(base, -1, EV_PERSIST, &ReplyStreams::onCheckpointTick, this);
    timeval interval{checkpointMs / 1000, (checkpointMs % 1000) * 1000};
    event_add(checkpointTimer_, &interval);
  }
}

ReplyStreams::~ReplyStreams() {
  stop();
  if (checkpointTimer_) event_free(checkpointTimer_);
  event_free(maintenanceTimer_);
  event_free(followTimer_);
  event_free(heartbeatTimer_);
  event_free(flushFinished_);
}

void ReplyStreams::stop() {
  followers_.clear();
  for (auto& [stream, owner] : streams_) stream->stopAndStore();
  streams_.clear();
  byToken_.clear();
  flushFinished();
}

std::optional<std::string> ReplyStreams::start(const std::string& token, std::optional<int64_t> lastSeen,
                                               const Attach& attach) {
  static const std::string kSpent = "回复链接已失效，请重新提问";
  if (lastSeen) {
    // A reader coming back: its reply is followed wherever it stands.
    auto row = book_.find(token);
    if (row && row->phase != StreamPhase::Waiting) {
      if (auto mine = byToken_.find(row->tokenHash); mine != byToken_.end()) {
        mine->second->attach(attach(), *lastSeen);
        return std::nullopt;
      }
      follow(row->tokenHash, *lastSeen, attach());
      return std::nullopt;
    }
    if (!row) return sseEvent(kSpent);
  }
  std::optional<ReplyJob> job = book_.open(token);
  if (!job || job->refusal) {
    // A refused reply was ended as it was opened, its charge given back. A plain-text event: the
    // page shows it as the reply and ends the stream.
    return sseEvent(job ? *job->refusal : kSpent);
  }
  launch(std::move(*job), attach(), 0);
  return std::nullopt;
}

void ReplyStreams::launch(ReplyJob job, std::unique_ptr<ReplyOutput> output, int64_t lastSeen) {
  const bool resumed = !job.generation.soFar.empty() || job.seq > 0;
  auto stream = std::make_unique<ReplyStream>(*this, std::move(job));
  ReplyStream* raw = stream.get();
  streams_.emplace(raw, std::move(stream));
  byToken_[raw->job_.tokenHash] = raw;
  if (resumed && !backend_.canContinue()) {
    // The model cannot continue a reply it did not start: it ends as it stood.
    if (output) raw->attach(std::move(output), lastSeen);
    raw->onEnd("its instance was lost; the reply ends as it stood");  // deletes raw
    return;
  }
  raw->start(std::move(output), lastSeen);
}

void ReplyStreams::follow(const std::string& tokenHash, int64_t lastSeen, std::unique_ptr<ReplyOutput> output) {
  auto follower = std::make_unique<Follower>(Follower{tokenHash, lastSeen, std::move(output)});
  Follower* raw = follower.get();
  followers_.emplace(raw, std::move(follower));
  raw->output->whenGone([this, raw] { followers_.erase(raw); });
  const std::string_view hint[] = {kRetryHint};
  raw->output->write(hint);
  if (!poll(*raw)) {
    followers_.erase(raw);
  } else if (!event_pending(followTimer_, EV_TIMEOUT, nullptr)) {
    timeval interval{0, 250 * 1000};
    event_add(followTimer_, &interval);
  }
}

bool ReplyStreams::poll(Follower& follower) {
  try {
    auto row = book_.findHash(follower.tokenHash);
    auto send = [&](const StreamRow& at) {
      if (at.seq <= follower.lastSeen) return;
      std::string text = book_.replyText(at);
      if (text.empty()) return;
      std::string event = sseEvent(book_.eventData(at, text), at.seq);
      const std::string_view pieces[] = {event};
      follower.output->write(pieces);
      follower.lastSeen = at.seq;
    };
    if (!row || row->phase == StreamPhase::Ended) {
      if (row) send(*row);
      follower.output->close(sseEvent("[DONE]", (row ? std::max(row->seq, follower.lastSeen) : follower.lastSeen) + 1));
      return false;
    }
    if (row->leaseUntil < store_.now()) {
      // Its owner is gone: the reply continues here (unless another instance took it first).
      if (auto job = book_.takeOver(follower.tokenHash)) {
        launch(std::move(*job), std::move(follower.output), follower.lastSeen);
        return false;
      }
    }
    send(*row);
  } catch (const std::exception& e) {
    // The database away a moment: the next look tries again.
    log_(std::string("following a reply failed: ") + e.what());
  }
  return true;
}

void ReplyStreams::onFollowTick(evutil_socket_t, short, void* self) {
  static_cast<ReplyStreams*>(self)->pollFollowers();
}

void ReplyStreams::pollFollowers() {
  std::vector<Follower*> all;
  all.reserve(followers_.size());
  for (auto& [follower, owner] : followers_) all.push_back(follower);
  for (Follower* follower : all) {
    if (!followers_.count(follower)) continue;  // its reader left meanwhile
    if (!poll(*follower)) followers_.erase(follower);
  }
  if (followers_.empty()) event_del(followTimer_);
}

void ReplyStreams::onHeartbeat(evutil_socket_t, short, void* self) { static_cast<ReplyStreams*>(self)->heartbeat(); }

void ReplyStreams::heartbeat() {
  static constexpr std::string_view kComment[] = {": keep-alive\n\n"};
  for (auto& [stream, owner] : streams_)
    if (stream->output_) stream->output_->write(kComment);
  for (auto& [follower, owner] : followers_) follower->output->write(kComment);
}

void ReplyStreams::shutdown() {
  // Followed replies go on elsewhere: their readers are let go without an end, to come back.
  for (auto& [follower, owner] : followers_) follower->output->close({});
  followers_.clear();
  for (auto& [stream, owner] : streams_) stream->endForShutdown();
  streams_.clear();
  byToken_.clear();
  flushFinished();
}

void ReplyStreams::close(ReplyStream* stream) {
  auto it = byToken_.find(stream->job_.tokenHash);
  if (it != byToken_.end() && it->second == stream) byToken_.erase(it);
  streams_.erase(stream);
}

void ReplyStreams::onCheckpointTick(evutil_socket_t, short, void* self) {
  static_cast<ReplyStreams*>(self)->checkpointAll();
}

void ReplyStreams::checkpointAll() {
  if (streams_.empty()) return;
  // One transaction for all open replies keeps hundreds of streams from costing hundreds of commits.
  try {
    auto tx = store_.begin();
    for (auto& [stream, owner] : streams_) stream->checkpoint(tx);
    tx.commit();
  } catch (const std::exception& e) {
    log_(std::string("checkpoint failed: ") + e.what());
  }
}

void ReplyStreams::onMaintenanceTick(evutil_socket_t, short, void* self) {
  static_cast<ReplyStreams*>(self)->maintain();
}

void ReplyStreams::maintain() {
  flushFinished();  // replies whose storing met the database away are tried again
  try {
    book_.maintain(!streams_.empty());
    // Replies whose instance is gone are taken over, read or not, so that each gets its end.
    size_t taken = 0;
    for (const auto& tokenHash : book_.orphans(kTakeOversPerSecond)) {
      if (auto job = book_.takeOver(tokenHash)) {
        launch(std::move(*job), nullptr, 0);
        ++taken;
      }
    }
    if (taken) log_("took over " + std::to_string(taken) + " replies whose instance was lost");
    upkeepFailing_ = false;
  } catch (const std::exception& e) {
    if (!upkeepFailing_) log_(std::string("reply stream upkeep failed: ") + e.what());
    upkeepFailing_ = true;
  }
}

void ReplyStreams::queueFinish(const ReplyJob& job, const std::string& text) {
  finished_.emplace_back(job, text);
  event_active(flushFinished_, EV_READ, 0);
}

void ReplyStreams::onFlushFinished(evutil_socket_t, short, void* self) {
  static_cast<ReplyStreams*>(self)->flushFinished();
}

void ReplyStreams::flushFinished() {
  if (finished_.empty()) return;
  // Replies that end together (streams started together do) are stored in one transaction.
  auto batch = std::move(finished_);
  finished_.clear();
  try {
    auto tx = store_.begin();
    for (const auto& [job, text] : batch) book_.finish(tx, job, text);
    tx.commit();
    storingWaits_ = false;
  } catch (const StorageUnavailable& e) {
    // Kept, and stored once the database is back (the upkeep tries each second).
    if (!storingWaits_) log_(std::string("storing replies waits for the database: ") + e.what());
    storingWaits_ = true;
    finished_.insert(finished_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  } catch (const std::exception& e) {
    log_(std::string("storing replies failed: ") + e.what());
  }
}

}  // namespace corvina
