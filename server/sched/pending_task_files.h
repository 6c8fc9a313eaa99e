// The task files of the "Pending Tasks" folder, as the scheduler uses them:
// "%08x.tsk" (task id, eight lower-case hex digits), an ini tree. This is the
// PendingTaskFiles the server passes to its Scheduler and SchedRequests.
#pragma once

#include <cstdint>
#include <string>

#include "server/sched/sched_ports.h"

namespace vr::sched {

// "%08x.tsk" of a task id.
std::string task_file_name(uint32_t task_id);

class PendingTaskFolder final : public PendingTaskFiles {
 public:
  explicit PendingTaskFolder(std::string folder) : folder_(std::move(folder)) {}

  // The copy is written atomically; false when the source cannot be read or
  // the copy cannot be written.
  [[nodiscard]] bool copy_task_file(uint32_t old_id, uint32_t new_id) override;
  // As copy_task_file, then the section "Executed_Machines" is removed from
  // the copy (a copy without that section is saved unchanged).
  [[nodiscard]] bool copy_task_file_for_next_run(uint32_t old_id, uint32_t new_id) override;
  bool delete_task_file(uint32_t task_id) override;

  std::string task_file_path(uint32_t task_id) const;

 private:
  const std::string folder_;
};

}  // namespace vr::sched
