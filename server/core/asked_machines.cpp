// The machines asked for an answer (see asked_machines.h).
#include "server/core/asked_machines.h"

namespace vr::server {

void AskedMachines::expect(uint32_t addr, uint64_t now_ms) {
  std::lock_guard lock(mu_);
  // A machine already in the table needs no new room, so asking it again skips the sweep.
  if (waiting_.size() >= kMaxWaiting && waiting_.find(addr) == waiting_.end()) {
    std::erase_if(waiting_, [&](const auto& kv) { return kv.second.until_ms <= now_ms; });
    if (waiting_.size() >= kMaxWaiting) return;
  }
  Waiting& w = waiting_[addr];
  if (w.until_ms <= now_ms) w.asks = 0;  // earlier requests are over
  w.until_ms = now_ms + answer_time_ms_;
  if (w.asks < kMaxAsksPerMachine) ++w.asks;
}

bool AskedMachines::take(uint32_t addr, uint64_t now_ms) {
  std::lock_guard lock(mu_);
  const auto it = waiting_.find(addr);
  if (it == waiting_.end()) return false;
  const bool in_time = now_ms < it->second.until_ms;
  // Two requests in time allow two answers. The last one, or a late one, erases the entry, so a
  // stored asks is at least 1 and cannot wrap.
  if (!in_time || --it->second.asks == 0) waiting_.erase(it);
  return in_time;
}

}  // namespace vr::server
