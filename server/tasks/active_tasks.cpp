// The running-task table (see active_tasks.h).
#include "server/tasks/active_tasks.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/proto/messages.h"

namespace vr::tasks {
namespace {

// Keeps the running-task records in one vector, with per-state counters and an index from task id
// and machine id to vector position. Every entry point works under realloc_activetasks_mutex_, and
// the _locked helpers rely on it being held. Removing records shifts positions, so it only marks
// the index stale, and the next lookup by pair rebuilds it. Removals write the save file
// themselves, while additions and state changes stay in memory until a later save. Loading
// replaces the whole table.
constexpr uint32_t kRunNowBit = 0x10;

bool has_all(uint32_t flags, uint32_t mask) { return (flags & mask) == mask; }

// Stops at 0 because the counters come from the loaded file and are not recounted from the
// records; an unsigned decrement below 0 would wrap to 4294967295.
void lower(uint32_t& counter) {
  if (counter > 0) --counter;
}

// The counter a state word counts in (compared exactly, as states are stored).
uint32_t ActiveTaskCounters::*counter_of(uint32_t state) {
  switch (state) {
    case proto::kTaskStateRunning: return &ActiveTaskCounters::running;
    case proto::kTaskStateFinished:
    case proto::kTaskStateFinishedWithErrors: return &ActiveTaskCounters::finished;
    case proto::kTaskStateFailed: return &ActiveTaskCounters::failed;
    default: return nullptr;
  }
}

// Folds only ASCII letters, independent of the locale; other bytes must match exactly.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

std::string cut(std::string_view text, size_t field_size) {
  return std::string(text.substr(0, fit_text_length(text, field_size)));
}

// Times are stored as u32 seconds since 1970.
uint32_t now_u32(const Clock& clock) {
  const std::time_t t = clock.now();
  // Clamps at both ends instead of wrapping, so a clock before 1970 gives 0 and one past the u32
  // range gives 0xFFFFFFFF.
  if (t < 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(t, 0xFFFFFFFFll));
}

}  // namespace

ActiveTaskTable::ActiveTaskTable(std::string server_dir, const Clock& clock)
    : server_dir_(std::move(server_dir)), clock_(clock) {}

std::string ActiveTaskTable::save_path() const { return path_join(server_dir_, kActiveTasksSaveFile); }

// Appends without looking for an existing record, so the same task and machine pair can occur more
// than once; the lookups below allow for that. No counter changes here, and nothing is saved.
int ActiveTaskTable::AddActiveTask(uint32_t machine_id, uint32_t task_id, uint32_t qcomm_id,
                                   const proto::SchedEventRecord& event, int32_t countdown,
                                   std::string_view template_name, uint32_t ipv4) {
  std::lock_guard lock(realloc_activetasks_mutex_);
  try {
    proto::ActiveTaskRecord r;
    r.event = event;
    r.event.task_id = 0;
    // Adds the state to the event's own flags. The first state change replaces the whole word, so
    // those other flags last only until then.
    r.event.flags |= proto::kTaskStateTryingToStart;
    r.task_id = task_id;
    r.ipv4 = ipv4;
    r.machine_id = machine_id;
    r.address_text = format_ipv4(ipv4);
    r.qcomm_id = qcomm_id;
    r.mark = 1;
    r.start_time = now_u32(clock_);
    r.end_time = 0;
    r.countdown = countdown;
    r.template_name = cut(template_name, proto::ActiveTaskRecord::kTemplateSize);
    records_.push_back(std::move(r));
  } catch (const std::bad_alloc&) {
    return -1;  // the table stays as it was
  }
  // The record is already in the table, so a failure here must not be reported as a failed add; it
  // only costs a rebuild at the next lookup. A stale index is left alone because that rebuild will
  // pick the record up.
  if (!index_stale_) {
    try {
      index_.emplace(key(task_id, machine_id), records_.size() - 1);
    } catch (const std::bad_alloc&) {
      index_stale_ = true;
    }
  }
  return 0;
}

void ActiveTaskTable::reindex_locked() {
  index_.clear();
  index_.reserve(records_.size());
  for (size_t i = 0; i < records_.size(); ++i) index_.emplace(key(records_[i].task_id, records_[i].machine_id), i);
  // Cleared last, so running out of memory halfway leaves the index marked stale rather than
  // trusted while incomplete.
  index_stale_ = false;
}

// Returns the position of every record with this pair, in ascending order, or an empty list. The
// positions hold only until a record is removed or the table is reloaded, so use them under the
// same lock.
std::vector<size_t> ActiveTaskTable::positions_locked(uint32_t task_id, uint32_t machine_id) {
  std::vector<size_t> at;
  try {
    if (index_stale_) reindex_locked();
    const auto [from, to] = index_.equal_range(key(task_id, machine_id));
    for (auto it = from; it != to; ++it) at.push_back(it->second);
  } catch (const std::bad_alloc&) {
    // No memory for the index: a walk finds them all the same.
    index_.clear();
    index_stale_ = true;
    // Drops positions gathered before the failure, which the walk would otherwise add a second
    // time.
    at.clear();
    for (size_t i = 0; i < records_.size(); ++i) {
      if (records_[i].task_id == task_id && records_[i].machine_id == machine_id) at.push_back(i);
    }
  }
  // The index promises no order among equal keys; sorting makes first_locked pick the earliest
  // record.
  std::sort(at.begin(), at.end());
  return at;
}

// Returns records_.size() when there is no match, which callers must test before indexing.
size_t ActiveTaskTable::first_locked(uint32_t task_id, uint32_t machine_id) {
  const auto at = positions_locked(task_id, machine_id);
  return at.empty() ? records_.size() : at.front();
}

// Moves the record from its old state's counter to the new one's. With running 3 and finished 1, a
// running record that finishes leaves 2 and 2 and gets an end time. Setting the same counted state
// again lowers and raises one counter, but renews the end time of a finished or failed record.
void ActiveTaskTable::set_record_state_locked(size_t index, uint32_t state) {
  proto::ActiveTaskRecord& r = records_[index];
  // counter_of compares whole words, so the run-now bit is masked off first; a word with other
  // extra bits matches no counter and lowers nothing.
  if (auto c = counter_of(r.event.flags & ~kRunNowBit)) lower(counters_.*c);
  if (auto c = counter_of(state)) ++(counters_.*c);
  r.event.flags = state;
  if (state == proto::kTaskStateStarting) r.start_time = now_u32(clock_);
  if (counter_of(state) != nullptr && state != proto::kTaskStateRunning) r.end_time = now_u32(clock_);
}

// Changes every duplicate of the pair, unlike the countdown, restart and template setters, which
// touch only the first.
int ActiveTaskTable::set_state_locked(uint32_t task_id, uint32_t machine_id, uint32_t state) {
  int set = 0;
  for (size_t i : positions_locked(task_id, machine_id)) {
    set_record_state_locked(i, state);
    ++set;
  }
  return set;
}

int ActiveTaskTable::SetActiveTaskState(uint32_t task_id, uint32_t machine_id, uint32_t state) {
  std::lock_guard lock(realloc_activetasks_mutex_);
  return set_state_locked(task_id, machine_id, state);
}

bool ActiveTaskTable::SetActiveTaskCountdown(uint32_t task_id, uint32_t machine_id, int32_t value) {
  std::lock_guard lock(realloc_activetasks_mutex_);
  const size_t at = first_locked(task_id, machine_id);
  if (at >= records_.size()) return false;
  records_[at].countdown = value;
  return true;
}

// Resets times and countdown only; the state word and counters stay as they are, so a new state
// has to be set through SetActiveTaskState.
bool ActiveTaskTable::RestartActiveTask(uint32_t task_id, uint32_t machine_id) {
  std::lock_guard lock(realloc_activetasks_mutex_);
  const size_t at = first_locked(task_id, machine_id);
  if (at >= records_.size()) return false;
  auto& r = records_[at];
  r.start_time = now_u32(clock_);
  r.end_time = 0;
  r.countdown = kLaunchCountdown;
  return true;
}

// Tests by mask where counter_of compares exactly, so a running record that also carries the
// run-now bit is still taken off its counter.
void ActiveTaskTable::lower_for_removal_locked(uint32_t flags) {
  if (has_all(flags, proto::kTaskStateRunning)) lower(counters_.running);
  if (has_all(flags, proto::kTaskStateFinished)) lower(counters_.finished);
  if (has_all(flags, proto::kTaskStateFinishedWithErrors)) lower(counters_.finished);
  if (has_all(flags, proto::kTaskStateFailed)) lower(counters_.failed);
}

// Takes no lock here, since RemoveActiveTasks takes it. The result is 1 or 0.
int ActiveTaskTable::RemoveActiveTask(uint32_t task_id, uint32_t machine_id) {
  const proto::TaskPair pair{task_id, machine_id};
  return RemoveActiveTasks(std::span<const proto::TaskPair>(&pair, 1));
}

// Handles the whole list under one lock with at most one save. Each pair removes only the first
// matching record, so a pair listed twice removes two duplicates if they exist. The return value
// counts removals even when the save fails.
int ActiveTaskTable::RemoveActiveTasks(std::span<const proto::TaskPair> pairs) {
  std::lock_guard lock(realloc_activetasks_mutex_);
  int removed = 0;
  for (const proto::TaskPair& p : pairs) {
    // Searches the vector directly because each erase makes the index stale, and using it would
    // mean a rebuild per pair.
    auto it = std::find_if(records_.begin(), records_.end(), [&](const proto::ActiveTaskRecord& r) {
      return r.task_id == p.task_id && r.machine_id == p.machine_id;
    });
    if (it == records_.end()) continue;
    lower_for_removal_locked(it->event.flags);
    records_.erase(it);
    index_stale_ = true;
    ++removed;
  }
  if (removed > 0) (void)save_locked();
  return removed;
}

// Removes the records that contain all bits of either mask, and lowers the one counter once for
// each. It saves even when nothing matched.
int ActiveTaskTable::remove_where_locked(uint32_t mask_a, uint32_t mask_b,
                                         uint32_t ActiveTaskCounters::*counter) {
  const auto matches = [&](const proto::ActiveTaskRecord& r) {
    // A zero mask_b means there is no second mask; has_all with 0 is true for any flags and would
    // empty the table.
    return has_all(r.event.flags, mask_a) || (mask_b != 0 && has_all(r.event.flags, mask_b));
  };
  // Compacted in place (erase-remove keeps the order and needs no new block).
  const auto first = std::remove_if(records_.begin(), records_.end(), matches);
  // Counted before the erase, which invalidates first.
  const int removed = static_cast<int>(records_.end() - first);
  records_.erase(first, records_.end());
  if (removed > 0) index_stale_ = true;
  for (int i = 0; i < removed; ++i) lower(counters_.*counter);
  (void)save_locked();
  return removed;
}

int ActiveTaskTable::RemoveRunningTasks() {
  std::lock_guard lock(realloc_activetasks_mutex_);
  return remove_where_locked(proto::kTaskStateRunning, 0, &ActiveTaskCounters::running);
}

int ActiveTaskTable::RemoveFinishedTasks() {
  std::lock_guard lock(realloc_activetasks_mutex_);
  return remove_where_locked(proto::kTaskStateFinished, proto::kTaskStateFinishedWithErrors,
                             &ActiveTaskCounters::finished);
}

int ActiveTaskTable::RemoveFailedTasks() {
  std::lock_guard lock(realloc_activetasks_mutex_);
  return remove_where_locked(proto::kTaskStateFailed, 0, &ActiveTaskCounters::failed);
}

// The state must equal the waiting word exactly, so a record with any further flag set does not
// count as waiting.
int ActiveTaskTable::IsTaskWaitingForClient(std::string_view template_name, uint32_t machine_id) {
  std::lock_guard lock(realloc_activetasks_mutex_);
  for (const auto& r : records_)
    if (r.machine_id == machine_id && r.event.flags == proto::kTaskStateWaitingForClient &&
        iequal(r.template_name, template_name))
      return 1;
  return 0;
}

int ActiveTaskTable::SetActiveTaskTemplate(uint32_t task_id, uint32_t machine_id, std::string_view name) {
  // An empty name is refused, so this call cannot clear a template.
  if (name.empty()) return 0;
  std::lock_guard lock(realloc_activetasks_mutex_);
  const size_t at = first_locked(task_id, machine_id);
  if (at >= records_.size()) return 0;
  records_[at].template_name = cut(name, proto::ActiveTaskRecord::kTemplateSize);
  return 1;
}

// Gives 0 for a record that has not ended since it was added or restarted, and -1 when there is no
// record. The wider signed type keeps -1 apart from every u32 time.
int64_t ActiveTaskTable::GetActiveTaskEndTime(uint32_t task_id, uint32_t machine_id) {
  std::lock_guard lock(realloc_activetasks_mutex_);
  const size_t at = first_locked(task_id, machine_id);
  return at < records_.size() ? static_cast<int64_t>(records_[at].end_time) : -1;
}

// A task id can belong to records of several machines; the first in table order answers. A result
// of 0 may also be a stored id of 0.
uint32_t ActiveTaskTable::GetTaskQCommId(uint32_t task_id) {
  std::lock_guard lock(realloc_activetasks_mutex_);
  for (const auto& r : records_)
    if (r.task_id == task_id) return r.qcomm_id;
  return 0;
}

// Walks all records because the index is keyed by machine id, not address. Every match is marked,
// with 1 for a nonzero flag and -1 for zero.
int ActiveTaskTable::SetActiveTaskMark(uint32_t task_id, uint32_t ipv4, uint8_t flag) {
  std::lock_guard lock(realloc_activetasks_mutex_);
  int marked = 0;
  for (auto& r : records_) {
    if (r.task_id != task_id || r.ipv4 != ipv4) continue;
    r.mark = flag != 0 ? 1 : -1;
    ++marked;
  }
  return marked;
}

int ActiveTaskTable::ActiveTaskIdExists(uint32_t task_id) {
  std::lock_guard lock(realloc_activetasks_mutex_);
  for (const auto& r : records_)
    if (r.task_id == task_id) return 1;
  return 0;
}

// ---- files -----------------------------------------------------------------------

int ActiveTaskTable::write_locked(const std::string& path) {
  // Encoding builds the file in memory and can run out of it; that is reported like a failed
  // write.
  try {
    proto::ActiveTasksHeader h;
    h.running = counters_.running;
    h.finished = counters_.finished;
    h.failed = counters_.failed;
    if (!write_file_atomic(path, proto::encode_active_tasks_file(h, records_))) return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Runs only after a successful write, whatever the path, and while the mutex is still held, so
  // the table cannot change between the write and the hook.
  if (after_write_) after_write_();
  return 0;
}

// Translates write_locked's 0 for success into the 1 that SaveActiveTasks returns; failure is -1
// in both.
int ActiveTaskTable::save_locked() { return write_locked(save_path()) == 0 ? 1 : -1; }

int ActiveTaskTable::WriteActiveTasksFile(const std::string& path) {
  std::lock_guard lock(realloc_activetasks_mutex_);
  return write_locked(path);
}

int ActiveTaskTable::SaveActiveTasks() {
  std::lock_guard lock(realloc_activetasks_mutex_);
  return save_locked();
}

int ActiveTaskTable::LoadActiveTasks() {
  std::lock_guard lock(realloc_activetasks_mutex_);
  // Everything is reset before the file is looked at, so each early return leaves an empty table
  // rather than the previous records.
  index_stale_ = true;
  records_.clear();
  counters_ = {};
  const std::string path = save_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return kLoadNoFile;
  try {
    const auto data = read_file(path);
    if (!data) return kLoadNoFile;
    int result = kLoadDone;
    const size_t size = data->size();
    // Names the first header word that is incomplete: a 10-byte file has its count and running
    // words but only half of the next, giving kLoadNoFinished. None of its words are used.
    if (size < 4) result = kLoadNoCount;
    else if (size < 8) result = kLoadNoRunning;
    else if (size < 12) result = kLoadNoFinished;
    else if (size < 16) result = kLoadNoFailed;
    if (result == kLoadDone) {
      // Decodes into locals so that a failed decode cannot leave the table half filled.
      proto::ActiveTasksHeader h;
      std::vector<proto::ActiveTaskRecord> records;
      size_t short_by = 0;
      if (!proto::decode_active_tasks_file(*data, &h, &records, &short_by)) return kLoadNoCount;
      records_ = std::move(records);
      counters_ = {h.running, h.finished, h.failed};
      // The records that could be decoded are already in the table and stay there.
      if (short_by > 0) result = kLoadShortRecord;
    }
    // Bytes past the counted records (a count that lost records, or a tail of
    // something else) are not read; the next save would drop them for good.
    const bool beyond_count =
        result == kLoadDone &&
        size - proto::ActiveTasksHeader::kSize > records_.size() * proto::ActiveTaskRecord::kSize;
    // Keep the bytes of a damaged file for an operator; the table goes on with
    // what could be read, and the next save writes a whole file.
    if ((result != kLoadDone && size > 0) || beyond_count) (void)set_file_aside(path);
    return result;
  } catch (const std::bad_alloc&) {
    // Memory may run out after the records were moved in, so both are cleared again; the index is
    // still marked stale from the start.
    records_.clear();
    counters_ = {};
    return kLoadNoMemory;
  }
}

// Returns a copy, which the caller can read without the lock. A separate counters() call may
// already reflect a later change.
std::vector<proto::ActiveTaskRecord> ActiveTaskTable::records() {
  std::lock_guard lock(realloc_activetasks_mutex_);
  return records_;
}

ActiveTaskCounters ActiveTaskTable::counters() {
  std::lock_guard lock(realloc_activetasks_mutex_);
  return counters_;
}

}  // namespace vr::tasks
