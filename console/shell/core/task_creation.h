// PendingTaskCreation: the new task whose 9010 waits for the server's answer.
// One creation is in flight at a time, so the answer {task id, result} always
// meets its own record: on result 0 the record takes the server's task id and
// enters the console's scheduled-task table (EnterSchedTask) before the waiting
// worker wakes, so whoever it tells finds the task listed.
//
// Threads: Begin and WaitAnswer block their worker (never the GUI thread);
// Answer is called by the dispatcher. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "common/proto/task_records.h"

namespace vr::console {

class ConsoleContext;

class PendingTaskCreation {
 public:
  // Waits up to `limit` for the creation in flight to end, then holds
  // `record` as the one waiting. false when another still waits.
  [[nodiscard]] bool Begin(const proto::SchedEventRecord& record, std::chrono::milliseconds limit);
  // The server's answer. The waiting record with the server's task id when
  // `result` is 0; nothing on an error, or when no record waits (a late
  // answer after the wait was given up, a stranger's 9010). A record is given
  // to `enter` first; then the wait ends.
  using Enter = std::function<void(const proto::SchedEventRecord&)>;
  std::optional<proto::SchedEventRecord> Answer(uint32_t task_id, uint32_t result, const Enter& enter);
  // Waits up to `limit` for the answer; true when it came. The creation ends
  // either way (a late answer enters nothing).
  [[nodiscard]] bool WaitAnswer(std::chrono::milliseconds limit);
  // Ends the creation without an answer (the 9010 was not sent).
  void Abandon();
  // The result of the last answer that came.
  uint32_t last_result() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;  // from Begin to the end of WaitAnswer or Abandon
  std::optional<proto::SchedEventRecord> waiting_;  // until its answer came
  bool answered_ = false;
  uint32_t last_result_ = 0;
};

// Appends the record to ctx.sched_tasks.
void EnterSchedTask(ConsoleContext& ctx, const proto::SchedEventRecord& record);

}  // namespace vr::console
