// The new task waiting for its 9010 answer (see task_creation.h).
#include "console/shell/core/task_creation.h"

#include "console/shell/core/console_context.h"

namespace vr::console {

bool PendingTaskCreation::Begin(const proto::SchedEventRecord& record, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, limit, [this] { return !busy_; })) return false;
  busy_ = true;
  waiting_ = record;
  answered_ = false;
  return true;
}

std::optional<proto::SchedEventRecord> PendingTaskCreation::Answer(uint32_t task_id, uint32_t result,
                                                                   const Enter& enter) {
  std::optional<proto::SchedEventRecord> entered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!waiting_) return std::nullopt;
    if (result == 0) {
      entered = *waiting_;
      entered->task_id = task_id;
      // Under the lock: the waiter may not give up between the entry and the
      // end of the wait, or a next creation's wait could take this answer.
      if (enter) enter(*entered);
    }
    waiting_.reset();
    answered_ = true;
    last_result_ = result;
  }
  changed_.notify_all();
  return entered;
}

bool PendingTaskCreation::WaitAnswer(std::chrono::milliseconds limit) {
  bool answered;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    answered = changed_.wait_for(lock, limit, [this] { return answered_; });
    busy_ = false;
    waiting_.reset();
    answered_ = false;
  }
  changed_.notify_all();
  return answered;
}

void PendingTaskCreation::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    waiting_.reset();
    answered_ = false;
  }
  changed_.notify_all();
}

uint32_t PendingTaskCreation::last_result() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_result_;
}

void EnterSchedTask(ConsoleContext& ctx, const proto::SchedEventRecord& record) {
  ctx.sched_tasks.update([&record](std::vector<proto::SchedEventRecord>& tasks) { tasks.push_back(record); });
}

}  // namespace vr::console
