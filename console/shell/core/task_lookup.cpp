// Look-ups in the console's task tables by their keys.
#include "console/shell/core/task_lookup.h"

namespace vr::console {

// Scans the task tables from the front and returns the first match's index, or -1, and counts the
// events that pass SchedTaskListed. An index is only good while the table stays unchanged, so
// look-up and use belong under one lock.
int32_t FindSchedTaskIndex(std::span<const proto::SchedEventRecord> table, uint32_t task_id) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].task_id == task_id) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t CountListedSchedTasks(std::span<const proto::SchedEventRecord> table) {
  int32_t n = 0;
  for (const auto& r : table) n += SchedTaskListed(r) ? 1 : 0;
  return n;
}

int32_t FindActiveTaskIndex(std::span<const proto::ActiveTaskRecord> table, uint32_t task_id,
                            uint32_t machine_id) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].task_id == task_id && table[i].machine_id == machine_id) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace vr::console
