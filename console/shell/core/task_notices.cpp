// Task and schedule notices applied to the console's task pages and tables.
#include "console/shell/core/task_notices.h"

#include <cstdio>
#include <ctime>
#include <exception>

#include "common/proto/messages.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/task_lookup.h"

namespace vr::console {

namespace {

// Applies server notices to the console's task tables and pages, and builds the texts that go with
// them. A notice that changes a table does so inside a single update call and turns to the UI only
// after that call has returned, using the values it handed back. A scheduled event that is not in
// the table ends the notice there, while an active task missing from the table is still passed on
// to the UI. Standard exceptions end in a log line and do not leave the worker.
std::string format_text(uint32_t id, int a) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, LoadResText(id), a);  // NOLINT: table texts carry one %d
  return buffer;
}

}  // namespace

std::string local_time_text(uint32_t seconds) {
  const std::time_t t = seconds;
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  char buffer[128];
  // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the buffer
  // is used only after a positive length.
  return std::strftime(buffer, sizeof buffer, "%c", &tm) > 0 ? std::string(buffer) : std::string();
}

uint32_t task_state_text_id(uint32_t state) {
  switch (state) {
    case proto::kTaskStateRunning: return kTextNoticeRunning;
    case proto::kTaskStateStarting: return kTextNoticeStarting;
    case proto::kTaskStateFailed: return kTextNoticeFailed;
    case proto::kTaskStateFinished: return kTextNoticeFinished;
    case proto::kTaskStateFinishedWithErrors: return kTextNoticeFinishedErrors;
    case proto::kTaskStateWaitingForClient: return kTextNoticeWaitingClientGetOnline;
    // 0 stands for a state without a text; TaskStatusThread drops such a notice before it touches
    // the table.
    default: return 0;
  }
}

std::string next_run_text(const proto::SchedEventRecord& e) {
  std::tm tm{};
  // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  tm.tm_year = static_cast<int>(e.year) - 1900;
  tm.tm_mon = static_cast<int>(e.month) - 1;
  tm.tm_mday = static_cast<int>(e.day);
  tm.tm_hour = static_cast<int>(e.hour);
  tm.tm_min = static_cast<int>(e.minute);
  tm.tm_sec = static_cast<int>(e.second);
  // timegm normalises the fields and fills in the weekday, with no time-zone shift.
  std::tm norm = tm;
  const std::time_t t = timegm(&norm);
  // If the conversion reports failure, the fields are formatted as they were received.
  if (t == static_cast<std::time_t>(-1)) norm = tm;
  char date[128] = "";
  char clock[32] = "";
  (void)std::strftime(date, sizeof date, "%A, %B %d, %Y", &norm);
  (void)std::strftime(clock, sizeof clock, "%H:%M:%S", &norm);
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, LoadResText(kTextNoticeAt), date, clock);  // "%s at %s"
  return buffer;
}

void TaskStatusThread(ConsoleContext& ctx, ConsoleUi& ui, const proto::TaskStatus& status) {
  if (!ctx.connected()) return;
  try {
    const uint32_t text_id = task_state_text_id(status.state);
    if (text_id == 0) return;
    // The 16-byte form carries the end time of a finished task; the table's
    // record (loaded before the task ended) keeps it from now on.
    const uint32_t end = ctx.active_tasks.update([&status](std::vector<proto::ActiveTaskRecord>& tasks) {
      // The end time comes from the notice if it carries one other than 0, otherwise from the
      // table's record. With extra 0 and a stored end time of 5000, the result is 5000 and the
      // record keeps it; without a record the result stays 0.
      uint32_t found = status.has_extra ? status.extra : 0;
      const int32_t i = FindActiveTaskIndex(tasks, status.task_id, status.machine_id);
      if (i >= 0) {
        proto::ActiveTaskRecord& record = tasks[static_cast<size_t>(i)];
        // The whole state word is replaced, so no bit of the earlier state remains.
        record.event.flags = status.state;
        if (found != 0) {
          record.end_time = found;
        } else {
          found = record.end_time;
        }
      }
      return found;
    });
    std::string end_text;
    if (status.state == proto::kTaskStateFinished) {
      end_text = end != 0 ? local_time_text(end) : std::string();
      // Covers both an end time of 0 and one that local_time_text could not convert, so a finished
      // task never gets an empty end text.
      if (end_text.empty()) end_text = LoadResCString(kTextNoticeUnknown);
    }
    (void)ui.set_task_state(status.task_id, status.machine_id, status.state,
                            status.state == proto::kTaskStateFinished ? end : 0, LoadResCString(text_id), end_text);
    // Read after set_task_state, so that the status line can count the task in its new state.
    const ActiveTaskCounters c = ui.active_task_counters();
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, LoadResText(kTextTasksRunningFinishedFailed), c.total, c.running, c.finished,
                  c.failed);
    ui.set_active_tasks_status(buffer);
  } catch (const std::exception&) {
    ctx.log().log_stamped("CONSOLE: %s", LoadResText(kTextCaughtExceptionTaskStastusChanged));
  }
}

