// One written line per key and interval; the rest counted (see log_throttle.h).
#include "common/base/log_throttle.h"

#include <algorithm>
#include <utility>

namespace vr {
namespace {
// allow() looks for counts that are due at most this often.
constexpr uint64_t kSweepMs = 1000;
}  // namespace

// A limit of 0 becomes 1, so the table can hold at least one key.
LogThrottle::LogThrottle(const Clock& clock, uint64_t interval_ms, size_t max_keys, HeldBackWriter writer)
    : clock_(clock), interval_ms_(interval_ms), max_keys_(max_keys == 0 ? 1 : max_keys), writer_(std::move(writer)) {}

LogThrottle::LogThrottle(uint64_t interval_ms, size_t max_keys, HeldBackWriter writer)
    : LogThrottle(own_clock_, interval_ms, max_keys, std::move(writer)) {}

bool LogThrottle::allow_entry(Entry& e, uint64_t now, uint32_t* held_back) {
  // The interval is measured from the last written line, and held-back lines do not extend it:
  // written at 1000 with an interval of 60000, a line at 60999 is counted and one at 61000 is
  // written.
  if (now - e.written_ms < interval_ms_) {
    // The count stops at its maximum instead of wrapping to 0, which would look like nothing held
    // back.
    if (e.held_back != UINT32_MAX) ++e.held_back;
    return false;
  }
  if (held_back != nullptr) *held_back = e.held_back;
  e.written_ms = now;
  e.held_back = 0;
  return true;
}

// The caller must hold mutex_. Keys without a count are dropped silently, and the shared overflow
// entry is reported under kOverflowKey.
void LogThrottle::drop_expired_locked(uint64_t now, bool all, std::vector<HeldBack>* held) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (all || now - it->second.written_ms >= interval_ms_) {
      if (it->second.held_back > 0) held->push_back({it->first, it->second.held_back});
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  if (overflow_used_ && (all || now - overflow_.written_ms >= interval_ms_)) {
    if (overflow_.held_back > 0) held->push_back({kOverflowKey, overflow_.held_back});
    overflow_used_ = false;
    overflow_ = Entry{};
  }
}

void LogThrottle::write(const std::vector<HeldBack>& held) const {
  if (!writer_) return;
  for (const HeldBack& h : held) writer_(h.key, h.count);
}

bool LogThrottle::allow(uint64_t key, uint32_t* held_back) {
  if (held_back != nullptr) *held_back = 0;
  const uint64_t now = clock_.steady_ms();
  std::vector<HeldBack> due;  // written after the lock is let go
  bool written = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      written = allow_entry(it->second, now, held_back);
    } else {
      // Expired keys are cleared only when a new key finds the table full, or by the sweep below.
      // Without a writer the counts collected here are discarded.
      if (entries_.size() >= max_keys_) drop_expired_locked(now, false, &due);
      if (entries_.size() < max_keys_) {
        entries_.emplace(key, Entry{now, 0});
        written = true;
      } else if (!overflow_used_) {
        // A full table of keys that all wrote within the interval: the newcomers share one entry.
        overflow_used_ = true;
        overflow_ = Entry{now, 0};
        written = true;
      } else {
        // The drop above has already cleared an expired overflow entry, so one still in use is
        // within its interval and this newcomer is counted, not written.
        written = allow_entry(overflow_, now, held_back);
      }
    }
    // The caller's key has just written or counted, so this never takes its count.
    if (writer_ && now >= next_sweep_ms_) {
      // Intervals shorter than a second sweep at their own pace: 200 ms gives a sweep every 200 ms
      // at most, 60000 ms one every 1000 ms.
      next_sweep_ms_ = now + std::min(interval_ms_, kSweepMs);
      drop_expired_locked(now, false, &due);
    }
  }
  // The lock is released by now, so a writer that calls back into this throttle does not deadlock.
  write(due);
  return written;
}

void LogThrottle::flush_held_back(bool all) {
  if (!writer_) return;
  std::vector<HeldBack> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_expired_locked(clock_.steady_ms(), all, &due);
  }
  write(due);
}

uint64_t LogThrottle::held_back_due_in() const {
  if (!writer_) return kNothingHeldBack;
  const uint64_t now = clock_.steady_ms();
  uint64_t due = kNothingHeldBack;
  const auto look = [&](const Entry& e) {
    if (e.held_back == 0) return;
    const uint64_t at = e.written_ms + interval_ms_;
    // Written at 1000 with an interval of 60000, a count is due at 61000, so at 31000 this gives
    // 30000; an overdue one gives 0.
    due = std::min(due, at > now ? at - now : 0);
  };
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, e] : entries_) look(e);
  if (overflow_used_) look(overflow_);
  return due;
}

size_t LogThrottle::keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace vr
