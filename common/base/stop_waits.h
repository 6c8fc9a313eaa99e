// Waits that end at once when a stop token is stopped, instead of looking at a
// flag every few milliseconds:
//   AnyStop         one token stopped when either of two is (a worker's own
//                   stop, and its program closing);
//   pause_for       a pause that a stop cuts short;
//   StoppableMutex  a lock held across network waits: a second taker waits
//                   for the first, and gives up at once when its stop comes.
// Header-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vr {

class AnyStop {
 public:
  AnyStop(const std::stop_token& a, const std::stop_token& b)
      : forward_a_(a, Forward{&source_}), forward_b_(b, Forward{&source_}) {}
  AnyStop(const AnyStop&) = delete;
  AnyStop& operator=(const AnyStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;  // before the callbacks: they may stop it while they are made
  std::stop_callback<Forward> forward_a_, forward_b_;
};

// Waits `period` unless `stop` comes first; true when the whole period passed.
inline bool pause_for(const std::stop_token& stop, std::chrono::milliseconds period) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock<std::mutex> lock(mutex);
  (void)never.wait_for(lock, stop, period, [] { return false; });
  return !stop.stop_requested();
}

class StoppableMutex {
 public:
  // The lock, or one that is not owned when `stop` came before the lock was free.
  [[nodiscard]] std::unique_lock<StoppableMutex> lock_unless_stopped(const std::stop_token& stop) {
    std::unique_lock<std::mutex> guard(mutex_);
    ++waiting_;
    const bool free = freed_.wait(guard, stop, [this] { return !held_; });
    --waiting_;
    if (!free) return std::unique_lock<StoppableMutex>(*this, std::defer_lock);
    held_ = true;
    return std::unique_lock<StoppableMutex>(*this, std::adopt_lock);
  }
  // How many takers wait in lock_unless_stopped (tests).
  int waiting() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return waiting_;
  }

  // Lockable, for std::unique_lock and std::lock_guard.
  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    freed_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      held_ = false;
    }
    freed_.notify_all();  // all: a waiter woken by its stop at the same moment must not swallow the wake
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any freed_;
  bool held_ = false;  // guarded by mutex_
  int waiting_ = 0;    // guarded by mutex_
};

}  // namespace vr
