// ClientsLink: what the Clients and Groups pages ask of the server. Every call
// waits on the network, so it runs on a page's worker, never on the GUI thread;
// the page hands its result back to the GUI thread.
//
// The orders go through ServerRequests; their result is the server's answer
// code (negative qcomm codes when it did not answer).
#pragma once

#include <cstdint>
#include <ctime>
#include <stop_token>
#include <vector>

#include "common/proto/machine_records.h"
#include "console/shell/pages/client_rows.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

class ClientsLink {
 public:
  // How long LoadClientsAvStats waits for the server's 25003.
  static constexpr uint32_t kAvStatsWaitMs = 5000;

  ClientsLink(ConsoleContext& ctx, ConsoleUi& ui, std::stop_token stop = {});

  // 8120 with the machine id; when that is not 1, 8120 with the whole record.
  // 1 when either was answered 1.
  int32_t DeleteClient(const proto::MachineRecord& client);
  int32_t AddClientToGroup(const proto::MachineRecord& client, uint32_t group_id);  // 8135
  int32_t RemoveClientFromGroup(const proto::MachineRecord& client);                // 8136
  int32_t NewGroup(const proto::GroupRecord& group);                                // 8081
  int32_t DeleteGroup(const proto::GroupRecord& group);                             // 8082
  int32_t ModifyGroup(const proto::GroupRecord& group);                             // 8137

  // 25002, the wait for 25003 (at most kAvStatsWaitMs), the fetch of the packed
  // statistics into the temp folder, their unpacking and ReadClientsAvStatsFile
  // over `clients` keeping entries of `age`. False at any failure (`out` then
  // empty). One load at a time per console: a second waits for the first.
  [[nodiscard]] bool LoadClientsAvStats(const std::vector<proto::MachineRecord>& clients, std::time_t now,
                                        std::vector<ClientAvStatsEntry>* out, AvStatsAge age = AvStatsAge::kFresh);

 private:
  ConsoleContext& ctx_;
  std::stop_token stop_;
  ServerRequests requests_;
};

}  // namespace vr::console
