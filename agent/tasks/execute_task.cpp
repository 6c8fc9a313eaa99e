// ExecuteTaskFile: the task file's keys, routing or the type's run, the result
// file written complete and only then announced.
#include "agent/tasks/execute_task.h"

#include <cstdio>

#include "agent/tasks/notifier.h"
#include "agent/tasks/result_file.h"
#include "agent/tasks/task_format.h"
#include "agent/tasks/task_link.h"
#include "agent/tasks/task_router.h"
#include "agent/tasks/task_header.h"
#include "agent/tasks/task_texts.h"
#include "agent/tasks/task_types.h"
#include "common/base/bytes.h"
#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/port/log_file.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"

namespace vr::agent::tasks {
// Control runs straight down with early returns: a file that cannot be loaded, a header that
// cannot be read or an unknown type ends the run with its code, and a task for another qcomm port
// is handed to route_task. What remains is run by run_task_type, whose outcome decides whether a
// result file is written, which message announces it, what notice follows and which code is
// returned.
int ExecuteTaskFile(const TaskEnv& env, const std::string& task_folder, const TaskEntry& entry,
                    const std::string& task_file_path, std::stop_token stop,
                    std::string* package_out) {
  const std::string task_file = path_join(task_folder, base_name(task_file_path));
  (void)rewrite_dependencies(task_file, task_folder);
  // rewrite_dependencies works on the file on disk, so it must come before the load; a tree loaded
  // earlier would not show its changes.
  const auto task = IniTreeDb::Load(task_file);
  if (!task) return kExecCannotLoad;
  const auto spec = read_task_header(*task);
  if (!spec) return kExecNotRun;
  log_fmt(env.log, "VRAGENT: execute task [%s] type [%s] for qcommid [%d]...", spec->name.c_str(),
          spec->type.c_str(), static_cast<int>(spec->qcomm_id));

  if (spec->qcomm_id != kAgentQcommId) {
    // The router's code is returned as it is; none of the notices, the type check or the result
    // file below applies to a routed task.
    return route_task(env, *task, *spec, entry, task_file, stop);
  }

  if (env.notifier != nullptr) {
    if (auto text = start_message(*task)) env.notifier->show(NoticeKind::kWarning, *text);
  }
  if (!is_known_type(spec->type)) {
    log_fmt(env.log, "VRAGENT: unknown task type [%s]", spec->type.c_str());
    return kExecNotRun;
  }
  // A failed send does not stop the task. The link is used without a null check, so it must be
  // set, while the notifier may be null.
  if (announces_start(spec->type)) {
    ByteWriter w;
    w.u32(entry.task_id);
    w.u32(entry.machine_id);
    (void)env.link->send_server(proto::kMsgTaskStarted, w.take());
  }

  const TypeOutcome outcome =
      run_task_type(TypeContext{env, *task, *spec, task_folder, entry, stop, package_out});

  if (outcome.write_result) {
    ResultHeader header;
    header.machine_id = entry.machine_id;
    // Calling an empty std::function throws, so each is tested first; without them the header
    // carries address 0 and an empty name.
    header.machine_ip = env.own_address ? env.own_address() : 0;
    header.machine_name = env.computer_name ? env.computer_name() : std::string();
    header.template_name = spec->template_name.value_or(texts::kUnknown);
    header.description = outcome.title;
    header.written_at = env.clock != nullptr ? env.clock->now() : std::time(nullptr);
    const std::string path =
        path_join(env.results_folder, result_file_name(entry.task_id, entry.machine_id));
    // The announcement sits in the other branch, so the server is never given the path of a result
    // that failed to be written.
    if (!write_result_file(path, header, outcome.sections)) {
      log_fmt(env.log, "VRAGENT: task was executed...\n");
    } else {
      const auto data = proto::encode_result_ready(proto::ResultReady{entry.task_id, path});
      // The type's outcome picks the message number while the payload stays the same. The send
      // result is only logged and does not change the returned code.
      const int32_t sent = env.link->send_server(outcome.notice, data);
      log_fmt(env.log, "VRAGENT: result [%s] announced with %u: %d", path.c_str(), outcome.notice, sent);
    }
  }
  if (outcome.show_after && env.notifier != nullptr) {
    env.notifier->show(outcome.show_after->first, outcome.show_after->second);
  }
  if (env.notifier != nullptr) {
    if (auto text = end_message(*task)) env.notifier->show(NoticeKind::kInformation, *text);
  }
  return outcome.code;
}

}  // namespace vr::agent::tasks
