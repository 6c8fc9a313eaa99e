// Machine and group messages: the agents' registration, status and stop notices
// (relayed to the console; registrations and reports go through the register's
// door, which bounds new machines and asks before a machine moves), the
// console's register commands, and the client and group lists (8060, 8070)
// sent as file replies.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/base/ipv4.h"
#include "common/base/log_throttle.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "server/core/handlers.h"
#include "server/register/machine_register.h"
#include "server/register/register_gate.h"
#include "server/register/register_saver.h"
#include "server/core/server.h"
#include "server/upgrade/client_upgrade.h"

namespace vr::server {
namespace {

// Changes are answered only after the save that holds them, so a peer never
// holds an answer for a change that a crash could still take away. False when
// the save failed (the peer is then told so).
bool save_machines(Server& s) {
  if (s.machines().SaveMachines() == 1) return true;
  s.log("VRSERVER: cannot save " + s.paths().machines_file);
  return false;
}

bool save_groups(Server& s) {
  if (s.machines().SaveGroups() == 1) return true;
  s.log("VRSERVER: cannot save " + s.paths().groups_file);
  return false;
}

// Names from agents are stored and shown by the records' one rule (valid UTF-8
// without control bytes, cut to their fields). True when something changed.
bool clean_names(proto::MachineRecord& m) {
  std::string name = proto::stored_machine_name(m.name), os = proto::stored_os_name(m.os_name);
  const bool changed = name != m.name || os != m.os_name;
  m.name = std::move(name);
  m.os_name = std::move(os);
  return changed;
}

// A stop notice (8050, 108050) sets one machine offline: the one registered
// at the sender's address, which the notice must name. A notice naming no
// machine (id 0) means the sender's own, whose id then goes into the record
// relayed to the console; an older agent's machine without an id is found by
// its name at the sender's address. False (answered -1, one line per sender a
// minute) for a notice of any other machine.
bool stop_notice_of_sender(Server& s, LogThrottle& refusals, const Message& m, Reply& r,
                           proto::MachineRecord& named) {
  const uint32_t own = s.registered_machine(m.sender);
  if (own != 0 && (named.machine_id == 0 || named.machine_id == own)) {
    named.machine_id = own;
    return true;
  }
  if (named.machine_id == 0) {
    const auto stored = s.machines().FindMachineByIdOrName(named);
    if (stored && stored->machine_id == 0 && stored->ipv4 == s.sender_address(m.sender)) return true;
  }
  uint32_t held = 0;
  if (refusals.allow(m.sender, &held)) {
    char ids[64];
    std::snprintf(ids, sizeof ids, "%08X, registered there: %08X", named.machine_id, own);
    s.log("VRSERVER: stop notice " + std::to_string(m.id) + " from " + format_ipv4(m.sender) +
          " refused: it names machine " + ids +
          (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
  }
  r.answer(proto::kStatusFailed);
  return false;
}

// The answer of a report that the register's door takes or refuses, given
// once the door decided (after a question to the machine's old address, from
// the worker that asked).
using SharedAnswer = std::shared_ptr<qcomm::DeferredAnswer>;
using Taken = std::function<void(RegisterGate::Outcome, const SharedAnswer&)>;

// Passes an agent's report through the register's door: a refused one is
// answered -1 and goes no further; `taken` gets what the door did and the
// answer to give.
void through_the_door(Server& s, const proto::MachineRecord& report, uint32_t sender, Reply& r, Taken taken) {
  SharedAnswer answer = std::make_shared<qcomm::DeferredAnswer>(r.defer());
  s.register_gate().Admit(report, sender, [answer, taken = std::move(taken)](RegisterGate::Outcome o) {
    if (o == RegisterGate::Outcome::kRefused) {
      answer->answer(proto::kStatusFailed);
      return;
    }
    taken(o, answer);
  });
}

// The console shows what the register now holds: online, at the sender's
// address. Forwarded with that address: the agent's own record carries none,
// and the console finds a client without a machine id by its name and address.
void relay_report(Server& s, proto::InformRecord inform, uint32_t sender) {
  inform.machine.countdown = proto::kOnlineCountdown;
  s.relay_to_console(inform.machine.machine_id, inform.machine.name, sender, proto::kMsgClientUp,
                     proto::encode_inform(inform));
}

// 8040 / 8050 from an older agent: the record becomes an inform record for the
// console (kind by the body's length).
void on_old_notice(Server& s, LogThrottle& refusals, const Message& m, Reply& r, bool up) {
  proto::InformRecord inform = proto::inform_from_old_notice(m.data, m.sender);
  (void)clean_names(inform.machine);
  const uint32_t sender = m.sender;
  if (up) {
    through_the_door(s, inform.machine, sender, r, [&s, inform, sender](RegisterGate::Outcome, const SharedAnswer& a) {
      a->answer(proto::kStatusOk);
      s.relay_to_console(inform.machine.machine_id, inform.machine.name, sender, proto::kMsgClientUp,
                         proto::encode_inform(inform));
    });
    return;
  }
  if (!stop_notice_of_sender(s, refusals, m, r, inform.machine)) return;
  (void)s.machines().SetMachineOffline(inform.machine);
  r.answer(proto::kStatusOk);
  s.relay_to_console(inform.machine.machine_id, inform.machine.name, sender, proto::kMsgClientDown,
                     proto::encode_inform(inform));
}

// 108041: added unless a machine with that id is known already, through the
// register's door; answered once a save holds it. The saves of a registration
// storm are shared (group commit), so the dispatcher never waits on the disk.
void on_registration(Server& s, const proto::InformRecord& inform, uint32_t sender, Reply& r) {
  auto answer_after_save = [&s](const SharedAnswer& answer) {
    s.register_saver().save_then([answer](bool saved) {
      answer->answer(saved ? proto::kStatusOk : proto::kStatusFailed);
    });
  };
  if (inform.machine.machine_id != 0 && s.machines().FindMachineById(inform.machine.machine_id)) {
    answer_after_save(std::make_shared<qcomm::DeferredAnswer>(r.defer()));
    return;
  }
  through_the_door(s, inform.machine, sender, r,
                   [&s, answer_after_save, inform, sender](RegisterGate::Outcome o, const SharedAnswer& a) {
                     s.log("VRSERVER: machine " + inform.machine.name + " (" + format_ipv4(sender) + ") registered");
                     if (o == RegisterGate::Outcome::kMoved) relay_report(s, inform, sender);
                     answer_after_save(a);
                   });
}

// 108040: a status report, through the register's door; relayed to the console
// once taken.
void on_status_report(Server& s, const proto::InformRecord& inform, uint32_t sender, Reply& r) {
  through_the_door(s, inform.machine, sender, r, [&s, inform, sender](RegisterGate::Outcome, const SharedAnswer& a) {
    // An agent of an old version is offered the upgrade (one at a time).
    (void)s.upgrade().OnStatusReport(inform.machine);
    a->answer(proto::kStatusOk);
    relay_report(s, inform, sender);
  });
}

// 108040 on the network thread: the report of a machine at its own address is
// taken, relayed and answered there; any other (a new machine, a move, a
// record that does not decode) is left to the dispatcher, nothing changed.
std::optional<int32_t> status_report_at_once(Server& s, const Message& m) {
  proto::InformRecord inform;
  if (!proto::decode_inform(m.data, &inform)) return std::nullopt;
  inform.machine.ipv4 = m.sender;
  (void)clean_names(inform.machine);
  if (!s.register_gate().AdmitAtOwnAddress(inform.machine)) return std::nullopt;
  (void)s.upgrade().OnStatusReport(inform.machine);
  relay_report(s, inform, m.sender);
  return proto::kStatusOk;
}

// 108040 / 108041 / 108050: an inform record from a current agent.
void on_inform(Server& s, LogThrottle& refusals, const Message& m, Reply& r) {
  proto::InformRecord inform;
  if (!proto::decode_inform(m.data, &inform)) {
    s.log("VRSERVER: notice " + std::to_string(m.id) + " from " + format_ipv4(m.sender) +
          " with " + std::to_string(m.data.size()) + " bytes refused");
    r.answer(proto::kStatusFailed);
    return;
  }
  inform.machine.ipv4 = m.sender;
  (void)clean_names(inform.machine);
  switch (m.id) {
    case proto::kMsgClientRegister:
      on_registration(s, inform, m.sender, r);
      return;
    case proto::kMsgClientUp:
      on_status_report(s, inform, m.sender, r);
      return;
    default:
      break;
  }
  if (!stop_notice_of_sender(s, refusals, m, r, inform.machine)) return;
  (void)s.machines().SetMachineOffline(inform.machine);
  r.answer(proto::kStatusOk);
  // Forwarded with the sender's address, as a report is.
  s.relay_to_console(inform.machine.machine_id, inform.machine.name, m.sender, m.id, proto::encode_inform(inform));
}

// 8060 / 8070: save the list, then send it as a file reply; the answer follows
// the reply's outcome.
void on_list_request(Server& s, const Message& m, Reply& r, bool machines) {
  const auto& p = s.paths();
  const bool saved = machines ? s.machines().SaveMachines() == 1 : s.machines().SaveGroups() == 1;
  const int32_t sent = saved ? send_file_reply(s, m.id, machines ? p.machines_file : p.groups_file)
                             : kFileReplyNotPacked;
  r.answer(file_reply_status(saved, sent));
}

// A command on a MachineRecord: the answer is the operation's result; the list
// is saved when `save` and the operation succeeded.
template <typename Op>
void machine_command(Server& s, const Message& m, Reply& r, bool save, Op op) {
  proto::MachineRecord rec;
  if (!proto::decode_machine(m.data, &rec)) {
    r.answer(proto::kStatusFailed);
    return;
  }
  const int rc = op(rec);
  r.answer(save && rc >= 0 && !save_machines(s) ? proto::kStatusFailed : rc);
}

template <typename Op>
void group_command(Server& s, const Message& m, Reply& r, Op op) {
  proto::GroupRecord rec;
  if (!proto::decode_group(m.data, &rec)) {
    r.answer(proto::kStatusFailed);
    return;
  }
  const int rc = op(rec);
  r.answer(rc >= 0 && !save_groups(s) ? proto::kStatusFailed : rc);
}

}  // namespace

int32_t file_reply_status(bool saved, int32_t reply_result) {
  return saved && reply_result == QCOMM_RELEASED_WAIT ? proto::kStatusOk : proto::kStatusFailed;
}

std::unique_ptr<RegisterGate> make_register_gate(Server& s) {
  // 8030 with the loopback word: every agent that takes this server's
  // messages answers it. Only nobody listening, no answer in the send's time
  // or a release without an answer (an agent of another server) show that
  // the machine left; anything else (busy, the server's own endpoint
  // stopping) keeps it where it is.
  auto ask = [&s](uint32_t addr) {
    const auto word = proto::encode_u32(kLoopback);
    const int32_t rc = QcommSendWait(s.endpoint(), addr, proto::kAgentPort, proto::kMsgLoopbackCheck,
                                     static_cast<uint32_t>(word.size()), word.data());
    return rc != QCOMM_UNREACHABLE && rc != QCOMM_TIMEOUT && rc != QCOMM_RELEASED_WAIT;
  };
  auto run = [&s](std::function<void()> work) {
    return s.workers().start("AddressCheckThread", [work = std::move(work)](std::stop_token) { work(); });
  };
  return std::make_unique<RegisterGate>(s.machines(), s.clock(), s.config().register_limits, std::move(ask),
                                        std::move(run), [&s](std::string_view t) { s.log(t); });
}

void install_register_handlers(Server& s) {
  auto& reg = s.machines();
  const auto agent = Sender::kAnyone;
  const auto console = Sender::kConsole;
  // Registration and status reports come from anyone, through the register's
  // door (its bounds on new machines and moves); a stop notice only from the
  // machine it names.
  auto refusals = s.sender_log_throttle("stop notices");
  s.set_handler(proto::kMsgClientUpOld, agent,
                [&s, refusals](const Message& m, Reply& r) { on_old_notice(s, *refusals, m, r, true); });
  s.set_handler(proto::kMsgClientDownOld, Sender::kHandler,
                [&s, refusals](const Message& m, Reply& r) { on_old_notice(s, *refusals, m, r, false); });
  for (uint32_t id : {proto::kMsgClientUp, proto::kMsgClientRegister, proto::kMsgClientDown}) {
    s.set_handler(id, id == proto::kMsgClientDown ? Sender::kHandler : agent,
                  [&s, refusals](const Message& m, Reply& r) { on_inform(s, *refusals, m, r); });
  }
  // The agents' status reports are most of an idle network's traffic.
  s.set_at_once(proto::kMsgClientUp, [&s](const Message& m) { return status_report_at_once(s, m); });
  s.set_handler(proto::kMsgGetClients, console, [&s](const Message& m, Reply& r) { on_list_request(s, m, r, true); });
  s.set_handler(proto::kMsgGetGroups, console, [&s](const Message& m, Reply& r) { on_list_request(s, m, r, false); });
  for (uint32_t id : {proto::kMsgGroupCmdUnused, proto::kMsgCmdUnused8090}) {
    s.set_handler(id, agent, [](const Message&, Reply& r) { r.answer(proto::kStatusOk); });
  }
  s.set_handler(proto::kMsgAddGroup, console, [&s, &reg](const Message& m, Reply& r) {
    group_command(s, m, r, [&](proto::GroupRecord& g) { return reg.CreateGroup(g); });
  });
  s.set_handler(proto::kMsgDeleteGroup, console, [&s, &reg](const Message& m, Reply& r) {
    group_command(s, m, r, [&](proto::GroupRecord& g) { return reg.DeleteGroup(g) == 1 ? 1 : -1; });
  });
  s.set_handler(proto::kMsgModifyGroup, console, [&s, &reg](const Message& m, Reply& r) {
    group_command(s, m, r, [&](proto::GroupRecord& g) { return reg.ModifyGroup(&g); });
  });
  s.set_handler(proto::kMsgUndeleteClients, console, [&s, &reg](const Message&, Reply& r) {
    const int rc = reg.ClearCompletelyDeleted();
    r.answer(rc == 1 && save_machines(s) ? 1 : -1);
  });
  s.set_handler(proto::kMsgMarkClientDeleted, console, [&s, &reg](const Message& m, Reply& r) {
    if (m.data.size() == 4) {
      const int rc = reg.SetMachineDeletedById(first_word(m.data), 1);
      r.answer(rc == 1 && save_machines(s) ? 1 : -1);
      return;
    }
    machine_command(s, m, r, true, [&](const proto::MachineRecord& rec) { return reg.MarkMachineDeleted(rec, 1) == 1 ? 1 : -1; });
  });
  s.set_handler(proto::kMsgRestoreClient, console, [&s, &reg](const Message& m, Reply& r) {
    machine_command(s, m, r, true, [&](const proto::MachineRecord& rec) { return reg.MarkMachineDeleted(rec, 0) == 1 ? 1 : -1; });
  });
  s.set_handler(proto::kMsgClientAddOffline, console, [&s, &reg](const Message& m, Reply& r) {
    machine_command(s, m, r, true, [&](const proto::MachineRecord& rec) {
      (void)reg.AddOrUpdateMachine(rec);
      if (reg.SetMachineOffline(rec) != 1) return -1;
      const auto stored = reg.FindMachineByIdOrName(rec);
      return stored ? static_cast<int>(stored->group_id) : -1;
    });
  });
  s.set_handler(proto::kMsgClientJoinGroup, console, [&s, &reg](const Message& m, Reply& r) {
    machine_command(s, m, r, true, [&](const proto::MachineRecord& rec) {
      return reg.SetMachineGroup(rec) == 1 ? 1 : -1;
    });
  });
  s.set_handler(proto::kMsgClientLeaveGroup, console, [&s, &reg](const Message& m, Reply& r) {
    machine_command(s, m, r, true, [&](const proto::MachineRecord& rec) {
      return reg.RemoveMachineFromGroup(rec) == 1 ? 1 : -1;
    });
  });
  s.set_handler(proto::kMsgRestoreDeletedClient, console, [&s, &reg](const Message& m, Reply& r) {
    machine_command(s, m, r, true, [&](const proto::MachineRecord& rec) { return reg.RestoreMachine(rec) == 1 ? 1 : -1; });
  });
  s.set_handler(proto::kMsgExportHasClients, console, [&reg](const Message&, Reply& r) {
    r.answer(reg.AnyMachineNotDeleted() ? 1 : 0);
  });
}

}  // namespace vr::server
