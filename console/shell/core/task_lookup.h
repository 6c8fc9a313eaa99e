// Look-ups in the console's task tables. The tables are vectors; a position is
// an index from 0 (a page that numbers its rows from 1 shows position + 1), and
// every position below the table's size is examined, the last one included.
// Callers hold the table's named mutex while they look up and use the position.
#pragma once

#include <cstdint>
#include <span>

#include "common/proto/task_records.h"

namespace vr::console {

// The scheduled events the console lists: flags holding all bits of 0xC01.
inline constexpr uint32_t kSchedListedFlags = 0xC01;
[[nodiscard]] inline bool SchedTaskListed(const proto::SchedEventRecord& r) {
  return (r.flags & kSchedListedFlags) == kSchedListedFlags;
}
[[nodiscard]] int32_t CountListedSchedTasks(std::span<const proto::SchedEventRecord> table);
// Position of the scheduled event with `task_id`; -1 when none (or empty).
[[nodiscard]] int32_t FindSchedTaskIndex(std::span<const proto::SchedEventRecord> table, uint32_t task_id);
// Position of the running-task record of `task_id` on `machine_id`; -1 when none.
[[nodiscard]] int32_t FindActiveTaskIndex(std::span<const proto::ActiveTaskRecord> table, uint32_t task_id,
                                          uint32_t machine_id);

}  // namespace vr::console
