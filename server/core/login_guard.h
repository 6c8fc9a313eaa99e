// LoginGuard: how the server meets password guessing on the console login
// (8100) and the password change (8103).
//
// Each address that sends wrong passwords has a count of them in a row. After
// `free_failures` of them the address is locked out for `first_lock_ms`; the
// first wrong password after a lock-out ends locks it again for twice as long,
// up to `max_lock_ms`. While an address is locked out its passwords are not
// compared: the caller answers "wrong password" at once, whatever was sent, so
// guessing gains nothing, the answer tells nothing, and nobody waits (the
// dispatcher least of all). A right password clears the address's count;
// other addresses are never touched. An address that sent no wrong password
// for `forget_ms` (and is not locked out) is forgotten.
//
// The table is bounded: when `max_addresses` addresses are held, forgotten ones
// make room; failing that, newcomers share one entry, so a stranger with more
// addresses than the table holds guesses no faster than one address.
//
// Thread-safe. The clock is passed in (tests drive it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "common/base/clock.h"

namespace vr::server {

struct LoginGuardSettings {
  uint32_t free_failures = 5;      // wrong passwords in a row before the first lock-out
  uint64_t first_lock_ms = 1000;   // the first lock-out; each next one doubles
  uint64_t max_lock_ms = 300000;   // the longest lock-out
  uint64_t forget_ms = 900000;     // an address quiet this long starts again from 0
  size_t max_addresses = 4096;     // addresses held apart
};

class LoginGuard {
 public:
  // Where an address stands.
  struct State {
    uint32_t failures = 0;   // wrong passwords in a row
    uint64_t locked_ms = 0;  // what is left of its lock-out, 0 when none
  };

  // `clock` outlives the object.
  LoginGuard(const Clock& clock, LoginGuardSettings settings);
  LoginGuard(const LoginGuard&) = delete;
  LoginGuard& operator=(const LoginGuard&) = delete;

  // Whether a password from `sender` is compared now (false while it is
  // locked out).
  [[nodiscard]] bool may_try(uint32_t sender);
  // The outcome of a password from `sender` that was compared: a right one
  // clears its count, a wrong one adds to it and may lock it out. Where it
  // stands afterwards.
  State record(uint32_t sender, bool right);
  // Where `sender` stands; nothing when the guard holds nothing about it.
  std::optional<State> state(uint32_t sender) const;

  // The addresses held apart (tests).
  size_t addresses() const;

 private:
  struct Entry {
    uint32_t failures = 0;
    uint64_t last_failure_ms = 0;
    uint64_t lock_ms = 0;       // length of the last lock-out, 0 before the first
    uint64_t locked_until = 0;  // steady ms
  };
  // The entry of `sender`, made when `make` (null when none, or none could be
  // made); the shared entry when the table is full.
  Entry* find_locked(uint32_t sender, uint64_t now, bool make);
  bool forgotten(const Entry& e, uint64_t now) const;
  State state_of(const Entry& e, uint64_t now) const;

  const Clock& clock_;
  const LoginGuardSettings settings_;
  mutable std::mutex mu_;
  std::unordered_map<uint32_t, Entry> entries_;  // guarded by mu_
  Entry shared_;                                 // guarded by mu_: the newcomers of a full table
};

}  // namespace vr::server
