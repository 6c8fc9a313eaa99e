// LogThrottle: how often a repeated log line may be written, so that a peer
// that sends the same refused request a thousand times a second costs one line
// a minute, not a full disk.
//
// Lines are grouped by a key the caller chooses (usually the sender's address,
// or the address and a reason). The first line of a key is written; later ones
// within `interval_ms` of it are counted and held back; the next line after the
// interval is written and told how many were held back in between. The table of
// keys is bounded: when it is full, keys whose interval has passed are dropped,
// and if none has, the new key shares one overflow entry (kOverflowKey), so a
// stranger cycling through addresses still gets at most one line per interval
// for all of them.
//
// A burst that stops has no next line to carry its count. A throttle given a
// `HeldBackWriter` therefore hands the writer the count of every key whose
// interval has passed while it held lines back, and forgets that key: from
// flush_held_back(), which the owner calls from a periodic pass (and with
// `all` at its stop), and from allow() itself (at most once a second, and for
// keys a full table drops). The writer is called without the throttle's lock
// held, on the caller's thread.
//
// Thread-safe. The clock is passed in (tests drive it), or the object keeps
// the system's own. Every throttle of a peer's log lines is one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/base/clock.h"

namespace vr {

class LogThrottle {
 public:
  static constexpr uint64_t kDefaultIntervalMs = 60000;
  static constexpr size_t kDefaultMaxKeys = 1024;
  // The key under which the newcomers of a full table are counted together.
  static constexpr uint64_t kOverflowKey = UINT64_MAX;
  // Writes the line that says `count` lines of `key` were held back.
  using HeldBackWriter = std::function<void(uint64_t key, uint32_t count)>;

  // `clock` outlives the object.
  explicit LogThrottle(const Clock& clock, uint64_t interval_ms = kDefaultIntervalMs,
                       size_t max_keys = kDefaultMaxKeys, HeldBackWriter writer = {});
  // The same on the system's steady clock.
  explicit LogThrottle(uint64_t interval_ms = kDefaultIntervalMs, size_t max_keys = kDefaultMaxKeys,
                       HeldBackWriter writer = {});
  LogThrottle(const LogThrottle&) = delete;
  LogThrottle& operator=(const LogThrottle&) = delete;

  // True when a line for `key` may be written now. `held_back`, when given,
  // receives the number of lines of that key held back since its last written
  // line (0 for a first line).
  [[nodiscard]] bool allow(uint64_t key, uint32_t* held_back = nullptr);

  // Hands the writer the count of every key whose interval has passed while it
  // held lines back (with `all`: of every key that holds lines back) and
  // forgets those keys. Nothing without a writer.
  void flush_held_back(bool all = false);
  // Milliseconds on the clock until the first held-back count is due
  // (0 when one is due now), kNothingHeldBack when no key holds a count or
  // there is no writer: what a periodic pass needs to sleep until.
  static constexpr uint64_t kNothingHeldBack = UINT64_MAX;
  uint64_t held_back_due_in() const;

  // The keys now in the table (tests).
  size_t keys() const;

 private:
  struct Entry {
    uint64_t written_ms = 0;  // when the key's last line was written
    uint32_t held_back = 0;   // lines counted since
  };
  struct HeldBack {
    uint64_t key;
    uint32_t count;
  };
  bool allow_entry(Entry& e, uint64_t now, uint32_t* held_back);
  // Drops the keys whose interval has passed (all keys with `all`), collecting
  // the counts they held back.
  void drop_expired_locked(uint64_t now, bool all, std::vector<HeldBack>* held);
  void write(const std::vector<HeldBack>& held) const;

  const SystemClock own_clock_;  // the clock when none is passed in
  const Clock& clock_;
  const uint64_t interval_ms_;
  const size_t max_keys_;
  const HeldBackWriter writer_;
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, Entry> entries_;  // guarded by mutex_
  Entry overflow_;                               // guarded by mutex_
  bool overflow_used_ = false;                   // guarded by mutex_
  uint64_t next_sweep_ms_ = 0;                   // guarded by mutex_: allow()'s next look for due counts
};

}  // namespace vr
