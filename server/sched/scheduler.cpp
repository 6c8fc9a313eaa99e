// The server's scheduled events and the scheduler thread (see scheduler.h).
#include "server/sched/scheduler.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <new>
#include <system_error>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/proto/messages.h"

namespace vr::sched {
namespace {

// The bit of the flags word that, with 0xC00, asks for a run at the next pass.
constexpr uint32_t kRunNowBit = proto::kTaskStateRunNow & ~proto::kTaskStateMark;

// Records follow each other in table order with no header or count, so an empty table gives zero
// bytes and the file length alone tells how many events it holds: two events make 624 bytes.
std::vector<uint8_t> encode_table(const std::vector<proto::SchedEventRecord>& events) {
  ByteWriter w(events.size() * proto::SchedEventRecord::kSize);
  for (const auto& ev : events) proto::encode(w, ev);
  return w.take();
}

std::vector<uint8_t> task_id_bytes(uint32_t task_id) {
  ByteWriter w(4);
  w.u32(task_id);
  return w.take();
}

// Must be called after the event got its new date and counter, since the head is encoded from `ev`
// as it stands.
std::vector<uint8_t> moved_notice(uint32_t old_id, uint32_t new_id, const proto::SchedEventRecord& ev) {
  ByteWriter w(8 + proto::SchedEventRecord::kHeadSize);
  w.u32(old_id);
  w.u32(new_id);
  proto::encode_head(w, ev);
  return w.take();
}

}  // namespace

SchedDate sched_date_of_event(const proto::SchedEventRecord& ev) {
  SchedDate d;
  d.day = ev.day;
  d.month = ev.month;
  d.year = ev.year;
  d.second = ev.second;
  d.minute = ev.minute;
  d.hour = ev.hour;
  return d;
}

// Leaves kind, flags, counter and task id alone, so run_pass() can move an event without touching
// the rest.
void set_event_date(proto::SchedEventRecord& ev, const SchedDate& d) {
  ev.day = d.day;
  ev.month = d.month;
  ev.year = d.year;
  ev.second = d.second;
  ev.minute = d.minute;
  ev.hour = d.hour;
}

// Reads nothing from disk: the table is loaded later, by sched_create(), LoadSchedule() or the
// first AddScheduledEvent().
Scheduler::Scheduler(std::string server_dir, const Clock& clock, TaskIdSource& task_ids,
                     PendingTaskFiles& task_files, ConsoleNotifier& console)
    : server_dir_(std::move(server_dir)),
      clock_(clock),
      task_ids_(task_ids),
      task_files_(task_files),
      console_(console) {}

// The thread must be joined here: the wake members are declared after thread_, so they would be
// destroyed before the jthread's own destructor could join it.
Scheduler::~Scheduler() { sched_stop(); }

std::string Scheduler::schedule_path() const { return path_join(server_dir_, kSchedFileName); }

// ---- thread ----------------------------------------------------------------

int Scheduler::sched_create(TaskLauncher& launcher) {
  std::lock_guard thread_lock(thread_mutex_);
  // Joined before main_mutex_ is taken, because the old thread needs that mutex to finish its pass
  // and would otherwise never end.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  int result = kSchedOk;
  {
    std::lock_guard lock(main_mutex_);
    launcher_ = &launcher;
    // A restart keeps the table in memory and does not read the file again.
    if (!loaded_) result = load_locked();
  }
  // After a file error the thread still starts, on an empty table; loaded_ stays false, so the
  // next AddScheduledEvent() tries the load again.
  if (result == kSchedNoMemory) return result;
  {
    std::lock_guard lock(wake_mutex_);
    wake_ = false;
  }
  thread_ = std::jthread([this](std::stop_token st) { thread_main(st); });
  return result;
}

void Scheduler::sched_stop() {
  std::lock_guard thread_lock(thread_mutex_);
  if (!thread_.joinable()) return;
  // Ends a wait at once, as the waits take the stop token; a pass under way is finished first.
  thread_.request_stop();
  thread_.join();
}

bool Scheduler::thread_running() const {
  std::lock_guard thread_lock(thread_mutex_);
  return thread_.joinable();
}

void Scheduler::wake() {
  {
    std::lock_guard lock(wake_mutex_);
    // The flag is set under the mutex so that a wake between the thread's check and its sleep is
    // not lost. A wake during a pass stays set and ends the next wait immediately.
    wake_ = true;
  }
  wake_cv_.notify_all();
}

// Waits for a running pass to end, so the launcher never changes in the middle of one. With
// nullptr every launch counts as failed.
void Scheduler::set_launcher(TaskLauncher* launcher) {
  std::lock_guard lock(main_mutex_);
  launcher_ = launcher;
}

void Scheduler::thread_main(std::stop_token st) {
  while (!st.stop_requested()) {
    const std::chrono::milliseconds sleep = run_pass();
    std::unique_lock lock(wake_mutex_);
    // Needs its own branch: milliseconds::max() added to the current time in wait_for would
    // overflow. A sleep of zero takes neither branch and leads straight to the next pass.
    if (sleep == kSchedUntilWoken) {
      wake_cv_.wait(lock, st, [this] { return wake_; });
    } else if (sleep.count() > 0) {
      wake_cv_.wait_for(lock, st, sleep, [this] { return wake_; });
    }
    wake_ = false;
  }
}

// ---- the pass ----------------------------------------------------------------

std::chrono::milliseconds Scheduler::run_pass() {
  // Held during launches and console messages, so neither may call back into a table operation on
  // this thread: the mutex is not recursive.
  std::lock_guard lock(main_mutex_);
  const std::time_t now = clock_.now();
  bool retry = false;
  // The index advances only when the event stays; after an erase the next event already sits at
  // `i`.
  for (size_t i = 0; i < events_.size();) {
    proto::SchedEventRecord& ev = events_[i];
    const std::optional<std::time_t> when = sched_event_time(sched_date_of_event(ev));
    // A record with year 0, for example, ends here, since sched_event_time() refuses years below
    // 1969.
    if (!when) {
      const uint32_t id = ev.task_id;
      erase_locked(i);
      (void)save_locked();
      console_.send_to_console(proto::kMsgSchedFired, task_id_bytes(id));
      continue;
    }
    const SchedDue due = sched_classify(now, *when, ev.flags);
    if (due == SchedDue::kNotYet) {
      ++i;
      continue;
    }
    // An event that moves on after this pass needs a new task id. It is taken
    // before the launch: when none can be had the pass ends with the event
    // neither launched nor moved, so a launched event is never left due in the
    // table to be launched again at the next pass.
    const bool moves = due != SchedDue::kRunNow &&
                       (ev.flags & proto::kSchedEventActive) == proto::kSchedEventActive &&
                       sched_kind_recurs(ev.kind);
    std::optional<uint32_t> new_id;
    if (moves) {
      new_id = task_ids_.take_task_id();
      if (!new_id) {
        // Events before this one are already handled; those after it wait for the retry as well.
        retry = true;  // try again at the next pass
        break;
      }
    }
    int launch = 0;
    int64_t took = 0;
    if (due != SchedDue::kLate) {
      // The launcher gets the record as it was before the flags, date and id change below.
      const proto::SchedEventRecord copy = ev;
      const std::time_t before = clock_.now();
      launch = launcher_ != nullptr ? launcher_->send_pending_task(copy.task_id, copy) : -1;
      // A clock set back during the launch must not give a negative duration.
      took = std::max<int64_t>(0, static_cast<int64_t>(clock_.now()) - before);
    }
    // A late event was not launched, so `launch` is still 0 and it goes on to be moved or deleted.
    if (launch != 0) {
      // The event is gone; the console drops its row instead of showing a
      // task that will never run.
      const uint32_t id = ev.task_id;
      erase_locked(i);
      (void)save_locked();
      console_.send_to_console(proto::kMsgSchedFired, task_id_bytes(id));
      continue;
    }
    // Only the one bit goes: 0xC11 becomes 0xC01 and the event stays, while 0xC10 becomes 0xC00
    // and it is deleted below.
    if (due == SchedDue::kRunNow) ev.flags &= ~kRunNowBit;
    if ((ev.flags & proto::kSchedEventActive) != proto::kSchedEventActive) {
      erase_locked(i);
      (void)save_locked();
      continue;
    }
    if (due == SchedDue::kRunNow) {
      (void)save_locked();  // the cleared run-now flag must survive a restart
      // The date is untouched, so the regular run still takes place at its own time.
      ++i;
      continue;
    }
    // Run once, and kinds without a step: moving them by no step would launch
    // them again at every pass, so they end here like a run-once event.
    std::optional<SchedDate> next_date;
    if (moves) {
      // An hourly event of 10:00:00 whose launch took 90 s counts from 10:01:30 and moves to
      // 11:01:30. The clock is read again so that the result lies after the launch's end.
      const std::optional<std::time_t> next = sched_next_after(*when + took, ev.kind, clock_.now());
      if (next) next_date = sched_date_of(*next);
    }
    // Also reached by a recurring event whose next time would pass kSchedMaxTime.
    if (!next_date) {
      const uint32_t id = ev.task_id;
      erase_locked(i);
      (void)save_locked();
      console_.send_to_console(proto::kMsgSchedFired, task_id_bytes(id));
      continue;
    }
    const uint32_t old_id = ev.task_id;
    // The guard avoids signed overflow at the lowest value.
    if (ev.run_counter > INT32_MIN) --ev.run_counter;
    set_event_date(ev, *next_date);
    (void)task_files_.copy_task_file_for_next_run(old_id, *new_id);
    // Set only after the task file was copied, which needs the old id.
    ev.task_id = *new_id;
    (void)save_locked();
    console_.send_to_console(proto::kMsgSchedEventMoved, moved_notice(old_id, *new_id, ev));
    ++i;
  }
  // next_pass_locked() would return zero for the event still due, and the thread would spin
  // without pause.
  if (retry) return std::chrono::milliseconds(kSchedRetryMs);
  return next_pass_locked(clock_.now());
}

std::chrono::milliseconds Scheduler::next_pass_locked(std::time_t now) const {
  // The recheck guards against a wall clock set forward past an event; with
  // no event there is nothing to pass over.
  if (events_.empty()) return kSchedUntilWoken;
  int64_t wait_ms = kSchedRecheckMs;
  for (const auto& ev : events_) {
    const std::optional<std::time_t> when = sched_event_time(sched_date_of_event(ev));
    if (!when || sched_classify(now, *when, ev.flags) != SchedDue::kNotYet) return std::chrono::milliseconds(0);
    // An event 3 s ahead gives 3000 ms; one an hour ahead is capped at 5000.
    wait_ms = std::min<int64_t>(wait_ms, (static_cast<int64_t>(*when) - static_cast<int64_t>(now)) * 1000);
  }
  return std::chrono::milliseconds(wait_ms);
}

// ---- table operations ------------------------------------------------------------

void Scheduler::erase_locked(size_t index) {
  // Keeps the order of the rest but invalidates references into the table, which is why run_pass()
  // copies the id first.
  events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(index));
}

