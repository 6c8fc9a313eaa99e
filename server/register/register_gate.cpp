// The register's door for agents' reports (see register_gate.h).
#include "server/register/register_gate.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "common/base/ipv4.h"
#include "common/base/peer_text.h"
#include "server/register/machine_index.h"
#include "server/register/machine_register.h"

namespace vr::server {
namespace {

using Verdict = RegisterGuard::Verdict;

// "%08X \"name\"": the machine as the log names it.
std::string machine_text(const proto::MachineRecord& m) {
  char id[16];
  // Eight hex digits and the terminator need 9 of the 16 bytes. Id 0x1A2B prints as 00001A2B; a
  // machine without an id prints as 00000000, so only the name tells it apart.
  std::snprintf(id, sizeof id, "%08X", m.machine_id);
  return std::string(id) + " \"" + printable_text(m.name) + "\"";
}

}  // namespace

uint64_t machine_key(const proto::MachineRecord& m) {
  if (m.machine_id != 0) return m.machine_id;
  // Bit 32 keeps a name's key apart from any id: low hash bits 0x1234 give 0x100001234, while id
  // 0x1234 stays 0x1234. Two names whose low hash bits agree share one key, and so one hold and
  // one check in the guard.
  return (uint64_t{1} << 32) | (std::hash<std::string>{}(machine_name_key(m.name)) & 0xFFFFFFFFu);
}

RegisterGate::RegisterGate(MachineRegister& reg, const Clock& clock, RegisterLimits limits, Ask ask, Run run, Log log)
    : reg_(reg),
      guard_(clock, limits),
      ask_(std::move(ask)),
      run_(std::move(run)),
      log_(std::move(log)),
      new_refusals_(clock, LogThrottle::kDefaultIntervalMs, LogThrottle::kDefaultMaxKeys,
                    held_back_writer("refused new machines")),
      move_refusals_(clock, LogThrottle::kDefaultIntervalMs, LogThrottle::kDefaultMaxKeys,
                     held_back_writer("refused moves")),
      moves_(clock, LogThrottle::kDefaultIntervalMs, LogThrottle::kDefaultMaxKeys, held_back_writer("moves")) {}

// The writer keeps the bare pointer `what`, so callers must pass text that outlives the gate, as
// the constructor's literals do. It also keeps `this`, which stays right because a gate cannot be
// copied.
LogThrottle::HeldBackWriter RegisterGate::held_back_writer(const char* what) {
  return [this, what](uint64_t key, uint32_t count) {
    const std::string from =
        key == LogThrottle::kOverflowKey ? "other senders" : format_ipv4(static_cast<uint32_t>(key));
    log_("VRSERVER: " + std::to_string(count) + " more " + what + " from " + from + " held back since the last line");
  };
}

void RegisterGate::flush_held_back(bool all) {
  for (LogThrottle* t : {&new_refusals_, &move_refusals_, &moves_}) t->flush_held_back(all);
}

uint64_t RegisterGate::held_back_due_in() const {
  uint64_t due = LogThrottle::kNothingHeldBack;
  for (const LogThrottle* t : {&new_refusals_, &move_refusals_, &moves_}) due = std::min(due, t->held_back_due_in());
  return due;
}

void RegisterGate::log_refusal(LogThrottle& throttle, uint32_t sender, const std::string& line) {
  uint32_t held = 0;
  // A line that is not allowed is dropped here and left to the throttle's count; the next allowed
  // line of this sender carries that count through `held`.
  if (!throttle.allow(sender, &held)) return;
  log_(line + (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
}

void RegisterGate::Admit(const proto::MachineRecord& report, uint32_t sender, Done done) {
  const MachineRegister::ReportPlace place = reg_.PlaceReport(report);
  if (place.kind == MachineRegister::ReportPlace::kSame) {
    (void)reg_.AddOrUpdateMachine(report);
    done(Outcome::kTaken);
    return;
  }
  if (place.kind == MachineRegister::ReportPlace::kNew) {
    // admit_new also takes one machine out of the minute's allowance, so it is asked once per
    // report, and only after the report proved to be new.
    const Verdict v = guard_.admit_new(place.at_address);
    if (v != Verdict::kAllowed) {
      log_refusal(new_refusals_, sender,
                  "VRSERVER: new machine " + machine_text(report) + " from " + format_ipv4(sender) +
                      " refused: " + RegisterGuard::reason(v));
      done(Outcome::kRefused);
      return;
    }
    (void)reg_.AddOrUpdateMachine(report);
    done(Outcome::kTaken);
    return;
  }
  const proto::MachineRecord stored = place.stored;
  const uint64_t key = machine_key(stored);
  // After kAllowed the machine, the sender and one check slot stay taken until end_move. The paths
  // below must reach it, through finish_move or the failed start; otherwise later moves of this
  // machine and from this sender would be refused.
  const Verdict v = guard_.begin_move(key, sender, place.at_address);
  if (v != Verdict::kAllowed) {
    log_refusal(move_refusals_, sender,
                "VRSERVER: move of machine " + machine_text(stored) + " from " + format_ipv4(stored.ipv4) + " to " +
                    format_ipv4(report.ipv4) + " refused: " + RegisterGuard::reason(v));
    done(Outcome::kRefused);
    return;
  }
  if (stored.ipv4 == 0) {
    // Nowhere to ask: the machine takes its first address.
    finish_move(report, stored, sender, false, done);
    return;
  }
  // The callback is shared because either the started work or the failed start below needs it;
  // moving it into the lambda alone would leave nothing to call when run_ returns false. The
  // lambda copies `report`, since the reference may end before the work runs.
  auto shared_done = std::make_shared<Done>(std::move(done));
  const bool started = run_([this, report, stored, sender, shared_done] {
    finish_move(report, stored, sender, ask_(stored.ipv4), *shared_done);
  });
  if (!started) {
    // No hold is set, as nothing moved, but the sender still waits out sender_check_gap_ms counted
    // from begin_move.
    guard_.end_move(key, sender, false);
    log_refusal(move_refusals_, sender,
                "VRSERVER: move of machine " + machine_text(stored) + " from " + format_ipv4(stored.ipv4) + " to " +
                    format_ipv4(report.ipv4) + " refused: its registered address cannot be asked now");
    (*shared_done)(Outcome::kRefused);
  }
}

bool RegisterGate::AdmitAtOwnAddress(const proto::MachineRecord& report) {
  // An update made only while the machine is still registered where the
  // report comes from.
  return report.ipv4 != 0 && reg_.MoveMachine(report, report.ipv4) == 1;
}

void RegisterGate::finish_move(const proto::MachineRecord& report, const proto::MachineRecord& stored, uint32_t sender,
                               bool answered, const Done& done) {
  // An answer at the old address is the machine's unless another machine has
  // registered there since: addresses of senders cannot be made up, so a
  // machine that registered from there is there, and the one asked about left.
  const bool still_there = answered && reg_.MachinesAt(stored.ipv4) <= 1;
  // MachinesAt counts the asked machine too: with 1 an answer is taken as its own, with 2 the move
  // goes on in spite of the answer. The old address is passed as a condition, so a machine that
  // another report moved during the question is not moved again.
  const bool moved = !still_there && reg_.MoveMachine(report, stored.ipv4) == 1;
  // The key comes from `stored`, as in Admit, so it matches the check begin_move opened whatever
  // the report carries. The books close before `done` runs, so a callback that admits again does
  // not meet this check.
  guard_.end_move(machine_key(stored), sender, moved);
  const std::string move = "machine " + machine_text(stored) + " from " + format_ipv4(stored.ipv4) + " to " +
                           format_ipv4(report.ipv4);
  if (moved) {
    uint32_t held = 0;
    if (moves_.allow(sender, &held)) {
      log_("VRSERVER: " + move + ": moved, nothing answers at its registered address" +
           (held > 0 ? " (" + std::to_string(held) + " more moves since the last line)" : std::string()));
    }
    done(Outcome::kMoved);
    return;
  }
  log_refusal(move_refusals_, sender,
              "VRSERVER: move of " + move + " refused: " +
                  (still_there ? "it answers at its registered address" : "it moved while it was asked"));
  done(Outcome::kRefused);
}

}  // namespace vr::server
