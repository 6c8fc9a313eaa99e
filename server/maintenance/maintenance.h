// The server's maintenance thread: every 34 seconds it saves the
// running-task table, ages every open task instance by one step of its
// countdown, fails the instances whose countdown ran out (a result file in the
// format of the agents' results, the console told with 8179 and 8193, a server
// alert where the reason calls for one), and records the task-id counter in
// vrserver.ini. Every 40th pass it deletes the task files of "Pending Tasks"
// that no running task and no scheduled event uses any more.
//
// Passes keep a fixed rhythm on the server's monotonic clock (PassCadence): a
// wake-up that comes late on a busy machine does not push the later passes
// back, so a task's time-out comes after its countdown's passes and not after
// the sum of every pass's delays.
//
// A record whose task notice still waits to be sent for the first time does
// not age: on a large task the queue may hold a target's notice for longer
// than the whole countdown, and that target is not unreachable.
//
// FailTimedOutTasks collects the failures under the running-task table's lock
// and does everything that touches files, the console or alerts after it has
// released it, so a slow console never holds up the dispatcher's table
// operations.
//
// Reasons by the countdown after the step (first match wins):
//   below -39  client busy        112, no alert
//   below -29  product missing    113, no alert
//   below -19  not handed over    114, alert "Task failed: Invalid client configuration."
//   below -9   client offline     117, no alert
//   -9 .. 0    time-out           124 with the list of possible causes, alert "Task failed"
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/base/clock.h"
#include "common/base/pass_cadence.h"
#include "common/proto/task_records.h"
#include "server/sched/sched_ports.h"

namespace vr::server {
class MachineRegister;
}
namespace vr::tasks {
class ActiveTaskTable;
}

namespace vr::maintenance {

enum class FailureCause { kClientBusy, kProductMissing, kNotHandedOver, kClientOffline, kTimeOut };

// The cause for a countdown that ran out (see the table above).
FailureCause failure_cause(int32_t countdown);

// An alert the server raises about one of its own tasks (level 3, caption
// string 107). The server's alert store takes it; without a sink it goes to
// the server log.
struct ServerAlert {
  std::string caption;
  int level = 3;
  std::string subject;
  std::string text;
  std::string machine_name;
  uint32_t machine_id = 0;
  std::string machine_address;
};

class ServerAlertSink {
 public:
  virtual ~ServerAlertSink() = default;
  virtual void raise_server_alert(const ServerAlert& alert) = 0;
};

// One failed task instance, as the pass collected it under the table's lock.
struct TaskFailure {
  proto::ActiveTaskRecord record;  // after the state change (0xC40, end time set)
  FailureCause cause = FailureCause::kTimeOut;
};

struct MaintenanceContext {
  std::string pending_dir;   // "Pending Tasks"
  std::string results_dir;   // "Task Results"
  const Clock* clock = nullptr;
  server::MachineRegister* machines = nullptr;
  tasks::ActiveTaskTable* active_tasks = nullptr;
  sched::ConsoleNotifier* console = nullptr;
  ServerAlertSink* alerts = nullptr;                         // null: alerts only logged
  std::function<bool(uint32_t task_id)> scheduled_event_exists;  // ScheduledEventExists
  std::function<void()> save_task_id;                        // CurrentTaskID to vrserver.ini
  // True while the task's notice to the machine was never sent: its record
  // does not age (its countdown starts at the first send). May be empty.
  std::function<bool(uint32_t task_id, uint32_t machine_id)> notice_waiting;
  std::function<void(const std::string&)> log;               // may be empty
};

struct MaintenanceTiming {
  // Longest wait between looks at a clock the server was given (a test's, which
  // may jump ahead); on the system's clock the thread sleeps until a pass is due.
  std::chrono::milliseconds sleep{2000};
  std::chrono::milliseconds interval{34000};    // between passes
  uint32_t orphan_scan_every = 40;              // passes
};

// Writes the failure result file "<results>/<template>/%08x%08x.rsp" for one
// failure, reading [Task] Template from the task file "%08x.tsk". The path
// written; empty when the folder, the file or the task file cannot be had (or
// the template name is not a plain folder name).
std::string write_failure_result(const MaintenanceContext& ctx, const TaskFailure& failure);

// The alert for a failure, when its cause raises one.
std::optional<ServerAlert> failure_alert(const MaintenanceContext& ctx, const TaskFailure& failure);

class Maintenance {
 public:
  // The context's pointers must outlive the object.
  explicit Maintenance(MaintenanceContext ctx, MaintenanceTiming timing = {});
  ~Maintenance();  // stops and joins the thread
  Maintenance(const Maintenance&) = delete;
  Maintenance& operator=(const Maintenance&) = delete;

  bool start();
  void stop();

  // One pass as the thread makes it (save, time-outs, task-id counter, and
  // every orphan_scan_every-th pass the orphan scan).
  void run_pass();
  // Runs a pass when one is due on the clock (the first call starts the
  // rhythm); true when it ran. The thread calls it from its wait loop, so a
  // test drives it with a fake clock.
  bool tick();
  // Ages the table and fails what ran out: collects under the table's lock,
  // then writes result files, tells the console and raises alerts. The failures.
  std::vector<TaskFailure> FailTimedOutTasks();
  // Deletes the "*.tsk" files of "Pending Tasks" whose task id neither a running
  // task nor a scheduled event uses. The number deleted.
  int RemoveOrphanTaskFiles(std::stop_token st = {});
  // The times the thread woke from its wait (tests).
  uint32_t wakeups() const { return wakeups_.load(); }

 private:
  void MaintenanceThread(std::stop_token st);
  void report_failure(const TaskFailure& failure);
  void log(const std::string& line) const;

  const MaintenanceContext ctx_;
  const MaintenanceTiming timing_;
  uint32_t passes_ = 0;
  PassCadence cadence_;  // used by the thread (or a test's tick) only
  std::mutex wait_mutex_;
  std::condition_variable_any wait_cv_;
  std::atomic<uint32_t> wakeups_{0};
  std::jthread thread_;
};

}  // namespace vr::maintenance
