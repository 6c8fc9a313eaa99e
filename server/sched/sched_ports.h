// The scheduler's links to the rest of the server, as small interfaces passed in
// so that tests drive the scheduler with fakes:
//   TaskIdSource     - the server-wide task-id counter (kept in the server's
//                      settings, advanced only under its own lock);
//   TaskLauncher     - starts a task on its targets (the task delivery);
//   PendingTaskFiles - the task files "%08x.tsk" of the "Pending Tasks" folder;
//   ConsoleNotifier  - notices to the logged-in console (ignored when none is).
//
// Lock order: the scheduler calls TaskLauncher and ConsoleNotifier while it
// holds its table lock, and TaskIdSource only for a moment; none of these may
// call back into the scheduler's table operations on the same thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace vr::proto {
struct SchedEventRecord;
}

namespace vr::sched {

class TaskIdSource {
 public:
  virtual ~TaskIdSource() = default;
  // Advances the counter by one under the task-id lock and returns the new id;
  // nullopt when no id can be taken (the caller gives up).
  [[nodiscard]] virtual std::optional<uint32_t> take_task_id() = 0;
};

// A ready TaskIdSource: the counter and its lock ("TASK_ID_MUTEX") in one object.
class TaskIdCounter final : public TaskIdSource {
 public:
  explicit TaskIdCounter(uint32_t current = 0) : current_(current) {}
  [[nodiscard]] std::optional<uint32_t> take_task_id() override {
    std::lock_guard lock(task_id_mutex_);
    return ++current_;
  }
  // The last id handed out (written to the settings file).
  uint32_t current() const {
    std::lock_guard lock(task_id_mutex_);
    return current_;
  }
  void set_current(uint32_t v) {
    std::lock_guard lock(task_id_mutex_);
    current_ = v;
  }

 private:
  mutable std::mutex task_id_mutex_;  // TASK_ID_MUTEX
  uint32_t current_;
};

class TaskLauncher {
 public:
  virtual ~TaskLauncher() = default;
  // Launches the task `task_id` described by `event` on its targets: 0 done,
  // nonzero failure (-1: the task file cannot be loaded). Called with the
  // scheduler's table lock held.
  [[nodiscard]] virtual int send_pending_task(uint32_t task_id, const proto::SchedEventRecord& event) = 0;
};

class PendingTaskFiles {
 public:
  virtual ~PendingTaskFiles() = default;
  // Copies the task file of `old_id` to `new_id` (overwriting).
  [[nodiscard]] virtual bool copy_task_file(uint32_t old_id, uint32_t new_id) = 0;
  // Copies the task file for an event's next run: as copy_task_file, then the
  // copy loses its list of machines the task was launched on.
  [[nodiscard]] virtual bool copy_task_file_for_next_run(uint32_t old_id, uint32_t new_id) = 0;
  // Deletes the task file of `task_id`; true when it is gone.
  virtual bool delete_task_file(uint32_t task_id) = 0;
};

class ConsoleNotifier {
 public:
  virtual ~ConsoleNotifier() = default;
  // Sends message `msg_id` with `data` to the logged-in console's port 8300,
  // at once or later from a thread that keeps the notices' order; does nothing
  // when no console is logged in.
  virtual void send_to_console(uint32_t msg_id, std::vector<uint8_t> data) = 0;
  // The same for a notice that a machine's message caused: a notifier that
  // queues notices may hold each machine to a share of its queue.
  virtual void send_machine_notice(uint32_t machine_id, uint32_t msg_id, std::vector<uint8_t> data) {
    (void)machine_id;
    send_to_console(msg_id, std::move(data));
  }
};

}  // namespace vr::sched
