// The running-task table: one ActiveTaskRecord per task and machine, from the
// launch on a machine until the administrator (or the result clean-up) removes
// it, with three counters: running (records in 0xC08), finished (0xC20 and
// 0xD00) and failed (0xC40).
//
// Records stay in insertion order (the console lists them so). The table is kept
// across restarts in "activetasks.sav" and written for the console as
// "activetasks.dat"; both files have the same layout: u32 record count, u32
// running, u32 finished, u32 failed, then count records of 468 bytes. Both are
// written atomically, and after each write the after-write hook runs (the
// server points it at the self-check record, so the record always matches the
// files on disk).
//
// Every operation takes the table's lock, realloc_activetasks_mutex_
// ("REALLOC_ACTIVETASKS_MUTEX"), for its whole run. In the server's lock order it
// comes after the scheduler's table lock and the launcher's lock. with_lock()
// gives a caller (the time-out pass) the table under that lock, with the same
// operations available through the Locked view.
//
// Counters never go below 0: lowering a counter that is 0 leaves it 0 (a table
// read from a file may hold records its counters do not count).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/base/clock.h"
#include "common/proto/task_records.h"

namespace vr::tasks {

inline constexpr const char* kActiveTasksSaveFile = "activetasks.sav";
inline constexpr const char* kActiveTasksConsoleFile = "activetasks.dat";

// LoadActiveTasks results.
inline constexpr int kLoadDone = 1;
inline constexpr int kLoadShortRecord = 2;
inline constexpr int kLoadNoFile = -1;
inline constexpr int kLoadNoMemory = -3;
inline constexpr int kLoadNoCount = -9;
inline constexpr int kLoadNoRunning = -10;
inline constexpr int kLoadNoFinished = -11;
inline constexpr int kLoadNoFailed = -12;

// Countdown of a record launched on a reachable machine.
inline constexpr int32_t kLaunchCountdown = 10;

struct ActiveTaskCounters {
  uint32_t running = 0;
  uint32_t finished = 0;
  uint32_t failed = 0;
  bool operator==(const ActiveTaskCounters&) const = default;
};

class ActiveTaskTable {
 public:
  // The table under its lock; valid only inside with_lock().
  class Locked {
   public:
    // The records themselves: the table's look-up index is made again after
    // the caller is done with them.
    std::vector<proto::ActiveTaskRecord>& records() {
      touched_ = true;
      t_.index_stale_ = true;
      return t_.records_;
    }
    // The first record of (task id, machine id), or null.
    const proto::ActiveTaskRecord* find(uint32_t task_id, uint32_t machine_id) {
      const size_t at = t_.first_locked(task_id, machine_id);
      return at < t_.records_.size() ? &t_.records_[at] : nullptr;
    }
    ActiveTaskCounters& counters() { return t_.counters_; }
    int SetActiveTaskState(uint32_t task_id, uint32_t machine_id, uint32_t state) {
      return t_.set_state_locked(task_id, machine_id, state);
    }
    // Sets the state of one record (by position).
    void SetRecordState(size_t index, uint32_t state) { t_.set_record_state_locked(index, state); }
    [[nodiscard]] int SaveActiveTasks() { return t_.save_locked(); }

   private:
    friend class ActiveTaskTable;
    explicit Locked(ActiveTaskTable& t) : t_(t) {}
    ~Locked() {
      if (touched_) t_.index_stale_ = true;
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ActiveTaskTable& t_;
    bool touched_ = false;
  };

  // `server_dir` holds "activetasks.sav" (and the console's "activetasks.dat").
  ActiveTaskTable(std::string server_dir, const Clock& clock);
  ActiveTaskTable(const ActiveTaskTable&) = delete;
  ActiveTaskTable& operator=(const ActiveTaskTable&) = delete;

  // Runs after every successful write of either file, under the table's lock.
  // Set it before the table is shared between threads.
  void set_after_write(std::function<void()> hook) { after_write_ = std::move(hook); }

  template <class F>
  decltype(auto) with_lock(F&& f) {
    std::lock_guard lock(realloc_activetasks_mutex_);
    Locked locked(*this);
    return std::forward<F>(f)(locked);
  }

