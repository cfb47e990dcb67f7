#include "models/offline_backend.hpp"

#include <algorithm>

#include "models/offline_reply.hpp"

namespace corvina {

class OfflineGeneration : public Generation {
public:
  OfflineGeneration(OfflineBackend& backend, std::vector<std::string> pieces, std::string soFar, ReplySink& sink,
                    int64_t firstTick)
      : backend_(backend), pieces_(std::move(pieces)), text_(std::move(soFar)), sink_(sink) {
    backend_.add(this, firstTick);
  }
  ~OfflineGeneration() override { backend_.remove(this); }

  // Sends the next piece, or ends the reply (the sink may delete this then: touch nothing after).
  void step() {
    if (next_ < pieces_.size()) {
      text_ += pieces_[next_++];
      sink_.onText(text_);  // may not destroy us; only onEnd may
      return;
    }
    sink_.onEnd("");
  }

  size_t slot = 0;   // position in the backend's list
  size_t phase = 0;  // its share of the pace: the tick of each of its pieces modulo ticksPerPiece

private:
  OfflineBackend& backend_;
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  std::string text_;
  ReplySink& sink_;
};

namespace {
constexpr auto kTargetTick = std::chrono::milliseconds(10);
}

int64_t firstPieceTick(int64_t now, int64_t ticksPerPiece, const std::vector<size_t>& due) {
  int64_t best = now + ticksPerPiece;
  for (int64_t tick = now + ticksPerPiece - 1; tick > now; --tick)
    if (due[static_cast<size_t>(tick % ticksPerPiece)] < due[static_cast<size_t>(best % ticksPerPiece)]) best = tick;
  return best;
}

OfflineBackend::OfflineBackend(event_base* base, int paceMs, size_t pieceBytes)
    : base_(base), pieceBytes_(pieceBytes), epoch_(Clock::now()) {
  const auto pace = std::chrono::milliseconds(paceMs);
  // A whole number of ticks per pace (about 10 ms each), so every piece falls on a tick.
  ticksPerPiece_ = std::max<int64_t>(1, (pace + kTargetTick / 2) / kTargetTick);
  tickLength_ = std::chrono::duration_cast<Clock::duration>(pace) / ticksPerPiece_;
  timer_ = event_new(base_, -1, EV_PERSIST, &OfflineBackend::onTick, this);
  event_priority_set(timer_, kBackgroundPriority);
  duePerPhase_.assign(static_cast<size_t>(ticksPerPiece_), 0);
}

OfflineBackend::~OfflineBackend() { event_free(timer_); }

int64_t OfflineBackend::currentTick() const {
  if (tickLength_.count() == 0) return Clock::now().time_since_epoch().count();  // no pace: every tick is due
  // The nearest tick: the timer may fire a little before or after the moment its tick stands for.
  return (Clock::now() - epoch_ + tickLength_ / 2) / tickLength_;
}

void OfflineBackend::add(OfflineGeneration* generation, int64_t firstTick) {
  generation->slot = generations_.size();
  generation->phase = static_cast<size_t>(firstTick % ticksPerPiece_);
  ++duePerPhase_[generation->phase];
  generations_.push_back({firstTick, generation});
  if (live_++ == 0) {
    epoch_ = Clock::now();
    // libevent does not re-arm a persistent timer with a zero interval, so a pace of 0 (every
    // piece as soon as the loop turns) ticks at the smallest interval instead.
    auto length =
        std::max(std::chrono::duration_cast<std::chrono::microseconds>(tickLength_), std::chrono::microseconds(1));
    timeval interval{static_cast<time_t>(length.count() / 1000000), static_cast<suseconds_t>(length.count() % 1000000)};
    event_add(timer_, &interval);
  }
}

void OfflineBackend::remove(OfflineGeneration* generation) {
  --duePerPhase_[generation->phase];
  if (--live_ == 0) event_del(timer_);
  if (ticking_) {
    generations_[generation->slot].generation = nullptr;  // the tick compacts the list when it is done
    return;
  }
  generations_[generation->slot] = generations_.back();
  generations_[generation->slot].generation->slot = generation->slot;
  generations_.pop_back();
}

void OfflineBackend::onTick(evutil_socket_t, short, void* self) { static_cast<OfflineBackend*>(self)->tick(); }

void OfflineBackend::tick() {
  ticking_ = true;
  const int64_t now = currentTick();
  // Replies started during this tick (none are: starts come from requests) wait for the next one.
  const size_t count = generations_.size();
  for (size_t i = 0; i < count; ++i) {
    Entry& entry = generations_[i];
    if (!entry.generation || entry.dueTick > now) continue;
    // Fixed rate: the next piece is due one pace after this one was due, so a late tick does
    // not push every later piece back; a reply that fell behind catches up one piece per tick.
    entry.dueTick += ticksPerPiece_;
    entry.generation->step();  // may end the reply and remove it: `entry` may not be used after
  }
  ticking_ = false;
  std::erase_if(generations_, [](const Entry& entry) { return entry.generation == nullptr; });
  for (size_t i = 0; i < generations_.size(); ++i) generations_[i].generation->slot = i;
}

std::unique_ptr<Generation> OfflineBackend::start(const GenerationRequest& request, ReplySink& sink) {
  std::string question = request.turns.empty() ? std::string() : request.turns.back().content;
  const std::string whole = offlineReply(question, request.model, request.system, request.appName);
  // The same pieces as the first time: a piece boundary ends the text so far.
  std::string soFar;
  std::string_view rest = whole;
  if (!request.soFar.empty() && whole.compare(0, request.soFar.size(), request.soFar) == 0) {
    soFar = request.soFar;
    rest.remove_prefix(soFar.size());
  }
  auto pieces = splitForStreaming(rest, pieceBytes_);
  // The first piece comes within one pace after the start, on the tick of the pace with the
  // fewest replies due.
  int64_t first = firstPieceTick(live_ == 0 ? 0 : currentTick(), ticksPerPiece_, duePerPhase_);
  return std::make_unique<OfflineGeneration>(*this, std::move(pieces), std::move(soFar), sink, first);
}

}  // namespace corvina
