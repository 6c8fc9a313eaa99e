// One run of the new-task wizard and its Finish (see new_task_run.h).
#include "console/tasks/new_task_run.h"

#include <memory>
#include <string_view>

#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

// Carries one wizard run from a template file to a creation request. TaskCopies::Reserve picks the
// name of the run's copy, CopyTemplateOnce fills that file, and KeepAsDefaults and LeaveSchedule
// store what CreateNewTask later sends. CreateNewTask only reads the run, so the copy and the
// record must be complete before it is called. The set of held names has a mutex; a NewTaskRun has
// no lock of its own.
constexpr int kMaxCopies = 1000;

// The template's name without what follows its last dot ("run.tsi" -> "run");
// empty when it is no plain name.
std::string template_stem(const std::string& template_path) {
  const std::string name(base_name(template_path));
  if (!is_safe_base_name(name)) return {};
  // Only the last dot counts: "a.b.tsi" gives "a.b". A name whose single dot comes first gives an
  // empty stem, which callers treat as unusable.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash is kept so that a file name can be appended directly: "Temp/run.tsk" gives "Temp/".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool copy_file(const std::string& from, const std::string& to) {
  const auto bytes = read_file(from);
  return bytes && write_file_atomic(to, *bytes);
}

// A target group's name (text 787 when the console holds no such group) and
// the names of the clients it holds in the console's lists.
TargetGroupNames group_names(ConsoleContext& ctx, uint32_t group_id) {
  TargetGroupNames out{LoadResCString(kTextRequestUnknown), {}};
  ctx.tables.read([&out, group_id](const ClientTables& t) {
    for (const auto& g : t.groups) {
      if (g.group_id == group_id) out.name = g.name;
    }
    for (const auto& c : t.clients) {
      // Clients are matched by group id alone, so they are collected even when the group itself is
      // not in the list and the name stays the fallback text.
      if (c.group_id == group_id && c.machine_id != 0 && c.deleted == 0 && c.completely_deleted == 0) {
        out.clients.push_back(c.name);
      }
    }
    return 0;
  });
  return out;
}

}  // namespace

std::string TaskCopies::Reserve(const std::string& temp_folder, const std::string& template_path) {
  const std::string stem = template_stem(template_path);
  if (stem.empty()) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  for (int n = 0; n < kMaxCopies; ++n) {
    // For the stem "run" the tries are run.tsk, run_1.tsk and so on up to run_999.tsk. Only held
    // names are checked, not the disk, so a file left by an earlier run does not block its name.
    const std::string path = temp_folder + stem + (n == 0 ? std::string() : "_" + std::to_string(n)) + ".tsk";
    if (held_.insert(path).second) return path;
  }
  return {};
}

void TaskCopies::Release(const std::string& copy_path) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.erase(copy_path);
}

bool CopyTemplateOnce(NewTaskRun& run) {
  if (run.copied) return true;
  if (run.copy_path.empty() || !copy_file(run.template_path, run.copy_path)) return false;
  // Set only after the copy succeeded, so a failed attempt can be repeated.
  run.copied = true;
  return true;
}

bool KeepAsDefaults(NewTaskRun& run, bool save) {
  run.save_as_default = save;
  // Cleared before anything can fail, so a path from an earlier call is never sent after a failure
  // or a changed mind.
  run.defaults_path.clear();
  if (!save) return true;
  const std::string stem = template_stem(run.template_path);
  if (stem.empty() || run.copy_path.empty()) return false;
  // Named after the template, not the copy: Temp/run_1.tsk made from run.tsi gives Temp/run.ts_.
  const std::string path = folder_of(run.copy_path) + stem + ".ts_";
  if (!copy_file(run.copy_path, path)) return false;
  run.defaults_path = path;
  return true;
}

std::string LeaveSchedule(NewTaskRun& run, const ScheduleInput& input) {
  // A rejected input returns before the run is touched, so the schedule and record of an earlier
  // accepted visit stay.
  std::string error = ScheduleInputError(input);
  if (!error.empty()) return error;
  run.schedule = input;
  run.schedule_left = true;
  run.record = BuildScheduleRecord(input);
  return {};
}

// Begin and WaitAnswer each get the full limit, so with 30 seconds the call can wait about 60 in
// all.
CreationOutcome CreateNewTask(ConsoleContext& ctx, ConsoleUi& ui, ServerRequests& requests, const NewTaskRun& run,
                              std::chrono::milliseconds answer_limit) {
  if (run.save_as_default && !run.defaults_path.empty()) (void)requests.SendNewTaskMessage(run.defaults_path);
  // One creation in flight: the answer meets its own record.
  if (!ctx.new_task.Begin(run.record, answer_limit)) {
    ui.show_box(LoadResCString(kTextRequestCreateTaskCouldNot), LoadResCString2(kTextWizardErrorCaption),
                BoxIcon::kError);
    return CreationOutcome::kBusy;
  }
  ui.show_wait_dialog(LoadResCString(kTextRequestingCreateTask));
  if (requests.SendSchedCreate(run.record, run.copy_path) != 1) {
    // Gives up the pending creation, since no answer will come for a request that did not go out.
    ctx.new_task.Abandon();
    ui.close_wait_dialog();
    ui.show_box(LoadResCString(kTextRequestCreateTaskCouldNot), LoadResCString2(kTextWizardErrorCaption),
                BoxIcon::kError);
    return CreationOutcome::kNotSent;
  }
  const std::unique_ptr<IniTreeDb> task_file = IniTreeDb::Load(run.copy_path);
  const std::string line = NewTaskLogLine(
      run.record, task_file.get(), [&ctx](uint32_t id) { return GetClientNameById(ctx, id); },
      [&ctx](uint32_t id) { return group_names(ctx, id); });
  // The computer names came from the machines: shown, never obeyed.
  ctx.log().log_stamped("%s", printable_text(line).c_str());
  if (!ctx.new_task.WaitAnswer(answer_limit)) {
    ui.close_wait_dialog();
    ui.show_box(LoadResCString(kTextNewTaskServerDidNotAnswerRequest), LoadResCString2(kTextWizardErrorCaption),
                BoxIcon::kExclamation);
    return CreationOutcome::kNoAnswer;
  }
  return CreationOutcome::kAnswered;
}

}  // namespace vr::console
