// Messages passed on unchanged between the console, the agents and the local
// agent of the server's machine (127.0.0.1:8100), the server time, an older
// agent's alert notice, and the agents' antivirus statistics. A machine's
// package deletion (15001) and report notice (31002) must name its own machine.
// What a machine's message tells the console goes through the console relay:
// the dispatcher never waits on the console for a machine.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/avstats/avstats.h"
#include "common/base/bytes.h"
#include "common/base/ipv4.h"
#include "common/base/log_throttle.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/strings/string_table.h"
#include "server/core/handlers.h"
#include "server/register/machine_register.h"
#include "server/core/server.h"

namespace vr::server {
namespace {

// Sent on after the sender's answer, from the server's link to its local
// agent: the dispatcher does not wait on that agent.
void to_local_agent(Server& s, const Message& m, bool with_data) {
  s.post_to_local_agent(m.id, with_data ? std::span<const uint8_t>(m.data) : std::span<const uint8_t>());
}

void on_update_avstats(Server& s, const Message& m, Reply& r) {
  const uint32_t id = s.machines().GetMachineIdByIp(m.sender);
  if (id == 0) {
    s.log("VRSERVER: antivirus statistics from " + format_ipv4(m.sender) +
          " refused: no single machine has that address");
    r.answer(proto::kStatusFailed);
    return;
  }
  const int rc = s.avstats().AvStatsHandleReport(id, m.data.data(), m.data.size());
  r.answer(rc == 1 ? proto::kStatusOk : proto::kStatusFailed);
  // The console rereads the statistics of all machines: one notice for any
  // number of changes while one waits.
  if (rc != 0) s.relay_machine_notice(0, proto::kMsgUpdateAvStats, {});
}

// A registered machine's notice that names a machine (31002) or a file of one
// (15001) is taken only when it names the sender's own machine: -1 and one
// line per sender a minute otherwise.
bool names_own_machine(Server& s, LogThrottle& refusals, const Message& m, Reply& r, uint32_t named) {
  const uint32_t own = s.registered_machine(m.sender);
  if (own != 0 && named == own) return true;
  uint32_t held = 0;
  if (refusals.allow(m.sender, &held)) {
    char ids[64];
    std::snprintf(ids, sizeof ids, "%08X, registered there: %08X", named, own);
    s.log("VRSERVER: message " + std::to_string(m.id) + " from " + format_ipv4(m.sender) +
          " refused: it names machine " + ids +
          (held > 0 ? " (" + std::to_string(held) + " more refused since the last line)" : std::string()));
  }
  r.answer(proto::kStatusFailed);
  return false;
}

}  // namespace

void install_relay_handlers(Server& s) {
  const auto console = Sender::kConsole;
  const auto machine = Sender::kRegistered;
  auto refusals = s.sender_log_throttle("notices naming another machine");
  s.set_handler(proto::kMsgRequestUpdateIni, console, [&s](const Message& m, Reply& r) {
    r.answer(proto::kStatusOk);
    to_local_agent(s, m, false);
  });
  for (uint32_t id : {proto::kMsgAutomaticUpdate, proto::kMsgLiveCheckUpdate}) {
    s.set_handler(id, console, [&s](const Message& m, Reply& r) {
      r.answer(proto::kStatusOk);
      to_local_agent(s, m, true);
    });
  }
  // An agent that took its task package asks the server's machine to delete
  // it: only its own package ("<task><machine>.xip" of its machine id).
  s.set_handler(proto::kMsgDeletePackageFile, machine, [&s, refusals](const Message& m, Reply& r) {
    uint32_t named = 0;
    const std::string path = path_field(m.data.data(), m.data.size(), proto::kMaxPathChars);
    if (!proto::machine_id_from_package_path(path, &named)) named = 0;
    if (!names_own_machine(s, *refusals, m, r, named)) return;
    // Within the machine's share of the local agent's queue: a machine that
    // floods it crowds out no other forward.
    r.answer(s.post_to_local_agent(m.id, m.data, m.sender) ? proto::kStatusOk : proto::kStatusFailed);
  });
  for (uint32_t id : {proto::kMsgLiveStatus, proto::kMsgLiveUpdateStatus}) {
    s.set_handler(id, machine, [&s](const Message& m, Reply& r) {
      r.answer(proto::kStatusOk);
      s.relay_machine_notice(s.registered_machine(m.sender), m.id, std::vector<uint8_t>(m.data.begin(), m.data.end()));
    });
  }
  s.set_handler(proto::kMsgServerTime, console, [&s](const Message&, Reply& r) {
    r.answer(proto::kStatusOk);
    const auto now = proto::encode_u32(static_cast<uint32_t>(s.clock().now()));
    (void)s.send_to_console(proto::kMsgServerTime, now);
  });
  // The box an older agent's alert shows the administrator: at most one per
  // machine and minute, however often it sends.
  auto old_agent_boxes = std::make_shared<LogThrottle>();
  s.set_handler(proto::kMsgAlertFromOldAgent, machine, [&s, old_agent_boxes](const Message& m, Reply& r) {
    r.answer(proto::kStatusOk);
    if (s.session().registered() == 0 || !old_agent_boxes->allow(m.sender)) return;
    // Text 126 of the string table names the sender where it says "%s".
    const char* table_text = program_string_table().find(126);
    std::string text = table_text ? table_text
                                  : "An alert from [%s] came from an agent version that is no longer "
                                    "supported and was ignored.";
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, format_ipv4(m.sender));
    s.relay_machine_notice(s.registered_machine(m.sender), proto::kMsgOldAgentAlertNotice,
                           proto::encode_text_notice(text));
  });
  s.set_handler(proto::kMsgUpdateAvStats, machine,
                [&s](const Message& m, Reply& r) { on_update_avstats(s, m, r); });
  s.set_handler(proto::kMsgAvsReportReady, machine, [&s, refusals](const Message& m, Reply& r) {
    // No status answer when taken: the agent does not wait for one. Only the
    // sender's own report is taken (the worker of 31001 fetches it from the
    // machine it asked).
    proto::MachinePath mp;
    if (!proto::decode_machine_path(m.data, 260, &mp)) return;
    if (!names_own_machine(s, *refusals, m, r, mp.machine_id)) return;
    s.set_avs_report(mp.machine_id, mp.path);
  });
}

}  // namespace vr::server
