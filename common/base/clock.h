// The time source of the services, passed in so that tests drive schedulers,
// countdowns and time-outs with a fake clock instead of sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace vr {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time in seconds since the epoch (the time of stored records).
  virtual std::time_t now() const = 0;
  // A monotonic counter in milliseconds (for intervals and time-outs).
  virtual uint64_t steady_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::time_t now() const override { return std::time(nullptr); }
  uint64_t steady_ms() const override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
  }
};

// A clock that moves only when told to; safe to read from any thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::time_t start = 1189850400 /* 15.09.2007 10:00:00 UTC */)
      : now_(start), steady_(1000000) {}
  std::time_t now() const override { return now_.load(); }
  uint64_t steady_ms() const override { return steady_.load(); }
  void advance_seconds(int64_t s) {
    now_ += s;
    steady_ += static_cast<uint64_t>(s) * 1000;
  }
  // Only one thread advances the clock (the test); readers may be many.
  void advance_ms(uint64_t ms) {
    steady_ += ms;
    pending_ms_ += ms;
    while (pending_ms_ >= 1000) {
      pending_ms_ -= 1000;
      now_ += 1;
    }
  }
  void set_now(std::time_t t) { now_ = t; }

 private:
  std::atomic<std::time_t> now_;
  std::atomic<uint64_t> steady_;
  uint64_t pending_ms_ = 0;
};

}  // namespace vr
