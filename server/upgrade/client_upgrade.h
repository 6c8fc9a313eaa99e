// The client upgrade: an agent whose status report (108040) shows a version
// below 0x02060001 is sent the fixed upgrade task of the server's "UPGRADE26"
// folder, through the normal task message 8000.
//
// ClientUpgradeThread, at most one at a time:
//   1. "<folder>/99998888.tsk" is packed with its dependencies into
//      "<folder>/99998888.xip" (the task file is the operator's; the server only
//      packs and sends it)
//   2. 8000 {0x99998888, the machine's IPv4, the package path} goes to the
//      machine's port 8100 by send-and-wait; the address is the register's for
//      the record's machine id
//   3. once 26 s have passed since the report that started it (by the clock
//      given; never before the send ended; a stop ends the wait at once), the
//      thread ends and the next old agent's report may start another.
// Reports that arrive while a thread runs start nothing, so an old agent is
// offered the upgrade again at a later report. The upgrade task id is fixed and
// gets no running-task record. Nothing is sent to a machine without an address
// (address 0 would reach this very host) nor when the package cannot be built;
// both are logged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "common/base/clock.h"
#include "common/proto/machine_records.h"
#include "qcomm/qcomm.h"

namespace vr::upgrade {

inline constexpr uint32_t kUpgradeTaskId = 0x99998888;
inline constexpr const char* kUpgradeFolderName = "UPGRADE26";

struct UpgradeTiming {
  std::chrono::milliseconds hold{26000};  // from the report, on the clock's steady counter
  std::chrono::milliseconds poll{100};    // how often the clock is looked at meanwhile
};

// The upgrade folder of a program folder: "<folder>/UPGRADE26", or just
// "UPGRADE26" when the folder is empty.
std::string UpgradeFolder(const std::string& program_folder);

class ClientUpgrade {
 public:
  using AddressOf = std::function<uint32_t(uint32_t machine_id)>;  // 0 when unknown
  using LogFn = std::function<void(std::string_view)>;

  ClientUpgrade(std::string program_folder, const Clock& clock, AddressOf address_of, LogFn log,
                UpgradeTiming timing = {});
  ~ClientUpgrade();
  ClientUpgrade(const ClientUpgrade&) = delete;
  ClientUpgrade& operator=(const ClientUpgrade&) = delete;

  // The endpoint the messages leave from (set once it is open, before reports).
  void set_endpoint(QcommHandle endpoint) { endpoint_ = endpoint; }

  // The report of a machine: starts ClientUpgradeThread with a copy of the
  // record when its version is old and no upgrade is under way. True when a
  // thread was started.
  bool OnStatusReport(const proto::MachineRecord& record);
  bool under_way() const { return under_way_.load(); }

  // Ends a running thread's wait and joins it. Idempotent; no thread starts after it.
  void Stop();

 private:
  void ClientUpgradeThread(std::stop_token st, proto::MachineRecord record, uint64_t started_ms);
  // Waits until `hold` has passed on the clock since `start` (steady ms) or a stop.
  void hold(std::stop_token st, uint64_t start);

  const std::string folder_;
  const Clock& clock_;
  const AddressOf address_of_;
  const LogFn log_;
  const UpgradeTiming timing_;
  std::atomic<QcommHandle> endpoint_{nullptr};

  std::mutex mu_;  // around starting, joining and stopping the thread
  bool stopped_ = false;
  std::atomic<bool> under_way_{false};
  std::mutex wait_mu_;
  std::condition_variable_any wait_cv_;
  std::jthread thread_;
};

}  // namespace vr::upgrade
