// The maintenance thread, the time-out pass and the orphan scan (see
// maintenance.h).
#include "server/maintenance/maintenance.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <system_error>

#include "common/base/file_util.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "server/tasks/active_tasks.h"

namespace vr::maintenance {
namespace {

namespace fs = std::filesystem;

// Saves the running-task table, ages its records, fails those that ran out and clears out unused
// task files, pass by pass. The thread's loop calls tick(), tick() calls run_pass() once cadence_
// says a pass is due, and run_pass() does the steps in a fixed order. Failures are copied out
// under the table's lock and reported from the copies afterwards. passes_ and cadence_ have no
// lock, so while the thread runs nobody else may call tick() or run_pass().
constexpr uint32_t kStateFailed = 0xC40;

bool has_all(uint32_t flags, uint32_t bits) { return (flags & bits) == bits; }

// Finished, finished with errors, failed and waiting records never age.
bool ages(uint32_t state) {
  // The whole mask must match because the states share high bits: 0xC10 has the 0xC00 of 0xC40 but
  // not its 0x40, so it still ages, as does 0.
  return !has_all(state, 0xC20) && !has_all(state, 0xD00) && !has_all(state, 0xC40) && !has_all(state, 0xE00);
}

// The task id of a pending file name "%08x.tsk" or "%08x%08x.tsk".
bool pending_task_id(const std::string& name, uint32_t* id) {
  // Eight or sixteen hex digits plus the four characters of ".tsk".
  if (name.size() != 12 && name.size() != 20) return false;
  const size_t digits = name.size() - 4;
  for (size_t i = 0; i < digits; ++i) {
    // Also keeps std::stoul below from throwing: eight hex digits always parse and fit 32 bits.
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  std::string ext = name.substr(digits);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext != ".tsk") return false;
  *id = static_cast<uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16));
  return true;
}

}  // namespace

Maintenance::Maintenance(MaintenanceContext ctx, MaintenanceTiming timing)
    : ctx_(std::move(ctx)), timing_(timing), cadence_(static_cast<uint64_t>(timing.interval.count())) {}

Maintenance::~Maintenance() { stop(); }

bool Maintenance::start() {
  // A second start() while the thread runs is refused; after stop() it is possible again.
  if (thread_.joinable()) return false;
  try {
    thread_ = std::jthread([this](std::stop_token st) { MaintenanceThread(st); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Maintenance::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wait_cv_.notify_all();
  thread_.join();
  // A joined jthread keeps its stop request. Without the fresh object, a later run_pass() would
  // hand the orphan scan a token that is already stopped, and the scan would end at once.
  thread_ = std::jthread();
}

void Maintenance::log(const std::string& line) const {
  if (ctx_.log) ctx_.log(line);
}

void Maintenance::MaintenanceThread(std::stop_token st) {
  // The system's clock moves with the wait: the thread wakes when a pass is
  // due and not before. A clock the server was given is looked at every
  // timing_.sleep, as it may be moved on meanwhile.
  const bool system_clock = dynamic_cast<const SystemClock*>(ctx_.clock) != nullptr;
  (void)tick();  // starts the rhythm
  for (;;) {
    auto wait = std::chrono::milliseconds(cadence_.until_due(ctx_.clock->steady_ms()));
    if (!system_clock) wait = std::min(timing_.sleep, wait);
    {
      std::unique_lock lock(wait_mutex_);
      // The predicate is never true, so the wait ends by time or by a stop request, not by a
      // spurious wake-up.
      wait_cv_.wait_for(lock, st, wait, [] { return false; });
    }
    if (st.stop_requested()) break;
    ++wakeups_;
    (void)tick();
  }
}

bool Maintenance::tick() {
  if (!cadence_.take_due(ctx_.clock->steady_ms())) return false;
  run_pass();
  return true;
}

void Maintenance::run_pass() {
  // Saved before the ageing, so the file gets countdowns this pass has not stepped yet. A failed
  // save is logged and the pass goes on.
  if (ctx_.active_tasks->SaveActiveTasks() != 1) log("VRSERVER: cannot save the running tasks");
  (void)FailTimedOutTasks();
  if (ctx_.save_task_id) ctx_.save_task_id();
  if (++passes_ >= timing_.orphan_scan_every) {
    (void)RemoveOrphanTaskFiles(thread_.get_stop_token());
    passes_ = 0;
  }
}

std::vector<TaskFailure> Maintenance::FailTimedOutTasks() {
  std::vector<TaskFailure> failures;
  ctx_.active_tasks->with_lock([&](tasks::ActiveTaskTable::Locked& t) {
    auto& records = t.records();
    for (size_t i = 0; i < records.size(); ++i) {
      auto& r = records[i];
      if (!ages(r.state())) continue;
      // Called with the table's lock held, so the callback must not call back into the table.
      if (ctx_.notice_waiting && ctx_.notice_waiting(r.task_id, r.machine_id)) continue;
      // The guard avoids signed overflow at the lowest value.
      if (r.countdown > INT32_MIN) --r.countdown;
      // A countdown of 1 becomes 0 and fails in this same pass; 2 becomes 1 and lives on.
      if (r.countdown >= 1) continue;
      // Set before the copy is taken, so the report carries the new state and end time. It also
      // stops the ageing, so a later pass does not report the failure again.
      t.SetRecordState(i, kStateFailed);
      failures.push_back(TaskFailure{r, failure_cause(r.countdown)});
    }
  });
  // Files, console and alerts only after the table's lock is released.
  for (const auto& f : failures) report_failure(f);
  return failures;
}

// The status goes out first and does not depend on the result file; the file notice follows only
// when a file was written.
void Maintenance::report_failure(const TaskFailure& f) {
  const auto& r = f.record;
  proto::TaskStatus status{r.task_id, r.machine_id, kStateFailed, true, r.end_time};
  ctx_.console->send_to_console(proto::kMsgTaskStatus, proto::encode_task_status(status));

  if (auto alert = failure_alert(ctx_, f)) {
    if (ctx_.alerts != nullptr) {
      ctx_.alerts->raise_server_alert(*alert);
    } else {
      // No alert intake in this server: the alert goes to the log.
      log("VRSERVER: alert \"" + alert->subject + "\": " + alert->text);
    }
  }

  const std::string path = write_failure_result(ctx_, f);
  if (path.empty()) return;
  proto::ResultFileNotice notice{r.task_id, r.machine_id, path};
  ctx_.console->send_to_console(proto::kMsgTaskResultFile, proto::encode_result_file_notice(notice));
}

int Maintenance::RemoveOrphanTaskFiles(std::stop_token st) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(ctx_.pending_dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Names are gathered before anything is deleted, so the directory does not change under its
  // iterator, and sorting gives a fixed order. A folder that cannot be read yields no names and a
  // result of 0.
  std::sort(names.begin(), names.end());
  int removed = 0;
  for (const auto& name : names) {
    if (st.stop_requested()) break;
    uint32_t id = 0;
    if (!pending_task_id(name, &id)) continue;
    if (ctx_.active_tasks->ActiveTaskIdExists(id) == 1) continue;
    if (ctx_.scheduled_event_exists && ctx_.scheduled_event_exists(id)) continue;
    // A file that cannot be removed is not counted, and the scan moves on to the next.
    if (fs::remove(path_join(ctx_.pending_dir, name), ec)) ++removed;
  }
  return removed;
}

}  // namespace vr::maintenance
