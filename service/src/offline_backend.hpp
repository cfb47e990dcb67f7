#pragma once
#include <event2/event.h>

#include "backend.hpp"

namespace corvina {

// Streams offlineReply() piece by piece on loop timers; no network.
class OfflineBackend : public ModelBackend {
public:
  OfflineBackend(event_base* base, int paceMs, size_t pieceBytes) : base_(base), paceMs_(paceMs), pieceBytes_(pieceBytes) {}
  std::unique_ptr<Generation> start(const GenerationRequest& request, ReplySink& sink) override;

private:
  event_base* base_;
  int paceMs_;
  size_t pieceBytes_;
};

}  // namespace corvina
