#include "offline_backend.hpp"

#include <chrono>
#include <vector>

#include "reply_text.hpp"

namespace corvina {

namespace {

class OfflineGeneration : public Generation {
public:
  OfflineGeneration(event_base* base, int paceMs, std::vector<std::string> pieces, ReplySink& sink)
      : pieces_(std::move(pieces)), sink_(sink), pace_(std::chrono::milliseconds(paceMs)) {
    timer_ = evtimer_new(base, &OfflineGeneration::onTick, this);
    event_priority_set(timer_, kBackgroundPriority);
    next_deadline_ = Clock::now() + pace_;
    arm();
  }
  ~OfflineGeneration() override { event_free(timer_); }

private:
  static void onTick(evutil_socket_t, short, void* self) {
    auto* g = static_cast<OfflineGeneration*>(self);
    if (g->next_ < g->pieces_.size()) {
      g->text_ += g->pieces_[g->next_++];
      g->next_deadline_ += g->pace_;
      g->arm();
      g->sink_.onText(g->text_);  // may not destroy us; only onEnd may
      return;
    }
    g->sink_.onEnd("");  // the sink may delete g here: touch nothing afterwards
  }

  using Clock = std::chrono::steady_clock;

  // Fixed-rate pacing: each event is due at start + n * pace, so a late tick does not push
  // every later event back.
  void arm() {
    auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next_deadline_ - Clock::now());
    if (wait.count() < 0) wait = std::chrono::microseconds(0);
    timeval delay{static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
    evtimer_add(timer_, &delay);
  }

  std::vector<std::string> pieces_;
  size_t next_ = 0;
  std::string text_;
  ReplySink& sink_;
  event* timer_;
  Clock::duration pace_;
  Clock::time_point next_deadline_;
};

}  // namespace

std::unique_ptr<Generation> OfflineBackend::start(const GenerationRequest& request, ReplySink& sink) {
  std::string question = request.turns.empty() ? std::string() : request.turns.back().content;
  auto pieces = splitForStreaming(offlineReply(question, request.model, request.system, request.appName), pieceBytes_);
  return std::make_unique<OfflineGeneration>(base_, paceMs_, std::move(pieces), sink);
}

}  // namespace corvina
