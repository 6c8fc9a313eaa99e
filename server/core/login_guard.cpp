// Lock-outs of addresses that send wrong passwords (see login_guard.h).
#include "server/core/login_guard.h"

#include <algorithm>

namespace vr::server {

// Turns runs of wrong passwords into growing lock-outs, one entry per sender address. A caller
// asks may_try before comparing a password, then hands the outcome to record. Expiry is lazy: no
// timer runs, and a stale entry goes when its sender is looked up or a full table needs room. The
// private helpers take no lock themselves, so their callers hold mu_.
LoginGuard::LoginGuard(const Clock& clock, LoginGuardSettings settings) : clock_(clock), settings_(settings) {}

bool LoginGuard::forgotten(const Entry& e, uint64_t now) const {
  // The first test keeps an entry through a lock-out longer than forget_ms.
  return now >= e.locked_until && now - e.last_failure_ms >= settings_.forget_ms;
}

LoginGuard::State LoginGuard::state_of(const Entry& e, uint64_t now) const {
  return State{e.failures, now < e.locked_until ? e.locked_until - now : 0};
}

LoginGuard::Entry* LoginGuard::find_locked(uint32_t sender, uint64_t now, bool make) {
  auto it = entries_.find(sender);
  if (it != entries_.end()) {
    if (!forgotten(it->second, now)) return &it->second;
    entries_.erase(it);
  }
  if (!make) {
    // A newcomer of a full table stands where the shared entry stands.
    return entries_.size() >= settings_.max_addresses && !forgotten(shared_, now) ? &shared_ : nullptr;
  }
  if (entries_.size() >= settings_.max_addresses) {
    std::erase_if(entries_, [&](const auto& kv) { return forgotten(kv.second, now); });
  }
  if (entries_.size() >= settings_.max_addresses) {
    if (forgotten(shared_, now)) shared_ = Entry{};
    return &shared_;
  }
  // Rehashing leaves pointers to unordered_map elements valid, but an erase does not, so the
  // result is used only under mu_.
  return &entries_.emplace(sender, Entry{}).first->second;
}

bool LoginGuard::may_try(uint32_t sender) {
  const uint64_t now = clock_.steady_ms();
  std::lock_guard lock(mu_);
  const Entry* e = find_locked(sender, now, false);
  return e == nullptr || now >= e->locked_until;
}

LoginGuard::State LoginGuard::record(uint32_t sender, bool right) {
  const uint64_t now = clock_.steady_ms();
  std::lock_guard lock(mu_);
  if (right) {
    // Without an entry of its own, the sender may stand on the shared one, whose reset frees all
    // newcomers using it.
    if (entries_.erase(sender) == 0) {
      if (const Entry* e = find_locked(sender, now, false); e == &shared_) shared_ = Entry{};
    }
    return State{};
  }
  Entry* e = find_locked(sender, now, true);
  // Stops at the maximum, since wrapping to 0 would drop below free_failures.
  if (e->failures != UINT32_MAX) ++e->failures;
  e->last_failure_ms = now;
  if (e->failures >= settings_.free_failures) {
    // With the defaults the 5th failure locks for 1000 ms, the 6th for 2000, the 13th for 256000
    // and the 14th for 300000, the cap.
    e->lock_ms = e->lock_ms == 0 ? settings_.first_lock_ms : std::min(e->lock_ms * 2, settings_.max_lock_ms);
    e->locked_until = now + e->lock_ms;
  }
  return state_of(*e, now);
}

std::optional<LoginGuard::State> LoginGuard::state(uint32_t sender) const {
  const uint64_t now = clock_.steady_ms();
  std::lock_guard lock(mu_);
  auto it = entries_.find(sender);
  if (it != entries_.end()) {
    // Being const, this reports a stale entry as absent and leaves its removal to find_locked.
    if (forgotten(it->second, now)) return std::nullopt;
    return state_of(it->second, now);
  }
  if (entries_.size() >= settings_.max_addresses && !forgotten(shared_, now)) return state_of(shared_, now);
  return std::nullopt;
}

size_t LoginGuard::addresses() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace vr::server
