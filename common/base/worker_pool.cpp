// Counted worker threads (see the header).
#include "common/base/worker_pool.h"

#include <system_error>

namespace vr {

WorkerPool::~WorkerPool() { (void)stop_and_join(std::chrono::milliseconds(0)); }

bool WorkerPool::start(std::string name, std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  reap_locked();
  // List nodes never move, so `self` stays valid while other workers are added or erased.
  auto& w = workers_.emplace_back();
  w.name = std::move(name);
  Worker* self = &w;
  try {
    w.thread = std::jthread([this, self, fn = std::move(fn)](std::stop_token st) {
      fn(st);
      std::lock_guard l(mu_);
      self->done = true;
      --running_;
      cv_.notify_all();
    });
  } catch (const std::system_error&) {
    // Without a thread nothing would ever set `done`, so the entry would never be reaped.
    workers_.pop_back();
    return false;
  }
  // A worker that ends at once still cannot decrement first: it needs mu_, held here until return.
  ++running_;
  return true;
}

void WorkerPool::reap_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      // `done` is set under mu_, which the caller holds, so that worker has already released it
      // and this join cannot deadlock.
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void WorkerPool::request_stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  // Stop callbacks run here on the calling thread with mu_ held, so they must not call into the
  // pool.
  for (auto& w : workers_) w.thread.request_stop();
}

bool WorkerPool::wait_for_all(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return running_ == 0; });
}

std::string WorkerPool::stop_and_join(std::chrono::milliseconds limit) {
  request_stop();
  std::string late;
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [this] { return running_ == 0; })) {
      for (auto& w : workers_) {
        if (!w.done) late += (late.empty() ? "" : ", ") + w.name;
      }
    }
    // A worker calling this would wait forever, since its own count drops only after its function
    // returns.
    cv_.wait(lock, [this] { return running_ == 0; });
  }
  // Every worker has left its function; joining cannot block on the lock now.
  std::list<Worker> finished;
  {
    std::lock_guard lock(mu_);
    finished.swap(workers_);
  }
  for (auto& w : finished) {
    if (w.thread.joinable()) w.thread.join();
  }
  return late;
}

size_t WorkerPool::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace vr
