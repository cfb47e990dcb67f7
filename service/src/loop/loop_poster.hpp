#pragma once
// Hands work from other threads to the event loop (libevent must use its pthread locking).
#include <event2/event.h>

#include <deque>
#include <functional>
#include <mutex>

namespace corvina {

class LoopPoster {
public:
  explicit LoopPoster(event_base* base);
  ~LoopPoster();
  LoopPoster(const LoopPoster&) = delete;
  LoopPoster& operator=(const LoopPoster&) = delete;
  void post(std::function<void()> task);

private:
  static void onWake(evutil_socket_t, short, void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  event* wake_;
};

}  // namespace corvina
