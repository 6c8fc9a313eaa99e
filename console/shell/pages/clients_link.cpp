// The pages' server calls (see clients_link.h).
#include "console/shell/pages/clients_link.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "common/packed/packed_file.h"
#include "common/port/sync.h"
#include "common/qft/qft.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

namespace {

constexpr uint32_t kWaitSliceMs = 100;
// The local name of the fetched statistics; cut at its last '.' it names the
// unpacked file.
constexpr const char* kPackedAvStats = "avstats.dat.zip";

}  // namespace

ClientsLink::ClientsLink(ConsoleContext& ctx, ConsoleUi& ui, std::stop_token stop)
    : ctx_(ctx), stop_(stop), requests_(ctx, ui, {}, std::move(stop)) {}

bool ClientsLink::stopping() const { return stop_.stop_requested() || !ctx_.IsConsoleRunning(); }

int32_t ClientsLink::DeleteClient(const proto::MachineRecord& client) {
  if (requests_.RequestDeleteClientById(client.machine_id) == 1) return 1;
  return requests_.RequestDeleteClientRecord(client);
}

int32_t ClientsLink::AddClientToGroup(const proto::MachineRecord& client, uint32_t group_id) {
  proto::MachineRecord record = client;
  record.group_id = group_id;
  return requests_.RequestClientJoinGroup(record);
}

int32_t ClientsLink::RemoveClientFromGroup(const proto::MachineRecord& client) {
  return requests_.RequestClientLeaveGroup(client);
}

int32_t ClientsLink::NewGroup(const proto::GroupRecord& group) { return requests_.RequestNewGroup(group); }

int32_t ClientsLink::DeleteGroup(const proto::GroupRecord& group) { return requests_.RequestDeleteGroup(group); }

int32_t ClientsLink::ModifyGroup(const proto::GroupRecord& group) { return requests_.RequestModifyGroup(group); }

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
  if (requests_.RequestAvStats() != 0) return false;
  bool ready = false;
  for (uint32_t waited = 0; waited < kAvStatsWaitMs && !stopping() && !ready; waited += kWaitSliceMs) {
    ready = q_wait(event, std::min(kWaitSliceMs, kAvStatsWaitMs - waited)) == 0;
  }
  const std::string remote = ctx_.av_stats_answer.text();
  if (!ready || remote.empty()) return false;
  const std::string packed = ctx_.temp_folder() + kPackedAvStats;
  if (requests_.GetServerFile(remote, packed) != kQftOk) return false;
  const int unpacked = PackageExtract(packed, ctx_.temp_folder());
  std::error_code ec;
  std::filesystem::remove(packed, ec);
  if (unpacked != 1) return false;
  const std::string data = packed.substr(0, packed.rfind('.'));
  return ReadClientsAvStatsFile(data, clients, now, out, age);
}

}  // namespace vr::console
