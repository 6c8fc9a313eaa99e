// The task launcher: turns a task file "%08x.tsk" of the "Pending Tasks" folder
// into one delivery per target machine.
//
// SendPendingTask walks the task's [Destination] machines and then the members
// of its [Target_Groups], lists each launched machine under
// [Executed_Machines] (saved once per loop, not once per machine) and runs the
// per-machine step for it:
//   offline, no wait-for-client   a running-task record with countdown -10,
//                                 no file, no package, no notice;
//   deleted in the register       nothing;
//   otherwise                     the per-machine copy "%08x%08x.tsk" (the task
//                                 without its three target lists), its
//                                 package ".xip", a running-task record
//                                 (countdown 10; state 0xE00 when the machine is
//                                 offline and the event waits for the client,
//                                 unless one such record of the same template
//                                 already waits) and a TaskNotice on the
//                                 pending queue (hold flag set when waiting).
// Online means: in the register with a countdown above 0. Wait-for-client is
// bit 0x20 of the event's schedule kind.
//
// Launches are serialised by the launcher's own lock, which comes after the
// scheduler's table lock and before the running-task table and the queues in
// the server's lock order.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/packed/packed_file.h"
#include "common/proto/task_records.h"
#include "server/delivery/delivery_ports.h"
#include "server/delivery/task_notice_queue.h"
#include "server/sched/sched_ports.h"

namespace vr {
class IniTreeDb;
}

namespace vr::delivery {

// What the per-machine step did (the launch loop stops on kNoCopy and kNoQcommId).
enum class MachineStep {
  kOfflineRecord,    // offline without wait-for-client: record with countdown -10
  kOfflineNoRecord,  // the same, but the task file has no qCommID (or no memory)
  kDeleted,          // the machine is deleted in the register
  kNoCopy,           // the per-machine copy could not be written or loaded
  kNoQcommId,        // the task file has no [LocalData] qCommID
  kAlreadyWaiting,   // a record of the same template already waits for the client
  kQueued,           // files, record and notice made
  kNotQueued,        // files and record made, the pending queue was full
};

class TaskDelivery final : public sched::TaskLauncher {
 public:
  // The context's pointers and `pending` must outlive the object.
  TaskDelivery(const DeliveryContext& ctx, TaskNoticeQueue& pending);

  // Launches the task on its targets: 0 done, -1 when the task file cannot be
  // loaded (nothing changed). When a console is logged in it gets 8960.
  [[nodiscard]] int SendPendingTask(uint32_t task_id, const proto::SchedEventRecord& event);
  [[nodiscard]] int send_pending_task(uint32_t task_id, const proto::SchedEventRecord& event) override {
    return SendPendingTask(task_id, event);
  }

  // The step for one group member (the register's group walk calls it with the
  // running index): -1 when the machine is already listed under
  // [Executed_Machines] (the index is then not used), else 0 after listing it
  // as "%04d"(index) and running the per-machine step.
  int SendPendingTaskToMachine(uint32_t group_id, IniTreeDb& task_file, uint32_t task_id,
                               const proto::SchedEventRecord& event, int index, uint32_t machine_id);

  // The per-machine step for a machine already listed (see the file comment).
  MachineStep deliver_to_machine(IniTreeDb& task_file, uint32_t task_id,
                                 const proto::SchedEventRecord& event, uint32_t machine_id);

 private:
  const DeliveryContext ctx_;
  TaskNoticeQueue& pending_;
  std::mutex launcher_mutex_;  // one launch at a time
  // State of the launch that holds launcher_mutex_:
  bool launching_ = false;
  std::string copy_base_;                  // the per-machine copies' text
  std::optional<TaskPackageBuilder> packages_;  // the packages' dependencies, packed once
  std::unordered_set<uint32_t> listed_;    // machines under [Executed_Machines]
  // Entries of [Executed_Machines] made by the launch and not yet written.
  std::vector<std::pair<std::string, std::string>> executed_;

  // Writes executed_ under [Executed_Machines] in one step and empties it.
  void write_listed(IniTreeDb& task);
};

}  // namespace vr::delivery
