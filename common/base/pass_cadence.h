// The rhythm of a periodic pass (a countdown or maintenance pass) on a
// monotonic clock. Passes are due at fixed points, first + k * interval, so a
// tick that wakes late does not push every later pass back: the delays of a
// busy machine never add up. After a stall of a whole interval or more, one
// pass runs and the rhythm starts again from that moment, rather than a burst
// of passes catching up.
//
// Not locked: its owner calls it from one thread or under its own lock.
#pragma once

#include <cstdint>

namespace vr {

class PassCadence {
 public:
  explicit PassCadence(uint64_t interval_ms) : interval_ms_(interval_ms == 0 ? 1 : interval_ms) {}

  // Starts the rhythm at `now_ms`: the first pass is due one interval later.
  void start(uint64_t now_ms) {
    next_due_ms_ = now_ms + interval_ms_;
    started_ = true;
  }
  bool started() const { return started_; }

  // True when a pass is due at `now_ms` (the rhythm moves on to the next
  // point); starts the rhythm on its first call.
  bool take_due(uint64_t now_ms) {
    if (!started_) {
      start(now_ms);
      return false;
    }
    if (now_ms < next_due_ms_) return false;
    next_due_ms_ += interval_ms_;
    if (now_ms >= next_due_ms_) next_due_ms_ = now_ms + interval_ms_;
    return true;
  }

  // Milliseconds from `now_ms` until the next pass is due (0 when due).
  uint64_t until_due(uint64_t now_ms) const {
    if (!started_) return interval_ms_;
    return now_ms >= next_due_ms_ ? 0 : next_due_ms_ - now_ms;
  }

  uint64_t interval_ms() const { return interval_ms_; }

 private:
  uint64_t interval_ms_;
  uint64_t next_due_ms_ = 0;
  bool started_ = false;
};

}  // namespace vr