int Scheduler::LoadSchedule() {
  std::lock_guard lock(main_mutex_);
  return load_locked();
}

// events_ and loaded_ change only on success, so a failed load leaves the table as it was.
int Scheduler::load_locked() {
  std::lock_guard file_lock(sched_event_file_mutex_);
  const std::string path = schedule_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // An error from exists() leaves open whether the file is there, so no empty file may be
    // written over it.
    if (ec || !write_file_atomic(path, std::string_view{})) return kSchedFileError;
    events_.clear();
    loaded_ = true;
    return kSchedNewFile;
  }
  try {
    const auto data = read_file(path);
    if (!data) return kSchedFileError;
    size_t trailing = 0;
    std::vector<proto::SchedEventRecord> events = proto::decode_sched_file(*data, &trailing);
    // A file of 700 bytes holds two whole records (624 bytes) and 76 trailing bytes.
    if (trailing != 0) {
      // Keep the damaged bytes for an operator and the whole records for the
      // table; the file on disk then holds exactly what the table holds.
      if (set_file_aside(path).empty()) return kSchedFileError;
      if (!write_file_atomic(path, encode_table(events))) return kSchedFileError;
    }
    events_ = std::move(events);
    loaded_ = true;
    return kSchedOk;
  } catch (const std::bad_alloc&) {
    return kSchedNoMemory;
  }
}

