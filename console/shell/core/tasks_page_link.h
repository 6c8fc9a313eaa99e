// TasksPageLink: how the server's task notices reach the Active Tasks page,
// and what the page publishes for the questions other threads ask about it.
// The Scheduled Tasks page attaches here too, for the scheduler's notices
// (an event fired and left, an event moved to its next run).
//
// The page attaches itself while it is shown (GUI thread) and publishes the
// state word of every row after each load. A notice (on a worker of the
// dispatcher) changes the published state at once, under this object's
// mutex, so that the counters it asks for next already count the row in its
// new state; the console's window side then hands the change to the attached
// page on the GUI thread. No worker waits for the GUI thread, and a notice
// costs one look-up whatever the number of rows.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/proto/task_records.h"
#include "console/shell/core/console_ui.h"

namespace vr::console {

// What the Active Tasks page does for the notices. Called on the GUI thread only.
class TaskRowsTarget {
 public:
  virtual ~TaskRowsTarget() = default;
  // The rows of that task on that machine take the state and, unless 0, the end time.
  virtual void TaskRowState(uint32_t task_id, uint32_t machine_id, uint32_t state, uint32_t end_time) = 0;
  virtual void TaskRowProgress(uint32_t task_id, uint32_t machine_id, const std::string& text) = 0;
};

// What the Scheduled Tasks page does for the scheduler's notices, after the
// console's table took them. Called on the GUI thread only.
class SchedRowsTarget {
 public:
  virtual ~SchedRowsTarget() = default;
  // 9090: the task left the scheduler.
  virtual void SchedTaskRemoved(uint32_t task_id) = 0;
  // 9091: the task of `old_task_id` is now the event (its new id and next run).
  virtual void SchedTaskMoved(uint32_t old_task_id, const proto::SchedEventRecord& event) = 0;
};

class TasksPageLink {
 public:
  // A row as the page publishes it.
  struct PublishedRow {
    uint32_t task_id = 0, machine_id = 0, state = 0;
  };

  // GUI thread. The page attaches when it is shown and detaches when it is
  // left or goes; a detach of a page that is not the attached one changes nothing.
  void Attach(TaskRowsTarget* page);
  void Detach(const TaskRowsTarget* page);
  [[nodiscard]] TaskRowsTarget* Page() const;

  // Any thread: the rows of a load (replacing what was published).
  void Publish(const std::vector<PublishedRow>& rows);

  // Any thread. The published rows of that task on that machine take the
  // state; false when the page is not attached or has no such row.
  bool SetState(uint32_t task_id, uint32_t machine_id, uint32_t state);
  // Whether the page is attached and has a row of that task on that machine.
  [[nodiscard]] bool HasRow(uint32_t task_id, uint32_t machine_id) const;
  // The counters of the published rows (zeros without a page).
  [[nodiscard]] ActiveTaskCounters Counters() const;
  [[nodiscard]] bool Exists() const;

  // The Scheduled Tasks page, attached while it is shown (GUI thread); a
  // detach of another page changes nothing.
  void AttachSched(SchedRowsTarget* page);
  void DetachSched(const SchedRowsTarget* page);
  [[nodiscard]] SchedRowsTarget* SchedPage() const;

 private:
  static uint64_t Key(uint32_t task_id, uint32_t machine_id) { return (uint64_t{task_id} << 32) | machine_id; }
  void Count(uint32_t state, int32_t rows, int sign);  // mutex_ held

  mutable std::mutex mutex_;
  TaskRowsTarget* page_ = nullptr;  // guarded by mutex_
  SchedRowsTarget* sched_page_ = nullptr;  // guarded by mutex_
  struct Entry {
    uint32_t state = 0;
    int32_t rows = 0;  // rows of this task on this machine
  };
  std::unordered_map<uint64_t, Entry> rows_;  // guarded by mutex_
  ActiveTaskCounters counters_;              // guarded by mutex_
};

}  // namespace vr::console
