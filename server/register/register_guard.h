// RegisterGuard: the bounds on what agents' reports may do to the register.
//
// Registration and status reports come from anyone, and a claimed machine id
// is no proof, so the register holds the line itself:
//   - New machines. An address holds at most `machines_per_address` machines
//     (an agent is reached at its own address, so a real network has one per
//     address; the few more leave room for a reinstalled or renamed machine),
//     and new machines from anywhere come at most at `new_machines_per_minute`
//     (a bucket that holds a minute's worth and fills again evenly; 0 means no
//     limit). A refused agent registers at its next report.
//   - Moves. A known machine reporting from another address moves there only
//     after its registered address was asked whether it is still there (the
//     RegisterGate asks; this class keeps the books): one check at a time per
//     machine and per sender, a sender's next check no sooner than
//     `sender_check_gap_ms` after its last, at most `max_checks` under way, and
//     a machine that moved stays put for `move_hold_ms`.
// Every decision costs a few hash look-ups, whatever the size of the register.
// The tables are bounded: entries whose time is over are dropped when a table
// has doubled since its last sweep, and a sender table that is still full
// refuses new senders. Thread-safe; the clock is passed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "common/base/clock.h"

namespace vr::server {

struct RegisterLimits {
  uint32_t machines_per_address = 4;
  uint32_t new_machines_per_minute = 600;  // 0: no limit
  uint64_t move_hold_ms = 5 * 60 * 1000;
  uint64_t sender_check_gap_ms = 5000;
  uint32_t max_checks = 32;
};

class RegisterGuard {
 public:
  enum class Verdict {
    kAllowed,
    kAddressFull,     // the address holds machines_per_address machines
    kRateExceeded,    // more new machines than new_machines_per_minute
    kMovedRecently,   // the machine moved less than move_hold_ms ago
    kMachineChecked,  // a check of the machine's address is under way
    kSenderChecked,   // the sender's own check is under way or just ended
    kChecksFull,      // max_checks are under way, or too many senders
  };
  // The reason a log line gives for a refusal ("" for kAllowed).
  static const char* reason(Verdict v);

  static constexpr size_t kMaxSenders = 1u << 16;

  // `clock` outlives the object.
  RegisterGuard(const Clock& clock, RegisterLimits limits);
  RegisterGuard(const RegisterGuard&) = delete;
  RegisterGuard& operator=(const RegisterGuard&) = delete;

  const RegisterLimits& limits() const { return limits_; }
  // The operator's setting, read at the server's start (0: no limit).
  void set_new_machines_per_minute(uint32_t per_minute);

  // A new machine at an address that holds `machines_at_address` machines:
  // kAllowed (and counted against the rate), kAddressFull or kRateExceeded.
  [[nodiscard]] Verdict admit_new(size_t machines_at_address);

  // The machine `machine_key` (machine_key() of register_gate.h) reporting
  // from `sender`, which holds `machines_at_sender` machines, is to move
  // there. kAllowed: a check begins (its books are open until end_move);
  // anything else refuses the move now.
  [[nodiscard]] Verdict begin_move(uint64_t machine_key, uint32_t sender, size_t machines_at_sender);
  // The check that begin_move allowed ended; `moved` when the machine moved.
  void end_move(uint64_t machine_key, uint32_t sender, bool moved);

  // Entries of the tables (tests).
  size_t held_machines() const;
  size_t known_senders() const;

 private:
  struct SenderState {
    bool checking = false;
    uint64_t last_check_ms = 0;  // when its last check began
  };
  void refill_locked(uint64_t now_ms);
  void sweep_locked(uint64_t now_ms);

  const Clock& clock_;
  RegisterLimits limits_;  // guarded by mu_ (the rate may change)

  mutable std::mutex mu_;
  // The bucket of new machines, in units of 1/60000 of a machine (each
  // millisecond gives back new_machines_per_minute units).
  uint64_t bucket_ = 0;
  uint64_t bucket_at_ms_ = 0;
  std::unordered_map<uint64_t, uint64_t> held_until_;  // machine -> end of its hold
  std::unordered_set<uint64_t> machines_checked_;
  std::unordered_map<uint32_t, SenderState> senders_;
  uint32_t checks_ = 0;
  size_t held_swept_at_ = 0;     // sizes after the last sweeps
  size_t senders_swept_at_ = 0;
};

}  // namespace vr::server
