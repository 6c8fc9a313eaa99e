// OwnedState<T>: a value several threads share, owned together with the plain
// mutex that guards it. Nobody reaches the value except through it:
//
//   read(f)    runs f(const T&) under the lock and returns what f returns (a
//              copy: nothing that points into the value leaves the lock);
//   update(f)  runs f(T&) under the lock, then moves the version on;
//   snapshot() a copy of the value;
//   assign(v)  replaces the value (an update).
//
// A lock is waited for until it is had: an update is never dropped because
// another thread held the value for a while. The functions passed in run
// briefly: no waits, no network, and never a call back into the same state
// from inside (that would deadlock, so it is caught and the process aborts
// with a message naming the fault).
//
// version() moves on with every update, so an owner of a derived figure (a
// count, a command state) recomputes it only when the value changed.
// waiting() counts the threads blocked on the lock now (tests wait on it to
// show an update waits for a holder instead of giving up).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace vr {

template <class T>
class OwnedState {
 public:
  OwnedState() = default;
  explicit OwnedState(T initial) : value_(std::move(initial)) {}
  OwnedState(const OwnedState&) = delete;
  OwnedState& operator=(const OwnedState&) = delete;

  template <class F>
  auto read(F&& f) const -> std::decay_t<std::invoke_result_t<F, const T&>> {
    Hold hold(*this);
    return std::forward<F>(f)(std::as_const(value_));
  }

  template <class F>
  auto update(F&& f) -> std::decay_t<std::invoke_result_t<F, T&>> {
    Hold hold(*this);
    struct Bump {
      std::atomic<uint64_t>& version;
      ~Bump() { version.fetch_add(1, std::memory_order_acq_rel); }
    } bump{version_};
    return std::forward<F>(f)(value_);
  }

  T snapshot() const {
    return read([](const T& v) { return v; });
  }

  void assign(T value) {
    update([&value](T& v) { v = std::move(value); });
  }

  uint64_t version() const { return version_.load(std::memory_order_acquire); }
  int waiting() const { return waiting_.load(std::memory_order_acquire); }

 private:
  class Hold {
   public:
    explicit Hold(const OwnedState& s) : s_(s) {
      if (s_.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        std::fputs("OwnedState: a thread asked again for a state it already holds\n", stderr);
        std::abort();
      }
      if (!s_.mutex_.try_lock()) {
        s_.waiting_.fetch_add(1, std::memory_order_acq_rel);
        s_.mutex_.lock();
        s_.waiting_.fetch_sub(1, std::memory_order_acq_rel);
      }
      s_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ~Hold() {
      s_.owner_.store(std::thread::id(), std::memory_order_relaxed);
      s_.mutex_.unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    const OwnedState& s_;
  };

  mutable std::mutex mutex_;
  mutable std::atomic<std::thread::id> owner_{};  // the thread holding mutex_, none when free
  mutable std::atomic<int> waiting_{0};
  std::atomic<uint64_t> version_{0};
  T value_;  // guarded by mutex_
};

}  // namespace vr
