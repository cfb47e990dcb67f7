#include "offline_backend.hpp"

#include <vector>

#include "reply_text.hpp"

namespace corvina {

namespace {

class OfflineGeneration : public Generation {
public:
  OfflineGeneration(event_base* base, int paceMs, std::vector<std::string> pieces, ReplySink& sink)
      : pieces_(std::move(pieces)), sink_(sink) {
    pace_.tv_sec = paceMs / 1000;
    pace_.tv_usec = (paceMs % 1000) * 1000;
    timer_ = evtimer_new(base, &OfflineGeneration::onTick, this);
    evtimer_add(timer_, &pace_);
  }
  ~OfflineGeneration() override { event_free(timer_); }

private:
  static void onTick(evutil_socket_t, short, void* self) {
    auto* g = static_cast<OfflineGeneration*>(self);
    if (g->next_ < g->pieces_.size()) {
      g->text_ += g->pieces_[g->next_++];
      evtimer_add(g->timer_, &g->pace_);
      g->sink_.onText(g->text_);  // may not destroy us; only onEnd may
      return;
    }
    g->sink_.onEnd("");  // the sink may delete g here: touch nothing afterwards
  }

  std::vector<std::string> pieces_;
  size_t next_ = 0;
  std::string text_;
  ReplySink& sink_;
  event* timer_;
  timeval pace_{};
};

}  // namespace

std::unique_ptr<Generation> OfflineBackend::start(const GenerationRequest& request, ReplySink& sink) {
  std::string question = request.turns.empty() ? std::string() : request.turns.back().content;
  auto pieces = splitForStreaming(offlineReply(question, request.model, request.system), pieceBytes_);
  return std::make_unique<OfflineGeneration>(base_, paceMs_, std::move(pieces), sink);
}

}  // namespace corvina
