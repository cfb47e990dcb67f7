#include "streams/reply_stream.hpp"

#include "streams/sse.hpp"

namespace corvina {

namespace {
// The end of an event's JSON and of the event.
constexpr std::string_view kEventEnd = "\"}\n\n";
}  // namespace

ReplyStream::ReplyStream(ReplyStreams& streams, ReplyJob job)
    : streams_(streams), job_(std::move(job)), eventHead_("data: " + streams_.book_.eventHead(job_)) {}

ReplyStream::~ReplyStream() {
  output_.reset();
  generation_.reset();
  streams_.book_.ended(job_);
}

void ReplyStream::start(std::unique_ptr<ReplyOutput> output) {
  output_ = std::move(output);
  generation_ = streams_.backend_.start(job_.generation, *this);
}

void ReplyStream::onText(const std::string& whole) {
  reply_.update(whole);
  dirty_ = true;
  if (!output_) return;  // the reader has gone; the reply goes on to be stored whole
  // One event with the whole reply so far. The event's fixed part and the reply's escaped text
  // are kept between events, so nothing is built again. The JSON holds no line breaks, so the
  // event is a single "data:" line.
  const std::string_view event[] = {eventHead_, reply_.head(), reply_.tail(), kEventEnd};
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
    // The reply's last event: the whole reply once more, saying whether it was interrupted.
    const std::string head = "data: " + streams_.book_.eventHead(job_, true);
    const std::string_view event[] = {head, reply_.head(), reply_.tail(), kEventEnd};
    output_->write(event);
  }
  output_->close(sseEvent(lastData));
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
  if (checkpointMs > 0) {
    checkpointTimer_ = event_new(base, -1, EV_PERSIST, &ReplyStreams::onCheckpointTick, this);
    timeval interval{checkpointMs / 1000, (checkpointMs % 1000) * 1000};
    event_add(checkpointTimer_, &interval);
  }
}

ReplyStreams::~ReplyStreams() {
  stop();
  if (checkpointTimer_) event_free(checkpointTimer_);
  event_free(flushFinished_);
}

void ReplyStreams::stop() {
  for (auto& [stream, owner] : streams_) stream->stopAndStore();
  streams_.clear();
  flushFinished();
}

std::optional<std::string> ReplyStreams::start(const std::string& token, const Attach& attach) {
  std::optional<ReplyJob> job = book_.open(token);
  if (!job || job->refusal) {
    // A refused reply is ended at once: its empty reply row goes and its charge comes back.
    if (job) queueFinish(*job, "");
    // A plain-text event: the page shows it as the reply and ends the stream.
    return sseEvent(job ? *job->refusal : "回复链接已失效，请重新提问");
  }
  auto stream = std::make_unique<ReplyStream>(*this, std::move(*job));
  ReplyStream* raw = stream.get();
  streams_.emplace(raw, std::move(stream));
  raw->start(attach(*raw));
  return std::nullopt;
}

void ReplyStreams::shutdown() {
  for (auto& [stream, owner] : streams_) stream->endForShutdown();
  streams_.clear();
  flushFinished();
}

void ReplyStreams::close(ReplyStream* stream) { streams_.erase(stream); }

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
  } catch (const std::exception& e) {
    log_(std::string("storing replies failed: ") + e.what());
  }
}

}  // namespace corvina