int Scheduler::SaveSchedule() {
  std::lock_guard lock(main_mutex_);
  return save_locked();
}

// Always writes the whole table, so after a failed write the next successful save brings the file
// up to date.
int Scheduler::save_locked() {
  try {
    const std::vector<uint8_t> bytes = encode_table(events_);
    std::lock_guard file_lock(sched_event_file_mutex_);
    return write_file_atomic(schedule_path(), bytes) ? kSchedOk : kSchedFileError;
  } catch (const std::bad_alloc&) {
    return kSchedNoMemory;
  }
}

int Scheduler::AddScheduledEvent(uint32_t task_id, const proto::SchedEventRecord& event) {
  const int r = add_event(task_id, event);
  // Called once add_event() has released main_mutex_, so the woken thread can start its pass.
  if (r == kSchedOk) wake();
  return r;
}

int Scheduler::add_event(uint32_t task_id, const proto::SchedEventRecord& event) {
  std::lock_guard lock(main_mutex_);
  // Without this load, the save below would replace the stored events with just the new one.
  if (!loaded_) {
    const int r = load_locked();
    if (r != kSchedOk && r != kSchedNewFile) return r;
  }
  for (const auto& ev : events_)
    if (ev.task_id == task_id) return kSchedDuplicate;
  try {
    events_.push_back(event);
  } catch (const std::bad_alloc&) {
    return kSchedNoMemory;
  }
  // The parameter wins over whatever id the passed record carries.
  events_.back().task_id = task_id;
  const int r = save_locked();
  // The new event is still the last one, as main_mutex_ has been held since the append.
  if (r != kSchedOk) events_.pop_back();
  return r;
}

