#include "streams/reply_stream.hpp"

#include "streams/sse.hpp"

#include <algorithm>
#include <charconv>

namespace corvina {

namespace {
// The end of an event's JSON and of the event.
constexpr std::string_view kEventEnd = "\"}\n\n";
// What the reader of a token that opens nothing is told.
constexpr std::string_view kSpentToken = "回复链接已失效，请重新提问";
}  // namespace

ReplyStream::ReplyStream(ReplyStreams& streams, ReplyJob job)
    : streams_(streams), job_(std::move(job)), eventHead_("data: " + streams_.book_.eventHead(job_)) {
  if (!job_.generation.soFar.empty()) reply_.update(job_.generation.soFar);
}

ReplyStream::~ReplyStream() {
  if (awayTimer_) event_free(awayTimer_);
  output_.reset();
  generation_.reset();
  streams_.book_.ended(job_);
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
  if (awayTimer_) event_del(awayTimer_);
  leftAt_.reset();
  output_->whenGone([this] { readerGone(); });
  const std::string_view hint[] = {ReplyStreams::kRetryHint};
  output_->write(hint);
  if (job_.seq > lastSeen && !reply_.text().empty()) writeCurrent();
  // The reply ended while its reader was away: it gets the end now.
  if (endError_ && !generation_) end();  // deletes this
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
  // std::to_chars, as snprintf costs a good share of an event's work.
  char id[32] = "id: ";
  char* idEnd = std::to_chars(id + 4, id + sizeof id - 1, job_.seq).ptr;
  *idEnd++ = '\n';
  const std::string_view event[] = {
      {id, static_cast<size_t>(idEnd - id)}, eventHead_, reply_.head(), reply_.tail(), kEventEnd};
  output_->writeNewest(event);
}

void ReplyStream::onEnd(const std::string& error) {
  if (!error.empty()) streams_.log_("reply ended early: " + error);
  endError_ = error;
  if (leftAt_) {
    // Its reader is away: the end waits for it to come back, or for the wait to run out.
    generation_.reset();  // done already; nothing more comes from it
    return;
  }
  end();  // deletes this
}

void ReplyStream::end() {
  const std::string error = endError_.value_or("");
  if (!error.empty()) job_.interrupted = true;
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
    output_->writeNewest(event);
  }
  output_->close(sseEvent(lastData, job_.seq + 1));
  output_.reset();
}

void ReplyStream::readerGone() {
  output_.reset();
  if (streams_.resumeMs_ > 0 && !stored_) {
    leftAt_.emplace(reply_.text(), job_.seq);
    if (!awayTimer_) awayTimer_ = evtimer_new(streams_.base_, &ReplyStream::onAbandoned, this);
    timeval wait{streams_.resumeMs_ / 1000, (streams_.resumeMs_ % 1000) * 1000};
    evtimer_add(awayTimer_, &wait);
    return;
  }
  // A reply cut short keeps what was generated, marked as interrupted.
  job_.interrupted = true;
  generation_.reset();
  store();
  streams_.close(this);  // deletes this
}

void ReplyStream::onAbandoned(evutil_socket_t, short, void* self) {
  auto* stream = static_cast<ReplyStream*>(self);
  // Kept as the reader last had it, and under that number: what a reader that does not come
  // back saw is what stays.
  stream->generation_.reset();
  auto [text, seq] = std::move(*stream->leftAt_);
  stream->leftAt_.reset();
  stream->job_.interrupted = true;
  stream->job_.seq = seq;
  if (!stream->stored_) {
    stream->stored_ = true;
    stream->streams_.queueFinish(stream->job_, text);
  }
  stream->streams_.close(stream);  // deletes it
}

void ReplyStream::checkpoint(Transaction& tx) {
  // While the reader is away, what is saved stays what it saw.
  if (!dirty_ || stored_ || leftAt_) return;
  dirty_ = false;
  streams_.book_.checkpoint(tx, job_, reply_.text());
}

