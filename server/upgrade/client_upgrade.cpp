// The client upgrade thread (see client_upgrade.h).
#include "server/upgrade/client_upgrade.h"

#include <cstdio>
#include <system_error>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"

namespace vr::upgrade {

// Without a program folder the result is a relative path, taken from the current directory.
std::string UpgradeFolder(const std::string& program_folder) {
  return program_folder.empty() ? std::string(kUpgradeFolderName) : path_join(program_folder, kUpgradeFolderName);
}

ClientUpgrade::ClientUpgrade(std::string program_folder, const Clock& clock, AddressOf address_of, LogFn log,
                             UpgradeTiming timing)
    : folder_(UpgradeFolder(program_folder)),
      clock_(clock),
      address_of_(std::move(address_of)),
      log_(std::move(log)),
      timing_(timing) {}

// The thread works on members through `this`, so it has to end before they are destroyed.
ClientUpgrade::~ClientUpgrade() { Stop(); }

// Runs at most one upgrade at a time for all machines together. True means that this report
// started one; a current agent, a stopped object, an upgrade under way or a thread that cannot be
// started gives false.
bool ClientUpgrade::OnStatusReport(const proto::MachineRecord& record) {
  if (record.agent_version >= proto::kCurrentAgentVersion) return false;
  std::lock_guard lock(mu_);
  if (stopped_ || under_way_.load()) return false;
  // The last thread has ended (the flag is cleared as its last step): joining is immediate.
  if (thread_.joinable()) thread_.join();
  // Set before the thread exists, because the thread clears it at its end: set afterwards, it
  // could overwrite that clearing and block every later upgrade.
  under_way_ = true;
  try {
    // The hold is counted from the report that started the upgrade.
    const uint64_t started_ms = clock_.steady_ms();
    thread_ = std::jthread([this, record, started_ms](std::stop_token st) { ClientUpgradeThread(st, record, started_ms); });
  } catch (const std::system_error&) {
    under_way_ = false;
    return false;
  }
  return true;
}

void ClientUpgrade::Stop() {
  std::lock_guard lock(mu_);
  // Set under mu_, so no report that comes later can start another thread.
  stopped_ = true;
  if (!thread_.joinable()) return;
  thread_.request_stop();
  {
    // Taking the lock, even for nothing, makes the notification wait until hold() is either
    // waiting or has yet to check for the stop, so it cannot fall between the two.
    std::lock_guard wl(wait_mu_);
  }
  wait_cv_.notify_all();
  // Joins with mu_ held, so the thread must never lock mu_ itself.
  thread_.join();
}

void ClientUpgrade::hold(std::stop_token st, uint64_t start) {
  const auto hold_ms = static_cast<uint64_t>(timing_.hold.count());
  std::unique_lock lock(wait_mu_);
  while (!st.stop_requested() && clock_.steady_ms() - start < hold_ms) {
    // The predicate stays false, so a wait ends after one poll interval or on a stop request.
    // Polling rereads clock_, whose time may run differently from the wait's own.
    wait_cv_.wait_for(lock, st, timing_.poll, [] { return false; });
  }
}

void ClientUpgrade::ClientUpgradeThread(std::stop_token st, proto::MachineRecord record, uint64_t started_ms) {
  const std::string task = path_join(folder_, "99998888.tsk");
  const std::string package = path_join(folder_, "99998888.xip");
  // 0 stands for an unknown address, also when no lookup function was given.
  const uint32_t ip = address_of_ ? address_of_(record.machine_id) : 0;
  char who[64];
  std::snprintf(who, sizeof who, "machine %08X (agent version %08X)", record.machine_id, record.agent_version);
  if (ip == 0) {
    log_(std::string("VRSERVER: client upgrade: ") + who + " has no known address; nothing sent");
  } else if (const int rc = BuildTaskPackage(task, package); rc != 1) {
    log_("VRSERVER: client upgrade: " + task + " cannot be packed (" + std::to_string(rc) +
         "); nothing sent to " + format_ipv4(ip));
  } else {
    proto::TaskExec exec;
    exec.task_id = kUpgradeTaskId;
    exec.machine_ipv4 = ip;
    exec.package_path = package;
    const auto data = proto::encode_task_exec(exec);
    // The result is only logged; there is no second attempt, and the hold below follows whatever
    // it is.
    const int32_t sent = QcommSendWait(endpoint_.load(), ip, proto::kAgentPort, proto::kMsgTaskExec,
                                       static_cast<uint32_t>(data.size()), data.data());
    log_(std::string("VRSERVER: client upgrade offered to ") + who + " at " + format_ipv4(ip) + " (" +
         std::to_string(sent) + ")");
  }
  // Also reached when nothing was sent, so a failed attempt delays the next one too. Time already
  // spent counts: with a hold of 60 s and 20 s of packing and sending, 40 s remain.
  hold(st, started_ms);
  under_way_ = false;
}

}  // namespace vr::upgrade
