// The books of new machines and moves (see register_guard.h).
#include "server/register/register_guard.h"

#include <algorithm>
#include <iterator>

namespace vr::server {
namespace {

constexpr uint64_t kMinuteMs = 60000;
// A table is swept once it has doubled since its last sweep, and not below
// this size, so a sweep costs on average a constant per entry added.
constexpr size_t kSweepFloor = 1024;

}  // namespace

const char* RegisterGuard::reason(Verdict v) {
  switch (v) {
    case Verdict::kAllowed:
      return "";
    case Verdict::kAddressFull:
      return "its address holds the most machines an address may hold";
    case Verdict::kRateExceeded:
      return "more new machines than the register takes in a minute";
    case Verdict::kMovedRecently:
      return "it moved a short while ago";
    case Verdict::kMachineChecked:
      return "its registered address is being asked";
    case Verdict::kSenderChecked:
      return "the sender's last move was asked about a moment ago";
    case Verdict::kChecksFull:
      return "too many moves are being asked about";
  }
  return "";
}

// The bucket starts full: at 600 a minute it holds 36,000,000 units, so 600 new machines may come
// at once, and after that one per 100 ms.
RegisterGuard::RegisterGuard(const Clock& clock, RegisterLimits limits) : clock_(clock), limits_(limits) {
  bucket_ = uint64_t{limits_.new_machines_per_minute} * kMinuteMs;
  bucket_at_ms_ = clock_.steady_ms();
}

// Starts the new rate with a full bucket, whatever was spent before. With 0 the bucket is empty,
// but admit_new returns before it looks there.
void RegisterGuard::set_new_machines_per_minute(uint32_t per_minute) {
  std::lock_guard lock(mu_);
  limits_.new_machines_per_minute = per_minute;
  bucket_ = uint64_t{per_minute} * kMinuteMs;
  bucket_at_ms_ = clock_.steady_ms();
}

// At 600 a minute, a gap of 250 ms gains 150,000 units, enough for two and a half machines.
// Capping the gap at a minute also keeps the product within 64 bits for any 32-bit rate.
void RegisterGuard::refill_locked(uint64_t now_ms) {
  const uint64_t full = uint64_t{limits_.new_machines_per_minute} * kMinuteMs;
  const uint64_t elapsed = now_ms > bucket_at_ms_ ? now_ms - bucket_at_ms_ : 0;
  bucket_at_ms_ = now_ms;
  // A minute fills the bucket whole; longer gaps add nothing more.
  const uint64_t gained = std::min(elapsed, kMinuteMs) * limits_.new_machines_per_minute;
  bucket_ = std::min(full, bucket_ + gained);
}

RegisterGuard::Verdict RegisterGuard::admit_new(size_t machines_at_address) {
  std::lock_guard lock(mu_);
  // The address is tested first, so a report refused for it spends nothing of the rate.
  if (machines_at_address >= limits_.machines_per_address) return Verdict::kAddressFull;
  if (limits_.new_machines_per_minute == 0) return Verdict::kAllowed;
  refill_locked(clock_.steady_ms());
  if (bucket_ < kMinuteMs) return Verdict::kRateExceeded;
  bucket_ -= kMinuteMs;
  return Verdict::kAllowed;
}

void RegisterGuard::sweep_locked(uint64_t now_ms) {
  // After a sweep that leaves 3000 entries the next comes at 6000; after one that leaves 100, at
  // 1024.
  if (held_until_.size() >= std::max(kSweepFloor, 2 * held_swept_at_)) {
    std::erase_if(held_until_, [&](const auto& kv) { return kv.second <= now_ms; });
    held_swept_at_ = held_until_.size();
  }
  if (senders_.size() >= std::max(kSweepFloor, 2 * senders_swept_at_)) {
    // A sender with no open check whose gap is over meets the same tests as an unknown one, so its
    // entry can go. An entry with an open check must stay, because end_move clears its flag there.
    std::erase_if(senders_, [&](const auto& kv) {
      return !kv.second.checking && now_ms - kv.second.last_check_ms >= limits_.sender_check_gap_ms;
    });
    senders_swept_at_ = senders_.size();
  }
}

RegisterGuard::Verdict RegisterGuard::begin_move(uint64_t machine_key, uint32_t sender, size_t machines_at_sender) {
  std::lock_guard lock(mu_);
  const uint64_t now = clock_.steady_ms();
  sweep_locked(now);
  if (auto it = held_until_.find(machine_key); it != held_until_.end()) {
    if (now < it->second) return Verdict::kMovedRecently;
    held_until_.erase(it);
  }
  if (machines_checked_.count(machine_key) != 0) return Verdict::kMachineChecked;
  auto s = senders_.find(sender);
  // The gap runs from the start of the last check. With 5000 ms, a check begun at 10000 that took
  // 2 seconds lets the next begin at 15000; one that took 8 seconds, at 18000.
  if (s != senders_.end() &&
      (s->second.checking || now - s->second.last_check_ms < limits_.sender_check_gap_ms)) {
    return Verdict::kSenderChecked;
  }
  if (machines_at_sender >= limits_.machines_per_address) return Verdict::kAddressFull;
  if (checks_ >= limits_.max_checks) return Verdict::kChecksFull;
  // A sender gets an entry only after the tests above passed, so refused reports do not fill the
  // table.
  if (s == senders_.end()) {
    if (senders_.size() >= kMaxSenders) return Verdict::kChecksFull;
    s = senders_.emplace(sender, SenderState{}).first;
  }
  s->second.checking = true;
  s->second.last_check_ms = now;
  machines_checked_.insert(machine_key);
  ++checks_;
  return Verdict::kAllowed;
}

void RegisterGuard::end_move(uint64_t machine_key, uint32_t sender, bool moved) {
  std::lock_guard lock(mu_);
  // A second call for the same check finds no key and changes nothing, so checks_ is not lowered
  // twice.
  if (machines_checked_.erase(machine_key) == 0) return;  // no check of it was under way
  if (checks_ > 0) --checks_;
  if (auto s = senders_.find(sender); s != senders_.end()) s->second.checking = false;
  if (moved) held_until_[machine_key] = clock_.steady_ms() + limits_.move_hold_ms;
}

size_t RegisterGuard::held_machines() const {
  std::lock_guard lock(mu_);
  return held_until_.size();
}

size_t RegisterGuard::known_senders() const {
  std::lock_guard lock(mu_);
  return senders_.size();
}

}  // namespace vr::server
