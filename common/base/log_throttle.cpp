// One written line per key and interval; the rest counted (see log_throttle.h).
#include "common/base/log_throttle.h"

namespace vr {

LogThrottle::LogThrottle(const Clock& clock, uint64_t interval_ms, size_t max_keys)
    : clock_(clock), interval_ms_(interval_ms), max_keys_(max_keys == 0 ? 1 : max_keys) {}

LogThrottle::LogThrottle(uint64_t interval_ms, size_t max_keys) : LogThrottle(own_clock_, interval_ms, max_keys) {}

bool LogThrottle::allow_entry(Entry& e, uint64_t now, uint32_t* held_back) {
  if (now - e.written_ms < interval_ms_) {
    if (e.held_back != UINT32_MAX) ++e.held_back;
    return false;
  }
  if (held_back != nullptr) *held_back = e.held_back;
  e.written_ms = now;
  e.held_back = 0;
  return true;
}

void LogThrottle::drop_expired_locked(uint64_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.written_ms >= interval_ms_) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

bool LogThrottle::allow(uint64_t key, uint32_t* held_back) {
  if (held_back != nullptr) *held_back = 0;
  const uint64_t now = clock_.steady_ms();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end()) return allow_entry(it->second, now, held_back);
  if (entries_.size() >= max_keys_) drop_expired_locked(now);
  if (entries_.size() < max_keys_) {
    entries_.emplace(key, Entry{now, 0});
    return true;
  }
  // A full table of keys that all wrote within the interval: the newcomers share one entry.
  if (!overflow_used_) {
    overflow_used_ = true;
    overflow_ = Entry{now, 0};
    return true;
  }
  return allow_entry(overflow_, now, held_back);
}

size_t LogThrottle::keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace vr
