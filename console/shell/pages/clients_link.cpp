// The pages' server calls (see clients_link.h).
#include "console/shell/pages/clients_link.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "common/base/bytes.h"
#include "common/packed/packed_file.h"
#include "common/port/sync.h"
#include "common/proto/messages.h"
#include "common/qft/qft.h"
#include "console/shell/core/server_requests.h"
#include "qcomm/qcomm.h"

namespace vr::console {

namespace {

constexpr uint32_t kWaitSliceMs = 100;
// The local name of the fetched statistics; cut at its last '.' it names the
// unpacked file.
constexpr const char* kPackedAvStats = "avstats.dat.zip";

}  // namespace

ClientsLink::ClientsLink(ConsoleContext& ctx, ConsoleUi& ui, std::stop_token stop)
    : ctx_(ctx), ui_(ui), stop_(std::move(stop)) {}

bool ClientsLink::stopping() const { return stop_.stop_requested() || !ctx_.IsConsoleRunning(); }

int32_t ClientsLink::Send(uint32_t msg_id, std::span<const uint8_t> payload) {
  return QcommSend(ctx_.endpoint.load(), ctx_.server_ipv4.load(), proto::kServerPort, msg_id,
                   static_cast<uint32_t>(payload.size()), payload.empty() ? nullptr : payload.data());
}

int32_t ClientsLink::DeleteClient(const proto::MachineRecord& client) {
  ByteWriter id;
  id.u32(client.machine_id);
  if (Send(proto::kMsgMarkClientDeleted, id.data()) == 1) return 1;
  return Send(proto::kMsgMarkClientDeleted, proto::encode_machine(client));
}

int32_t ClientsLink::AddClientToGroup(const proto::MachineRecord& client, uint32_t group_id) {
  proto::MachineRecord record = client;
  record.group_id = group_id;
  return Send(proto::kMsgClientJoinGroup, proto::encode_machine(record));
}

int32_t ClientsLink::RemoveClientFromGroup(const proto::MachineRecord& client) {
  return Send(proto::kMsgClientLeaveGroup, proto::encode_machine(client));
}

int32_t ClientsLink::NewGroup(const proto::GroupRecord& group) {
  return Send(proto::kMsgAddGroup, proto::encode_group(group));
}

int32_t ClientsLink::DeleteGroup(const proto::GroupRecord& group) {
  return Send(proto::kMsgDeleteGroup, proto::encode_group(group));
}

int32_t ClientsLink::ModifyGroup(const proto::GroupRecord& group) {
  return Send(proto::kMsgModifyGroup, proto::encode_group(group));
}

bool ClientsLink::LoadClientsAvStats(const std::vector<proto::MachineRecord>& clients, std::time_t now,
                                     std::vector<ClientAvStatsEntry>* out, AvStatsAge age) {
  out->clear();
  std::unique_lock<std::timed_mutex> exchange(ctx_.av_stats_lock, std::defer_lock);
  while (!exchange.try_lock_for(std::chrono::milliseconds(kWaitSliceMs))) {
    if (stopping()) return false;
  }
  // avDataReadyEvent: unnamed, auto reset, made once for the console.
  QHandle event = ctx_.av_data_ready_event.load();
  if (event == 0) {
    const QHandle made = q_event_create(nullptr, 0, 0);
    if (made == 0) return false;
    if (ctx_.av_data_ready_event.compare_exchange_strong(event, made)) {
      event = made;
    } else {
      (void)q_handle_close(made);
    }
  }
  (void)q_event_reset(event);
  ctx_.av_stats_answer.clear();
  if (Send(proto::kMsgGetAvStats, {}) != 0) return false;
  bool ready = false;
  for (uint32_t waited = 0; waited < kAvStatsWaitMs && !stopping() && !ready; waited += kWaitSliceMs) {
    ready = q_wait(event, std::min(kWaitSliceMs, kAvStatsWaitMs - waited)) == 0;
  }
  const std::string remote = ctx_.av_stats_answer.text();
  if (!ready || remote.empty()) return false;
  const std::string packed = ctx_.temp_folder() + kPackedAvStats;
  ServerRequests requests(ctx_, ui_, {}, stop_);
  if (requests.GetServerFile(remote, packed) != kQftOk) return false;
  const int unpacked = PackageExtract(packed, ctx_.temp_folder());
  std::error_code ec;
  std::filesystem::remove(packed, ec);
  if (unpacked != 1) return false;
  const std::string data = packed.substr(0, packed.rfind('.'));
  return ReadClientsAvStatsFile(data, clients, now, out, age);
}

}  // namespace vr::console