  // Appends a record: the event's first 308 bytes with the flags word ORed with
  // 0xC04 (trying to start), task id, machine id, `ipv4` (the register's
  // address of the machine, 0 when unknown) and its dotted text ("0.0.0.0"
  // for 0), qCommID, mark 1, start time now, end time 0, `countdown`, the
  // template name (at most 63 bytes). Counters unchanged, nothing saved. 0, or -1 when memory runs out
  // (the table is then kept as it was).
  [[nodiscard]] int AddActiveTask(uint32_t machine_id, uint32_t task_id, uint32_t qcomm_id,
                                  const proto::SchedEventRecord& event, int32_t countdown,
                                  std::string_view template_name, uint32_t ipv4);
  // Every record of (task id, machine id) gets `state`: the counter of its old
  // state (ignoring bit 0x10) goes down, that of the new state up; 0xC02 sets
  // the start time to now, 0xC20, 0xD00 and 0xC40 the end time. Not saved.
  // The number of records set (0: the task was never sent to that machine, or
  // its record was removed).
  int SetActiveTaskState(uint32_t task_id, uint32_t machine_id, uint32_t state);
  // The first matching record's countdown. False when there is none.
  bool SetActiveTaskCountdown(uint32_t task_id, uint32_t machine_id, int32_t value);
  // The first matching record: start time now, end time 0, countdown 10.
  bool RestartActiveTask(uint32_t task_id, uint32_t machine_id);
  // Removes the first matching record (lowering the counters its state counts
  // in) and saves. 1 removed, 0 no such record.
  int RemoveActiveTask(uint32_t task_id, uint32_t machine_id);
  // As RemoveActiveTask for each pair, with one save at the end; the number removed.
  int RemoveActiveTasks(std::span<const proto::TaskPair> pairs);
  // Remove every running (all bits of 0xC08), finished (0xC20 or 0xD00) or
  // failed (0xC40) record, lowering that counter once per record, then save.
  // The number removed.
  int RemoveRunningTasks();
  int RemoveFinishedTasks();
  int RemoveFailedTasks();
  // 1 when a record of the machine is in state 0xE00 exactly and has the
  // template name (case-insensitive), else 0.
  [[nodiscard]] int IsTaskWaitingForClient(std::string_view template_name, uint32_t machine_id);
  // The first matching record's template name (at most 63 bytes kept).
  // 1 done; 0 no record or an empty name.
  int SetActiveTaskTemplate(uint32_t task_id, uint32_t machine_id, std::string_view name);
  // The end time, -1 when there is no such record.
  [[nodiscard]] int64_t GetActiveTaskEndTime(uint32_t task_id, uint32_t machine_id);
  // The qCommID of the first record of the task, 0 when none.
  [[nodiscard]] uint32_t GetTaskQCommId(uint32_t task_id);
  // Every record of the task at that address gets mark 1 (flag nonzero) or -1.
  // The number of records marked.
  int SetActiveTaskMark(uint32_t task_id, uint32_t ipv4, uint8_t flag);
  // 1 when a record has that task id.
  [[nodiscard]] int ActiveTaskIdExists(uint32_t task_id);

  // Writes the table to `path` (the console's "activetasks.dat"): 0, or -1.
  [[nodiscard]] int WriteActiveTasksFile(const std::string& path);
  // Writes "activetasks.sav": 1, or -1 (nothing changed).
  [[nodiscard]] int SaveActiveTasks();
  // Reads "activetasks.sav" (results above). At most the stored count of
  // records is read; a count larger than the records present loads the whole
  // records (2). A damaged file (cut inside its header or its records, or
  // holding bytes past its counted records) is set aside before the table goes
  // on without it.
  [[nodiscard]] int LoadActiveTasks();

  std::vector<proto::ActiveTaskRecord> records();
  ActiveTaskCounters counters();
  std::string save_path() const;

 private:
  // REQUIRES: realloc_activetasks_mutex_ held.
  // The positions of the records of (task id, machine id), through the index
  // (made again first when records moved or may have been changed).
  std::vector<size_t> positions_locked(uint32_t task_id, uint32_t machine_id);
  // The first of them, or records_.size() when there is none.
  size_t first_locked(uint32_t task_id, uint32_t machine_id);
  void reindex_locked();
  static uint64_t key(uint32_t task_id, uint32_t machine_id) { return (uint64_t{task_id} << 32) | machine_id; }
  int set_state_locked(uint32_t task_id, uint32_t machine_id, uint32_t state);
  void set_record_state_locked(size_t index, uint32_t state);
  void lower_for_removal_locked(uint32_t flags);
  int remove_where_locked(uint32_t mask_a, uint32_t mask_b, uint32_t ActiveTaskCounters::*counter);
  int write_locked(const std::string& path);
  int save_locked();

  // Constant after construction.
  const std::string server_dir_;
  const Clock& clock_;
  std::function<void()> after_write_;

  std::mutex realloc_activetasks_mutex_;  // REALLOC_ACTIVETASKS_MUTEX
  std::vector<proto::ActiveTaskRecord> records_;
  ActiveTaskCounters counters_;
  // Positions in records_ by (task id, machine id), so that an agent's answer
  // finds its record without a walk over every machine's. Made again on the
  // next look-up after records were removed, loaded or handed out (Locked).
  std::unordered_multimap<uint64_t, size_t> index_;
  bool index_stale_ = true;
};

}  // namespace vr::tasks