void TaskResultTextThread(ConsoleContext& ctx, ConsoleUi& ui, const proto::TaskPair& pair,
                          const std::string& text) {
  if (!ctx.connected()) return;
  try {
    (void)ui.set_task_progress(pair.task_id, pair.machine_id, text);
  } catch (const std::exception&) {
    ctx.log().log_stamped("CONSOLE: %s", LoadResText(kTextCaughtExceptionTaskStastus));
  }
}

void SchedTaskDeletedThread(ConsoleContext& ctx, ConsoleUi& ui, uint32_t task_id) {
  if (!ctx.connected()) return;
  try {
    // The count is of listed rows: the table also keeps records the list leaves out.
    const int32_t listed = ctx.sched_tasks.update([task_id](std::vector<proto::SchedEventRecord>& tasks) {
      // -1 marks an event that is not in the table. It cannot be confused with 0, which is a valid
      // count once the last listed event is gone. Erasing and counting in the same update keeps
      // the number in step with the table.
      const int32_t i = FindSchedTaskIndex(tasks, task_id);
      if (i < 0) return int32_t{-1};
      tasks.erase(tasks.begin() + i);
      return static_cast<int32_t>(CountListedSchedTasks(tasks));
    });
    if (listed < 0) return;
    ui.remove_sched_task_row(task_id);
    ui.set_sched_tasks_status(format_text(kTextNoticeScheduledTasks, listed));
  } catch (const std::exception&) {
    ctx.log().log_stamped("CONSOLE: %s", LoadResText(kTextCaughtExceptionSchedDeletedMsg));
  }
}

void SchedTaskUpdatedThread(ConsoleContext& ctx, ConsoleUi& ui, const proto::SchedEventMoved& moved) {
  if (!ctx.connected()) return;
  try {
    // The copy takes the new id before it is stored, but the table is still searched by the old
    // id, under which the record was entered.
    proto::SchedEventRecord event = moved.event;
    event.task_id = moved.new_task_id;
    const bool found = ctx.sched_tasks.update([&](std::vector<proto::SchedEventRecord>& tasks) {
      const int32_t i = FindSchedTaskIndex(tasks, moved.old_task_id);
      if (i < 0) return false;
      // Overwriting in place keeps the event's position in the table.
      tasks[static_cast<size_t>(i)] = event;
      return true;
    });
    if (!found) return;
    // The row is still known by the old id at this point, so the UI needs that id to find it and
    // the event for what replaces it.
    ui.update_sched_task_row(moved.old_task_id, event, next_run_text(event));
  } catch (const std::exception&) {
    ctx.log().log_stamped("CONSOLE: %s", LoadResText(kTextCaughtExceptionSchedUpdatedMsg));
  }
}

void ShowSchedError(ConsoleUi& ui, uint32_t code) {
  // The general text serves every code without a text of its own, 0 included.
  uint32_t id = kTextErrorOccuredWhilePerformingRequested;
  if (code == 1)
    id = kTextSchedFileUnhandled;
  else if (code == 3)
    id = kTextSchedFileUnopened;
  else if (code == 20)
    id = kTextSchedTaskMissing;
  ui.show_box(LoadResCString(id), LoadResCString2(kTextConsoleCaption), BoxIcon::kError);
}

}  // namespace vr::console
