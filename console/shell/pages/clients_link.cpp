// The pages' server calls (see clients_link.h).
#include "console/shell/pages/clients_link.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "common/base/stop_waits.h"
#include "common/packed/packed_file.h"
#include "common/qft/qft.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

namespace {

// The local name of the fetched statistics; cut at its last '.' it names the
// unpacked file.
constexpr const char* kPackedAvStats = "avstats.dat.zip";

}  // namespace

// Carries out the pages' server orders and loads the antivirus statistics. Most calls pass a
// record straight to ServerRequests; LoadClientsAvStats runs a longer exchange of request, awaited
// answer, file fetch, unpacking and reading. The stop token is copied into stop_ before requests_
// takes it by move, which relies on the order of the members.
ClientsLink::ClientsLink(ConsoleContext& ctx, ConsoleUi& ui, std::stop_token stop)
    : ctx_(ctx), stop_(stop), requests_(ctx, ui, {}, std::move(stop)) {}

int32_t ClientsLink::DeleteClient(const proto::MachineRecord& client) {
  if (requests_.RequestDeleteClientById(client.machine_id) == 1) return 1;
  return requests_.RequestDeleteClientRecord(client);
}

// The group id is changed in a copy, so the caller's record stays as it was whatever the server
// answers.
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
  // Either the page's stop or the closing of the console ends the waits below.
  const AnyStop stop(stop_, ctx_.closing.token());
  // Held until the return, because the answer slot and the file names in the temp folder are
  // shared by all loads.
  const auto exchange = ctx_.av_stats_lock.lock_unless_stopped(stop.token());
  if (!exchange.owns_lock()) return false;
  AnswerSlot& slot = ctx_.av_stats_answer;
  // Opened before the request goes out, so that a quick answer finds the slot ready.
  slot.open();
  if (requests_.RequestAvStats() != 0) {
    slot.close();
    return false;
  }
  const auto answer =
      slot.wait(stop.token(), std::chrono::steady_clock::now() + std::chrono::milliseconds(kAvStatsWaitMs));
  slot.close();
  if (!answer) return false;
  const auto* text = reinterpret_cast<const char*>(answer->data());
  // The answer may lack a terminating zero, so the length is bounded by its size.
  const std::string remote(text, strnlen(text, answer->size()));
  if (remote.empty()) return false;
  const std::string packed = ctx_.temp_folder() + kPackedAvStats;
  if (requests_.GetServerFile(remote, packed) != kQftOk) return false;
  const int unpacked = PackageExtract(packed, ctx_.temp_folder());
  std::error_code ec;
  // Removed whether or not unpacking worked; the error code form keeps a failed removal from
  // throwing.
  std::filesystem::remove(packed, ec);
  if (unpacked != 1) return false;
  // Cutting at the last '.' turns "avstats.dat.zip" into "avstats.dat", the name expected from the
  // package.
  const std::string data = packed.substr(0, packed.rfind('.'));
  return ReadClientsAvStatsFile(data, clients, now, out, age);
}

}  // namespace vr::console
