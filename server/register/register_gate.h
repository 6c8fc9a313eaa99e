// RegisterGate: the one door through which an agent's report may add a machine
// to the register or move one to another address.
//
// A report lands where AddOrUpdateMachine puts it (MachineRegister::PlaceReport):
//   - at its own machine's address: taken at once;
//   - a new machine: taken within the RegisterGuard's bounds (machines per
//     address, new machines per minute), else refused;
//   - a known machine registered elsewhere: a move. The machine's registered
//     address is asked whether the machine is still there (`ask`: message
//     8030 to its agent, sent off the caller's thread by `run`); when an agent
//     answers there and no other machine has registered at that address since,
//     the machine is still there and the move is refused; when nobody answers
//     there, the machine left, and it moves, unless it moved meanwhile by
//     another report. A machine without
//     an address moves without a question. The guard bounds the questions and
//     holds a moved machine in place for a while.
// Every move and every refusal gets a log line, at most one per sender and
// minute for each of: new machines refused, moves refused, moves made; the
// count of the lines held back follows with the next line, or from
// flush_held_back once the minute has passed.
//
// `done` gets the outcome exactly once: on the caller's thread for everything
// decided at once, on the `run` thread after a question. The register is
// changed (AddOrUpdateMachine or MoveMachine) before `done` runs. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/base/clock.h"
#include "common/base/log_throttle.h"
#include "common/proto/machine_records.h"
#include "server/register/register_guard.h"

namespace vr::server {

class MachineRegister;

// The key of a machine in the guard's books: its id, or for a machine without
// one its name (case ignored) above the 32 bits of ids.
uint64_t machine_key(const proto::MachineRecord& m);

class RegisterGate {
 public:
  enum class Outcome {
    kTaken,    // added, or updated at the machine's own address
    kMoved,    // the machine moved to the report's address
    kRefused,  // nothing changed
  };
  using Done = std::function<void(Outcome)>;
  // Asks at `addr` whether the machine is still there: false only when the
  // answer shows it left (nobody answers there as an agent of this server).
  using Ask = std::function<bool(uint32_t addr)>;
  // Runs `work` off the caller's thread; false when it cannot be started.
  using Run = std::function<bool(std::function<void()> work)>;
  using Log = std::function<void(std::string_view)>;

  // `reg` and `clock` outlive the object.
  RegisterGate(MachineRegister& reg, const Clock& clock, RegisterLimits limits, Ask ask, Run run, Log log);
  RegisterGate(const RegisterGate&) = delete;
  RegisterGate& operator=(const RegisterGate&) = delete;

  RegisterGuard& guard() { return guard_; }

  // An agent's report `report` (its ipv4 the address it came from, as it is
  // stored) from `sender` (the address told apart in the guard and the log).
  void Admit(const proto::MachineRecord& report, uint32_t sender, Done done);
  // Takes a report of a machine registered at the report's own address, as
  // Admit does (kTaken), in one step under the register's lock; false, with
  // nothing changed, for any other report (new, or a move), which goes
  // through Admit.
  bool AdmitAtOwnAddress(const proto::MachineRecord& report);

  // Logs the counts of held-back lines whose minute has passed (every count
  // with `all`), when no next line of their sender carried them.
  void flush_held_back(bool all);
  // Until the first of its held-back counts is due (LogThrottle::held_back_due_in).
  uint64_t held_back_due_in() const;

 private:
  void finish_move(const proto::MachineRecord& report, const proto::MachineRecord& stored, uint32_t sender,
                   bool answered, const Done& done);
  void log_refusal(LogThrottle& throttle, uint32_t sender, const std::string& line);
  // The throttle of lines about `what` (held-back lines name it).
  LogThrottle::HeldBackWriter held_back_writer(const char* what);

  MachineRegister& reg_;
  RegisterGuard guard_;
  const Ask ask_;
  const Run run_;
  const Log log_;
  LogThrottle new_refusals_;
  LogThrottle move_refusals_;
  LogThrottle moves_;
};

}  // namespace vr::server
