#pragma once
#include <event2/event.h>

#include <chrono>
#include <vector>

#include "models/backend.hpp"

namespace corvina {

// The loop runs with three priorities; the default (1) serves HTTP, and the pieces of replies run
// at 2, so a request that arrives while hundreds of streams tick is answered between two pieces
// instead of after all of them.
inline constexpr int kLoopPriorities = 3;
inline constexpr int kBackgroundPriority = 2;

class OfflineGeneration;

// The tick at which a reply started at tick `now` sends its first piece: one of the next
// `ticksPerPiece` ticks (so no later than one pace after its start), the one whose share of the
// pace (its tick modulo ticksPerPiece) has the fewest replies due, `due[phase]`; of equals, the
// latest. Replies opened together (a burst of readers) so spread over the ticks of a pace instead
// of all sending on one tick and none on the others; each keeps its share to its end.
int64_t firstPieceTick(int64_t now, int64_t ticksPerPiece, const std::vector<size_t>& due);

// Streams offlineReply() piece by piece; no network. All replies share one timer that ticks a few
// times per pace: a timer per reply would wake the process for every single event (tens of
// thousands of wake-ups a second with a thousand replies), the shared one wakes it once per tick
// for every reply that is due.
class OfflineBackend : public ModelBackend {
public:
  OfflineBackend(event_base* base, int paceMs, size_t pieceBytes);
  ~OfflineBackend() override;
  // Continues a reply's text so far (the reply is deterministic): the pieces after it follow.
  std::unique_ptr<Generation> start(const GenerationRequest& request, ReplySink& sink) override;
  bool canContinue() const override { return true; }

private:
  friend class OfflineGeneration;
  using Clock = std::chrono::steady_clock;
  static void onTick(evutil_socket_t, short, void* self);
  void tick();
  void add(OfflineGeneration* generation, int64_t firstTick);
  void remove(OfflineGeneration* generation);
  // The tick that is due now (ticks counted from the first one).
  int64_t currentTick() const;

  event_base* base_;
  size_t pieceBytes_;
  Clock::duration tickLength_;
  int64_t ticksPerPiece_;
  Clock::time_point epoch_;
  event* timer_;
  bool ticking_ = false;
  // Replies being generated with the tick each is due at, side by side so that a tick reads one
  // array; a finished one leaves a null behind until the tick that saw it ends.
  struct Entry {
    int64_t dueTick;
    OfflineGeneration* generation;
  };
  std::vector<Entry> generations_;
  size_t live_ = 0;
  std::vector<size_t> duePerPhase_;  // replies by their share of the pace (dueTick % ticksPerPiece_)
};

}  // namespace corvina