void ReplyStream::stopAndStore() {
  job_.interrupted = true;
  generation_.reset();
  if (leftAt_ && !stored_) {
    // Its reader is away: kept as the reader last had it.
    stored_ = true;
    job_.seq = leftAt_->second;
    streams_.queueFinish(job_, leftAt_->first);
    return;
  }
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
    : base_(base), store_(store), book_(book), backend_(backend), log_(std::move(log)) {
  flushFinished_ = event_new(base, -1, 0, &ReplyStreams::onFlushFinished, this);
  openWaiting_ = event_new(base, -1, 0, &ReplyStreams::onOpenWaiting, this);
  maintenanceTimer_ = event_new(base, -1, EV_PERSIST, &ReplyStreams::onMaintenanceTick, this);
  timeval second{1, 0};
  event_add(maintenanceTimer_, &second);
  followTimer_ = event_new(base, -1, EV_PERSIST, &ReplyStreams::onFollowTick, this);
  heartbeatTimer_ = event_new(base, -1, EV_PERSIST, &ReplyStreams::onHeartbeat, this);
  timeval beat{kHeartbeatSeconds, 0};
  event_add(heartbeatTimer_, &beat);
  if (checkpointMs > 0) {
    checkpointTimer_ = event_new(base, -1, EV_PERSIST, &ReplyStreams::onCheckpointTick, this);
    const int64_t tickUs = std::max<int64_t>(1000, int64_t{checkpointMs} * 1000 / kCheckpointSlices);
    timeval interval{static_cast<time_t>(tickUs / 1000000), static_cast<suseconds_t>(tickUs % 1000000)};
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
  event_free(openWaiting_);
}

void ReplyStreams::stop() {
  opening_.clear();  // their connections close unanswered
  followers_.clear();
  for (auto& [stream, owner] : streams_) stream->stopAndStore();
  streams_.clear();
  byToken_.clear();
  flushFinished();
}

void ReplyStreams::start(const std::string& token, std::optional<int64_t> lastSeen, Attach attach, Refuse refuse) {
  if (lastSeen) {
    // A reader coming back: its reply is followed wherever it stands.
    auto row = book_.find(token);
    if (row && row->phase != StreamPhase::Waiting) {
      if (auto mine = byToken_.find(row->tokenHash); mine != byToken_.end()) {
        if (auto output = attach()) mine->second->attach(std::move(output), *lastSeen);
        return;
      }
      if (auto output = attach()) follow(row->tokenHash, *lastSeen, std::move(output));
      return;
    }
    if (!row) return refuse(sseEvent(kSpentToken));
  }
  if (opening_.empty()) event_active(openWaiting_, EV_READ, 0);
  opening_.push_back({token, std::move(attach), std::move(refuse)});
}

void ReplyStreams::onOpenWaiting(evutil_socket_t, short, void* self) {
  static_cast<ReplyStreams*>(self)->openWaiting();
}

void ReplyStreams::openWaiting() {
  auto batch = std::move(opening_);
  opening_.clear();
  std::vector<std::optional<ReplyJob>> jobs;
  jobs.reserve(batch.size());
  try {
    // One transaction for every token of the turn: a burst of hundreds of readers costs one
    // commit, not hundreds. Their streams start only once it has committed.
    auto tx = store_.begin();
    for (const auto& opening : batch) jobs.push_back(book_.open(tx, opening.token));
    tx.commit();
  } catch (const std::exception& e) {
    for (auto& job : jobs)
      if (job) book_.ended(*job);  // not taken after all
    log_(std::string("opening reply streams failed: ") + e.what());
    // One at a time, so that a token that cannot be opened holds back none of the others. The
    // database away a moment: nothing was taken, and the reader's EventSource tries again after
    // the hint, which only a 200 event stream makes it do.
    for (auto& opening : batch) {
      std::optional<ReplyJob> job;
      try {
        job = book_.open(opening.token);
      } catch (const std::exception&) {
        opening.refuse(std::string(kRetryHint));
        continue;
      }
      answer(opening, std::move(job));
    }
    return;
  }
  for (size_t i = 0; i < batch.size(); ++i) answer(batch[i], std::move(jobs[i]));
}

void ReplyStreams::answer(Opening& opening, std::optional<ReplyJob> job) {
  if (!job || job->refusal) {
    // A refused reply was ended as it was opened, its charge given back. A plain-text event: the
    // page shows it as the reply and ends the stream.
    opening.refuse(sseEvent(job ? *job->refusal : kSpentToken));
    return;
  }
  auto output = opening.attach();
  const bool readerLeft = !output;
  ReplyStream* stream = launch(std::move(*job), std::move(output), 0);
  // Gone while its stream was being opened: as if it had left at the first moment.
  if (readerLeft && stream) stream->readerGone();
}

ReplyStream* ReplyStreams::launch(ReplyJob job, std::unique_ptr<ReplyOutput> output, int64_t lastSeen) {
  const bool resumed = !job.generation.soFar.empty() || job.seq > 0;
  auto stream = std::make_unique<ReplyStream>(*this, std::move(job));
  ReplyStream* raw = stream.get();
  streams_.emplace(raw, std::move(stream));
  byToken_[raw->job_.tokenHash] = raw;
  // Replies opened one after another take the same slice, in runs: their rows stand side by side
  // in the database, and a slice that holds every fourth of them would write each page of those
  // rows in every one of the four transactions, not in one.
  raw->slice_ = nextSlice_++ / kSliceRun % kCheckpointSlices;
  if (resumed && !backend_.canContinue()) {
    // The model cannot continue a reply it did not start: it ends as it stood.
    if (output) raw->attach(std::move(output), lastSeen);
    raw->onEnd("its instance was lost; the reply ends as it stood");  // deletes raw
    return nullptr;
  }
  raw->start(std::move(output), lastSeen);
  return raw;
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
    auto send = [&](const StreamRow& at, const std::string& text) {
      if (at.seq <= follower.lastSeen || text.empty()) return;
      std::string event = sseEvent(book_.eventData(at, text), at.seq);
      const std::string_view pieces[] = {event};
      follower.output->writeNewest(pieces);
      follower.lastSeen = at.seq;
    };
    if (!row || row->phase == StreamPhase::Ended) {
      if (row) {
        // As its own stream ended: the text, then the last event restating it with whether it
        // was interrupted, under the same number.
        const std::string text = book_.replyText(*row);
        send(*row, text);
        if (!text.empty()) {
          std::string last = sseEvent(book_.eventData(*row, text, true), row->seq);
          const std::string_view pieces[] = {last};
          follower.output->writeNewest(pieces);
        }
      }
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
    if (row->seq > follower.lastSeen) send(*row, book_.replyText(*row));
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
  // Tokens not opened yet stay as they are: their readers are told to try again (elsewhere, or
  // once the service is back).
  auto opening = std::move(opening_);
  opening_.clear();
  for (auto& waiting : opening) waiting.refuse(std::string(kRetryHint));
  // Followed replies go on elsewhere: their readers are let go without an end, to come back.
  for (auto& [follower, owner] : followers_) follower->output->close({});
  followers_.clear();
  // On a database other instances share, this one's replies go on there (those that ended
  // already are stored first).
  flushFinished();
  if (store_.engine() == Engine::Postgresql && !streams_.empty() && handOver()) return;
  for (auto& [stream, owner] : streams_) stream->endForShutdown();
  streams_.clear();
  byToken_.clear();
  flushFinished();
}

bool ReplyStreams::handOver() {
  for (auto& [stream, owner] : streams_) stream->generation_.reset();
  try {
    // The text so far and its event number, and the leases given up, in one step: another
    // instance takes each reply over from exactly there.
    auto tx = store_.begin();
    for (auto& [stream, owner] : streams_) {
      stream->dirty_ = true;
      stream->checkpoint(tx);
    }
    book_.release(tx);
    tx.commit();
  } catch (const std::exception& e) {
    log_(std::string("handing replies over failed: ") + e.what());
    return false;
  }
  // Their readers are let go without an end: they come back, through another instance.
  for (auto& [stream, owner] : streams_) {
    stream->stored_ = true;
    if (stream->output_) stream->output_->close({});
    stream->output_.reset();
  }
  log_("handed " + std::to_string(streams_.size()) + " replies over to the other instances");
  streams_.clear();
  byToken_.clear();
  return true;
}

void ReplyStreams::close(ReplyStream* stream) {
  auto it = byToken_.find(stream->job_.tokenHash);
  if (it != byToken_.end() && it->second == stream) byToken_.erase(it);
  streams_.erase(stream);
}

void ReplyStreams::onCheckpointTick(evutil_socket_t, short, void* self) {
  auto* streams = static_cast<ReplyStreams*>(self);
  streams->checkpointSlice(streams->checkpointTick_++ % kCheckpointSlices);
}

void ReplyStreams::checkpointAll() {
  for (unsigned slice = 0; slice < kCheckpointSlices; ++slice) checkpointSlice(slice);
}

void ReplyStreams::checkpointSlice(unsigned slice) {
  bool any = false;
  for (auto& [stream, owner] : streams_) any = any || (stream->slice_ == slice && stream->dirty_ && !stream->stored_);
  if (!any) return;
  // One transaction for a slice of the open replies keeps hundreds of streams from costing
  // hundreds of commits.
  try {
    auto tx = store_.begin();
    for (auto& [stream, owner] : streams_)
      if (stream->slice_ == slice) stream->checkpoint(tx);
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
    // One at a time, so that a reply that cannot be stored holds back none of the others.
    for (const auto& [job, text] : batch) storeAlone(job, text);
  }
}

void ReplyStreams::storeAlone(const ReplyJob& job, const std::string& text) {
  try {
    auto tx = store_.begin();
    book_.finish(tx, job, text);
    tx.commit();
    return;
  } catch (const StorageUnavailable&) {
    finished_.emplace_back(job, text);  // tried again by the upkeep
    storingWaits_ = true;
    return;
  } catch (const std::exception& e) {
    log_("reply " + std::to_string(job.replyId) + " could not be stored: " + e.what());
  }
  // It still ends, as it was last saved and marked interrupted, so that it is not left generating.
  try {
    auto tx = store_.begin();
    book_.abandon(tx, job);
    tx.commit();
  } catch (const std::exception& e) {
    log_("reply " + std::to_string(job.replyId) + " could not be ended: " + e.what());
  }
}

}  // namespace corvina