int Scheduler::DeleteScheduledEvent(uint32_t task_id) {
  std::lock_guard lock(main_mutex_);
  for (size_t i = 0; i < events_.size(); ++i) {
    if (events_[i].task_id != task_id) continue;
    erase_locked(i);
    return save_locked();
  }
  return kSchedNotFound;
}

// Does not wake the thread: with an event in the table it sleeps at most kSchedRecheckMs, and then
// sees the new date.
int Scheduler::ModifyScheduledEvent(uint32_t task_id, const proto::SchedEventRecord& event) {
  std::lock_guard lock(main_mutex_);
  for (auto& ev : events_) {
    if (ev.task_id != task_id) continue;
    ev = event;
    ev.task_id = task_id;
    return save_locked();
  }
  return kSchedNotFound;
}

// Written from memory, not copied from "scheduler.dat".
int Scheduler::ExportSchedule(const std::string& path) {
  std::lock_guard lock(main_mutex_);
  try {
    return write_file_atomic(path, encode_table(events_)) ? 0 : -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int Scheduler::ScheduledEventExists(uint32_t task_id) const {
  std::lock_guard lock(main_mutex_);
  for (const auto& ev : events_)
    if (ev.task_id == task_id) return 1;
  return 0;
}

std::vector<proto::SchedEventRecord> Scheduler::events() const {
  std::lock_guard lock(main_mutex_);
  return events_;
}

}  // namespace vr::sched
