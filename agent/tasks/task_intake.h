// The agent's side of task delivery: the receiver's handlers for the task
// messages, the task intake thread and the executor threads.
//
// Message 8000 (handled by on_task_exec) stores the task in AgentTaskTable. The
// intake thread walks the table: for an entry it fetches the task package from
// the server with the file transfer into "Temp/%04d_<remote name>", tells the
// server it has it (15001 with the remote path, 15002 {1, task id, machine id})
// and starts one executor thread per task, handing it its own copy of the entry
// (so the intake never waits on an executor). A failed fetch is tried once more
// one pass later, then the entry is dropped. The executor unpacks the package
// into "Temp/Task%04d", takes the package's first member as the task file
// ("%08x%08x.tsk") and runs ExecuteTaskFile.
//
// The intake thread walks the table one slot per pass step while it holds
// entries, and sleeps while it is empty until a task is stored or an
// executor ends (which it then joins).
// Threads: the intake thread and every executor are owned here and joined by
// Stop() (a running program is killed then). The receiver calls the handlers
// from its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "agent/tasks/execute_task.h"
#include "agent/tasks/task_table.h"

namespace vr::agent::tasks {

struct IntakeConfig {
  uint32_t pass_pause_ms = 10;  // pause after each slot
};

class TaskIntake {
 public:
  // `own_machine_id` gives the agent's machine id when a task arrives.
  TaskIntake(TaskEnv env, std::function<uint32_t()> own_machine_id, IntakeConfig config = {});
  ~TaskIntake();  // Stop()
  TaskIntake(const TaskIntake&) = delete;
  TaskIntake& operator=(const TaskIntake&) = delete;

  // Starts the intake thread. 0 started; -1 already running or the thread
  // could not be started.
  [[nodiscard]] int Start();
  // Ends the intake thread and every executor (programs they wait for are
  // killed), joins them, and empties the table.
  void Stop();

  // ---- receiver handlers ----
  // 8000 from the server: {u32 task id, u32 own IPv4 as the server sees it,
  // package path}. The answer status: 1 stored, 0 the table is full;
  // nullopt = no answer (task id 0, a task already in the table, a payload
  // that is too short or a path that does not fit).
  std::optional<int32_t> on_task_exec(uint32_t sender_addr, uint32_t sender_port,
                                      std::span<const uint8_t> data);
  // 8190/8192 of a routed program: shows the task's end message, when its task
  // file (in one of this run's task folders) asks for one. `result_path` ends
  // in "%08x.rsp" of the machine id.
  void show_end_message_for_result(uint32_t task_id, const std::string& result_path);

  // Own address as the server sees it (the last 8000's second word; 127.0.0.1
  // until the first).
  uint32_t own_address() const { return own_address_.load(); }
  // Task folders made so far (folders "Temp/Task0000" up to this count - 1).
  uint32_t task_folder_count() const { return folder_counter_.load(); }
  AgentTaskTable& table() { return table_; }

  // One pass step of the intake thread (the slot at the take position); public
  // for tests that drive the intake without its thread.
  void intake_step(std::stop_token stop);
  // Joins executors that have ended (and, with `all`, waits for every one).
  void reap_executors(bool all);

 private:
  void intake_loop(std::stop_token stop);
  // Wakes the intake thread (a task was stored, an executor ended).
  void wake_intake();
  void run_executor(TaskEntry entry, std::string package, uint32_t folder_number,
                    std::stop_token stop);

  TaskEnv env_;
  std::function<uint32_t()> own_machine_id_;
  const IntakeConfig config_;
  AgentTaskTable table_;
  std::atomic<uint32_t> own_address_;
  std::atomic<uint32_t> package_counter_{0};
  std::atomic<uint32_t> folder_counter_{0};

  struct Executor {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex executors_mu_;
  std::list<Executor> executors_;  // guarded by executors_mu_
  std::stop_source executor_stop_;
  std::mutex wake_mu_;
  std::condition_variable_any wake_cv_;
  bool wake_ = false;  // guarded by wake_mu_
  std::jthread intake_thread_;
};

}  // namespace vr::agent::tasks
