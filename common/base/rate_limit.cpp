// Per-sender rate limit of log lines (see the header).
#include "common/base/rate_limit.h"

namespace vr {

bool PerSenderRateLimit::allow(uint32_t sender, Clock::time_point now, uint64_t* suppressed) {
  std::lock_guard lock(mu_);
  // A fresh entry passes at once, because its default last time marks no real line and could lie
  // within period_ of now.
  auto decide = [&](Entry& e, bool fresh) {
    if (!fresh && now - e.last < period_) {
      ++e.held;
      return false;
    }
    if (suppressed) *suppressed = e.held;
    e.last = now;
    e.held = 0;
    return true;
  };
  if (auto it = table_.find(sender); it != table_.end()) return decide(it->second, false);
  if (table_.size() >= max_senders_) {
    // Only a full table is swept; a sender whose period has passed would be allowed again anyway,
    // so its entry can go.
    std::erase_if(table_, [&](const auto& kv) { return now - kv.second.last >= period_; });
  }
  if (table_.size() >= max_senders_) {
    const bool fresh = !others_used_;
    others_used_ = true;
    return decide(others_, fresh);
  }
  return decide(table_[sender], true);
}

}  // namespace vr
