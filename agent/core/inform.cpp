// Registration, status reports and the antivirus status sent to the server.
//
// InformServer runs one call at a time (the start, the periodic report thread and
// the stop may overlap): a registration and the write of its id finish before the
// next report reads the id, so the agent never registers twice.
#include <algorithm>
#include <cstdio>

#include "agent/core/agent.h"
#include "agent/core/product_state.h"
#include "common/base/bytes.h"
#include "common/ini/ini_tree.h"
#include "common/proto/messages.h"

namespace vr::agent {

int Agent::InformServer(uint32_t message_id) {
  std::lock_guard lock(inform_mu_);
  log_.log_stamped("VRAGENT: inform server started.\n");
  if (server_addr_.load() == 0 || endpoint_ == nullptr) {
    log_.log_stamped("VRAGENT: inform server error\n");
    return -1;
  }
  if (report_counter_ == 0 || report_counter_ == kAvStatsEveryReports) {
    log_.log_stamped("VRAGENT: updating avstats\n");
    if (RefreshAvStatsIni(config_.env.machine_root, ini_) != 1) {
      log_.log_stamped("VRAGENT: cannot write the antivirus status");
    }
    (void)SendAvStatus();
    report_counter_ = 0;
  }
  ++report_counter_;

  struct Stored {
    bool has_id = false;
    uint32_t id = 0;
  };
  const auto stored = ini_.read<Stored>([](const IniTreeDb& t) {
    Stored s;
    std::string text;
    unsigned id = 0;
    if (t.GetValue("LocalData", "ID", text) == 1 && std::sscanf(text.c_str(), "%x", &id) == 1) {
      s.has_id = true;
      s.id = id;
    }
    return s;
  });
  if (!stored) {
    log_.log_stamped("VRAGENT: inform server error\n");
    return -1;
  }
  if (reresolve_) (void)ResolveServerAddress();
  const uint32_t server = server_addr_.load();

  proto::InformRecord inform;
  inform.machine = machine_record();
  if (message_id == proto::kMsgClientUp && !stored->has_id) {
    const MadeMachineId made = MakeUniqueMachineId(id_sources_);
    inform.kind = kInformKindRegister;
    inform.machine.machine_id = made.id;
    log_.log_stamped("VRAGENT: register MSG (%d) to server [%08X] of my id [%08x]...\n",
                     static_cast<int>(proto::kMsgClientRegister), server, made.id);
    const auto bytes = proto::encode_inform(inform);
    const int32_t rc = send_to_server(proto::kMsgClientRegister, bytes, false);
    reresolve_ = rc != QCOMM_RELEASED_WAIT;
    log_.log_stamped("VRAGENT: register rez = %d", rc);
    if (rc >= 0) {
      const int saved = ini_.update([&](IniTreeDb& t) {
        return t.SetValue("LocalData", "ID", made.id, "%08X") == 1;
      });
      if (saved != 1) log_.log_stamped("VRAGENT: cannot store the machine id %08X", made.id);
      std::lock_guard rec_lock(record_mu_);
      record_.machine_id = made.id;
    }
    return 1;
  }
  inform.kind = kInformKindStatus;
  inform.machine.machine_id = stored->id;
  {
    std::lock_guard rec_lock(record_mu_);
    record_.machine_id = stored->id;
  }
  log_.log_stamped("VRAGENT: inform server [%08X] of my status...\n", server);
  log_.log_stamped("VRAGENT: client up2 ver:%08x, %d", inform.machine.agent_version,
                   static_cast<int>(inform.machine.agent_version));
  const auto bytes = proto::encode_inform(inform);
  const int32_t rc = send_to_server(message_id, bytes, false);
  log_.log_stamped("VRAGENT: result from send is :%d", rc);
  if (rc >= -1) log_.log_stamped("VRAGENT : inform server ok in qcomm_send_message\n");
  return 1;
}

int Agent::SendAvStatus() {
  AvStatsRecord rec;
  if (LoadAvStatsFromIni(ini_, rec) != 1) AvStatsRecordReset(rec);
  const auto flat = AvStatsRecordSerialize(rec);
  const int32_t rc = send_to_server(proto::kMsgUpdateAvStats, flat, false);
  log_.log_stamped("VRAGENT: antivirus status sent: %d", rc);
  std::lock_guard lock(avstats_mu_);
  last_avstats_ = rec;
  return 0;
}

int Agent::SendAvStatusNow() {
  AvStatsRecord rec;
  bool have = false;
  {
    std::lock_guard lock(avstats_mu_);
    if (last_avstats_) {
      rec = *last_avstats_;
      have = true;
    }
  }
  if (!have && LoadAvStatsFromIni(ini_, rec) != 1) AvStatsRecordReset(rec);
  const auto flat = AvStatsRecordSerialize(rec);
  (void)send_to_server(proto::kMsgUpdateAvStats, flat, false);
  return SaveAvStatsToIni(ini_, rec) == 1 ? 0 : 2;
}

void Agent::StatusReportThread(std::stop_token st) {
  for (;;) {
    // The connection of the last report stays open for the next one (a few
    // seconds longer than the interval), so a report costs the server no new
    // connection; the library keeps it at most 50 s.
    const int32_t interval = std::max<int32_t>(1, inform_interval_.load());
    (void)QcommSetTimeout(endpoint_, 2, static_cast<uint32_t>(std::min<int64_t>(int64_t{interval} + 5, 50) * 1000));
    if (!pause(st, std::chrono::seconds(interval))) break;
    (void)InformServer(proto::kMsgClientUp);
  }
}

}  // namespace vr::agent
