#pragma once
#include <event2/event.h>

#include "backend.hpp"

namespace corvina {

// The loop runs with three priorities; the default (1) serves HTTP, and the pieces of replies run
// at 2, so a request that arrives while hundreds of streams tick is answered between two pieces
// instead of after all of them.
inline constexpr int kLoopPriorities = 3;
inline constexpr int kBackgroundPriority = 2;

// Streams offlineReply() piece by piece on loop timers; no network.
class OfflineBackend : public ModelBackend {
public:
  OfflineBackend(event_base* base, int paceMs, size_t pieceBytes)
      : base_(base), paceMs_(paceMs), pieceBytes_(pieceBytes) {}
  std::unique_ptr<Generation> start(const GenerationRequest& request, ReplySink& sink) override;

private:
  event_base* base_;
  int paceMs_;
  size_t pieceBytes_;
};

}  // namespace corvina
