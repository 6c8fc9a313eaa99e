// Rate limits for log lines caused by peers: a refused request is logged at
// most once per sender and period, so a flood of refusals cannot fill the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vr {

class PerSenderRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // At most one line per sender per `period`; the table keeps at most
  // `max_senders` senders (beyond that, one line per period for all the others).
  explicit PerSenderRateLimit(Clock::duration period = std::chrono::minutes(1), size_t max_senders = 4096)
      : period_(period), max_senders_(max_senders) {}

  // True when a line about `sender` may be written at `now`. `suppressed` (when
  // given) receives how many lines about it were held back since its last line.
  bool allow(uint32_t sender, Clock::time_point now = Clock::now(), uint64_t* suppressed = nullptr);

 private:
  struct Entry {
    Clock::time_point last;
    uint64_t held = 0;
  };
  Clock::duration period_;
  size_t max_senders_;
  std::mutex mu_;
  std::unordered_map<uint32_t, Entry> table_;  // guarded by mu_
  Entry others_{};                            // senders beyond the table; guarded by mu_
  bool others_used_ = false;
};

}  // namespace vr
