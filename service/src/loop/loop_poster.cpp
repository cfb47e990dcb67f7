/*
 * post, called from any thread, queues a task under the mutex and activates one event; onWake then
 * runs on the loop thread, swaps the queue out under the lock and runs the batch outside it.
 */
#include "loop/loop_poster.hpp"

namespace corvina {

LoopPoster::LoopPoster(event_base* base) { wake_ = event_new(base, -1, 0, &LoopPoster::onWake, this); }

LoopPoster::~LoopPoster() { event_free(wake_); }

void LoopPoster::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  event_active(wake_, EV_READ, 0);
}

void LoopPoster::onWake(evutil_socket_t, short, void* self) {
  auto* poster = static_cast<LoopPoster*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(poster->mutex_);
    batch.swap(poster->tasks_);
  }
  for (auto& task : batch) task();
}

}  // namespace corvina
