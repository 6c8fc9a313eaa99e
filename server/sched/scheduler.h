// The server's scheduled events and the scheduler thread.
//
// Every scheduled task is a SchedEventRecord, kept in memory in table order and
// in "scheduler.dat" (the server folder; a bare sequence of 312-byte records),
// tied by its task id to the task file "%08x.tsk" of the "Pending Tasks" folder.
// The scheduler thread makes a pass over the table when an event falls due or
// the table changed (wake()), and sleeps in between (at most kSchedRecheckMs,
// so a change of the wall clock is noticed well within an event's due window):
//  - an event whose date cannot be held by a record is deleted and the console
//    is told with 9090 {u32 task id};
//  - an event 0-10 s due, or flagged run-now (flags 0xC10), is launched through
//    the TaskLauncher; an event more than 10 s late is not launched;
//  - a failed launch deletes the event and tells the console with 9090;
//  - after a run, a run-now flag is cleared; an event without all bits of 0xC01
//    is deleted quietly; a run-now event that has them stays; an event of a
//    kind without a step (run once, or no known kind) is deleted with 9090;
//  - a recurring event moves past now in one go (a late event skips every
//    missed run): its run counter goes down by 1, its date becomes the first
//    step after now counted from its time plus the launch's duration, it gets a
//    new task id and a copy of its task file without the launched-machine list,
//    the table is saved and the console gets 9091 {u32 old id, u32 new id,
//    the record's first 308 bytes}.
// Every change of the table is saved at once, atomically.
//
// Locks, in the server's order: main_mutex_ ("MAIN_MUTEX": the table, held
// for a whole pass, so a launch runs under it), then the launcher's own lock
// and the running-task table's; the task-id lock only for a moment inside
// TaskIdSource; sched_event_file_mutex_ ("SCHED_EVENT_FILE_MUTEX") only around
// reading and writing "scheduler.dat". No operation takes the task-id lock and
// then main_mutex_.
//
// Result codes of the table operations: 0 done, 1 new (empty) file, 3 the file
// cannot be read or written, 20 not found, 21 duplicate task id, 32778 no memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/base/clock.h"
#include "common/proto/task_records.h"
#include "server/sched/sched_ports.h"
#include "server/sched/sched_time.h"

namespace vr::sched {

inline constexpr int kSchedOk = 0;
inline constexpr int kSchedNewFile = 1;
inline constexpr int kSchedFileError = 3;
inline constexpr int kSchedNotFound = 20;
inline constexpr int kSchedDuplicate = 21;
inline constexpr int kSchedNoMutex = 32768;
inline constexpr int kSchedNoMemory = 32778;

inline constexpr const char* kSchedFileName = "scheduler.dat";
// The longest the thread sleeps with nothing due (a wall clock set forward is
// noticed before an event it passed is 10 s late).
inline constexpr int kSchedRecheckMs = 5000;
// The shortest time between passes while an event stays due (a pass that could
// not take a task id for it).
inline constexpr int kSchedRetryMs = 1000;
// What a pass over an empty table returns: nothing can fall due, so the thread
// sleeps until a change wakes it (a new event wakes it at once).
inline constexpr std::chrono::milliseconds kSchedUntilWoken = std::chrono::milliseconds::max();

// The calendar fields of an event, and an event with new calendar fields.
SchedDate sched_date_of_event(const proto::SchedEventRecord& ev);
void set_event_date(proto::SchedEventRecord& ev, const SchedDate& d);

class Scheduler {
 public:
  // `server_dir` holds "scheduler.dat". The references must outlive the object.
  Scheduler(std::string server_dir, const Clock& clock, TaskIdSource& task_ids,
            PendingTaskFiles& task_files, ConsoleNotifier& console);
  // Stops and joins the thread.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Loads the table when it has not been loaded, and starts the scheduler
  // thread with `launcher`; a thread already running is stopped and joined
  // first (so at most one thread ever runs). Result of the load: 0, 1 when the
  // file was new, 3 when it cannot be read, 32778 when memory runs out (the
  // thread is then not started).
  [[nodiscard]] int sched_create(TaskLauncher& launcher);
  // Stops and joins the thread (nothing when none runs). The table stays.
  void sched_stop();
  bool thread_running() const;
  // Makes the thread start its next pass now.
  void wake();

  // Sets the launcher without starting a thread (tests drive run_pass()).
  void set_launcher(TaskLauncher* launcher);
  // One pass over the table, as the thread makes it; how long the thread may
  // then sleep: until the earliest event falls due, at most kSchedRecheckMs
  // (zero when an event is due now), or kSchedUntilWoken with no event.
  std::chrono::milliseconds run_pass();

  // Reads "scheduler.dat" into the table (see the result codes above). A file
  // that ends in a partial record keeps its whole records: the damaged file is
  // set aside and the whole records are written back.
  [[nodiscard]] int LoadSchedule();
  // Rewrites "scheduler.dat" with the table: 0, or 3.
  [[nodiscard]] int SaveSchedule();
  // Appends `event` under `task_id` and saves: the save result (the event is
  // not kept when the save fails), 21 when the id exists, 32778 no memory.
  // A kept event wakes the thread (it may be sleeping on an empty table).
  [[nodiscard]] int AddScheduledEvent(uint32_t task_id, const proto::SchedEventRecord& event);
  // Removes the event (order kept) and saves: the save result, or 20.
  [[nodiscard]] int DeleteScheduledEvent(uint32_t task_id);
  // Replaces every field but the task id and saves: the save result, or 20.
  [[nodiscard]] int ModifyScheduledEvent(uint32_t task_id, const proto::SchedEventRecord& event);
  // Writes every record to `path` (the console's copy): 0, or -1.
  [[nodiscard]] int ExportSchedule(const std::string& path);
  // 1 when an event has that task id, else 0.
  [[nodiscard]] int ScheduledEventExists(uint32_t task_id) const;

  // A copy of the table, in order.
  std::vector<proto::SchedEventRecord> events() const;
  std::string schedule_path() const;

 private:
  // AddScheduledEvent under main_mutex_ (taken here).
  int add_event(uint32_t task_id, const proto::SchedEventRecord& event);
  // REQUIRES: main_mutex_ held.
  int load_locked();
  int save_locked();
  void erase_locked(size_t index);
  // How long until the earliest event falls due (see run_pass()).
  std::chrono::milliseconds next_pass_locked(std::time_t now) const;
  void thread_main(std::stop_token st);

  // Constant after construction.
  const std::string server_dir_;
  const Clock& clock_;
  TaskIdSource& task_ids_;
  PendingTaskFiles& task_files_;
  ConsoleNotifier& console_;

  // "MAIN_MUTEX": guards events_, loaded_ and launcher_.
  mutable std::mutex main_mutex_;
  std::vector<proto::SchedEventRecord> events_;
  bool loaded_ = false;
  TaskLauncher* launcher_ = nullptr;

  // "SCHED_EVENT_FILE_MUTEX": guards reads and writes of "scheduler.dat".
  std::mutex sched_event_file_mutex_;

  // The thread; thread_mutex_ serialises starting and stopping it.
  mutable std::mutex thread_mutex_;
  std::jthread thread_;
  std::mutex wake_mutex_;
  std::condition_variable_any wake_cv_;
  bool wake_ = false;
};

}  // namespace vr::sched
