// One run of the new-task wizard without its pages: the template, the run's own
// copy in the console's "Temp/" folder that every page edits, the defaults
// copy, the schedule and its record; and what Finish does with them.
//
// Each run has its own copy: "<name>.tsk" (the template's name with "tsk"
// after its last dot), or "<name>_<n>.tsk" while another run of this console
// holds that one (TaskCopies), so two wizards on one template never overwrite
// each other's options and targets. The copies stay after the run.
//
// No widgets. CreateNewTask waits for the network: a worker only.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/proto/task_records.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/server_requests.h"
#include "console/tasks/new_task_record.h"

namespace vr::console {

// The copies held by the runs of one console.
class TaskCopies {
 public:
  // The first free copy name for the template in `temp_folder` (ends in '/'),
  // now held; empty when the template has no usable name or none is free.
  std::string Reserve(const std::string& temp_folder, const std::string& template_path);
  void Release(const std::string& copy_path);

 private:
  std::mutex mutex_;
  std::set<std::string> held_;
};

struct NewTaskRun {
  std::string template_path;
  std::string copy_path;  // TaskCopies::Reserve
  bool targets_page = false;
  bool copied = false;  // the template was copied (once per run)
  bool save_as_default = false;
  std::string defaults_path;  // the ".ts_" sent with 8186; empty when not wanted
  bool schedule_left = false;  // the schedule page was once left with Next
  ScheduleInput schedule;
  proto::SchedEventRecord record;
};

// Copies the template to the run's copy unless it was copied already in this
// run (a second visit keeps the edited copy). false when it cannot be copied.
[[nodiscard]] bool CopyTemplateOnce(NewTaskRun& run);

// "Save settings as default": when `save`, the copy as it is now goes to the
// ".ts_" beside it named after the template ("<name>.ts_"), which becomes the
// defaults path; else the defaults path is empty. false when the copy failed
// (the defaults path is then empty too).
[[nodiscard]] bool KeepAsDefaults(NewTaskRun& run, bool save);

// The schedule page's Next: the input checked (text 405 when it may not be
// left), then kept with the record made of it. Returns the error text.
std::string LeaveSchedule(NewTaskRun& run, const ScheduleInput& input);

// How Finish ended.
enum class CreationOutcome {
  kAnswered,  // the server answered (its result went to the dispatcher)
  kNotSent,   // the server did not take 9010 (text 64761)
  kNoAnswer,  // no answer within the limit (text 64760)
  kBusy,      // another creation did not end within the limit (text 64761)
};

// Finish, on a worker: the ".ts_" with 8186 when one was kept (its result is
// not looked at); the record waits for its answer (PendingTaskCreation) while
// 9010 goes out with the copy's path under the wait dialog (373); the log line
// after the send; then up to `answer_limit` for the answer. A send that fails
// and a missing answer close the wait dialog and say so in a box.
CreationOutcome CreateNewTask(ConsoleContext& ctx, ConsoleUi& ui, ServerRequests& requests, const NewTaskRun& run,
                              std::chrono::milliseconds answer_limit);

}  // namespace vr::console
