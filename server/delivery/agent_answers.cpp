// The agents' answers about delivered tasks and the console's stop and query
// requests (see agent_answers.h).
#include "server/delivery/agent_answers.h"

#include <filesystem>
#include <system_error>

#include "common/base/file_util.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "server/core/server_paths.h"
#include "server/delivery/task_files.h"
#include "server/register/machine_register.h"
#include "server/tasks/active_tasks.h"

namespace vr::delivery {

// Turns each agent message about a delivered task into a change of the running-task table, a
// notice to the console and a status for the dispatcher. The agent handlers keep one order: decode
// the payload, compare the machine it names with the sender's, change the table, and only then
// tell the console, so a refused answer sends nothing. Console requests go the other way, through
// the agents link, without touching a task's state. For a finished task the result path also fills
// the ResultFetch from which a worker later copies the file.
void AgentAnswers::status_to_console(uint32_t task_id, uint32_t machine_id, uint32_t state, bool with_extra,
                                     uint32_t extra) {
  proto::TaskStatus st;
  st.task_id = task_id;
  st.machine_id = machine_id;
  st.state = state;
  st.has_extra = with_extra;
  st.extra = extra;
  ctx_.console->send_machine_notice(machine_id, proto::kMsgTaskStatus, proto::encode_task_status(st));
}

// The null is a test as well as a missing text: the dispatcher's handlers treat a status as
// refused only when this returns a reason. A new refusal status without a case here would be
// answered as its raw number by the simple handlers.
const char* refusal_reason(int32_t status) {
  switch (status) {
    case kRefusedOtherMachine:
      return "it names another machine";
    case kRefusedUnknownTask:
      return "it names a task the server did not send to it";
    case kRefusedResultTaken:
      return "the task's result was taken already";
    default:
      return nullptr;
  }
}

int32_t AgentAnswers::set_countdown(uint32_t machine, std::span<const uint8_t> data, int32_t value) {
  proto::TaskPair p;
  // An unreadable payload gives the same kNoAnswer as a successful change, so callers cannot tell
  // the two apart by the status.
  if (!proto::decode_task_pair(data, &p)) return kNoAnswer;
  if (p.machine_id != machine) return kRefusedOtherMachine;
  return ctx_.active_tasks->SetActiveTaskCountdown(p.task_id, p.machine_id, value) ? kNoAnswer : kRefusedUnknownTask;
}

int32_t AgentAnswers::package_taken(uint32_t machine, std::span<const uint8_t> data) {
  proto::PackageTaken m;
  if (!proto::decode_package_taken(data, &m)) return proto::kStatusFailed;
  // Must stay ahead of remove(), or one machine's answer could take another machine's notice out
  // of the queue.
  if (m.machine_id != machine) return kRefusedOtherMachine;
  // Taken: no more resends, and the notice leaves the window at once, so the
  // next one takes its place at the feed's next turn.
  const bool was_queued = m.flag == 1 && delivery_.remove(m.task_id, m.machine_id);
  // Either a table record or a notice still queued proves the task was sent. With flag 0 nothing
  // is removed, so only the record counts.
  if (ctx_.active_tasks->SetActiveTaskState(m.task_id, m.machine_id, kStateStarting) == 0 && !was_queued) {
    return kRefusedUnknownTask;
  }
  status_to_console(m.task_id, m.machine_id, kStateStarting, true, 0);
  return proto::kStatusOk;
}

int32_t AgentAnswers::task_not_sent(uint32_t machine, std::span<const uint8_t> data) {
  return set_countdown(machine, data, kCountdownNotHandedOver);
}

int32_t AgentAnswers::task_sent(uint32_t machine, std::span<const uint8_t> data) {
  proto::TaskPair p;
  if (!proto::decode_task_pair(data, &p)) return proto::kStatusFailed;
  if (p.machine_id != machine) return kRefusedOtherMachine;
  // The state change doubles as the check that the record exists, so the restart below runs only
  // for a known task.
  if (ctx_.active_tasks->SetActiveTaskState(p.task_id, p.machine_id, kStateStarting) == 0) return kRefusedUnknownTask;
  (void)ctx_.active_tasks->RestartActiveTask(p.task_id, p.machine_id);
  status_to_console(p.task_id, p.machine_id, kStateStarting, false, 0);
  return proto::kStatusOk;
}

int32_t AgentAnswers::task_started(uint32_t machine, std::span<const uint8_t> data) {
  proto::TaskPair p;
  if (!proto::decode_task_pair(data, &p)) return proto::kStatusFailed;
  if (p.machine_id != machine) return kRefusedOtherMachine;
  if (ctx_.active_tasks->SetActiveTaskState(p.task_id, p.machine_id, kStateRunning) == 0) return kRefusedUnknownTask;
  std::error_code ec;
  // With the error_code overload, a file already gone, as after a repeated start message, does not
  // throw and the console still gets its notice.
  std::filesystem::remove(machine_task_file_path(ctx_.pending_dir, p.task_id, p.machine_id), ec);
  status_to_console(p.task_id, p.machine_id, kStateRunning, false, 0);
  return proto::kStatusOk;
}

int32_t AgentAnswers::client_busy(uint32_t machine, std::span<const uint8_t> data) {
  return set_countdown(machine, data, kCountdownClientBusy);
}

int32_t AgentAnswers::routed_running(uint32_t machine, std::span<const uint8_t> data) {
  return set_countdown(machine, data, kCountdownProductMissing);
}

int32_t AgentAnswers::client_id_forward(uint32_t machine, std::span<const uint8_t> data) {
  const int32_t status = set_countdown(machine, data, tasks::kLaunchCountdown);
  if (status != kNoAnswer) return status;
  // kNoAnswer also covers a payload that could not be decoded, so the size is tested again before
  // anything reaches the console.
  if (data.size() >= 8) {
    ctx_.console->send_machine_notice(machine, proto::kMsgTaskProgressForward,
                                      std::vector<uint8_t>(data.begin(), data.end()));
  }
  return kNoAnswer;
}

int32_t AgentAnswers::forward_to_agent(uint32_t msg_id, std::span<const uint8_t> data) {
  // For a stop, kStatusOk means the request was read, not that the agent received it: the answer
  // is the same when the machine has no known address.
  const int32_t answer = msg_id == proto::kMsgStopTask ? proto::kStatusOk : kNoAnswer;
  proto::TaskPair p;
  if (!proto::decode_task_pair(data, &p)) return msg_id == proto::kMsgStopTask ? proto::kStatusFailed : kNoAnswer;
  proto::TaskWithPort m;
  m.task_id = p.task_id;
  m.machine_id = p.machine_id;
  m.qcomm_id = ctx_.active_tasks->GetTaskQCommId(p.task_id);
  const uint32_t addr = ctx_.machines->GetMachineIpById(p.machine_id);
  if (addr != 0) ctx_.agents->post(addr, proto::kAgentPort, msg_id, proto::encode_task_with_port(m));
  return answer;
}

int32_t AgentAnswers::result_ready(uint32_t msg_id, uint32_t sender, uint32_t machine,
                                   std::span<const uint8_t> data, ResultFetch* fetch) {
  if (data.size() < proto::ResultReady::kMinSize) return proto::kStatusFailed;
  proto::ResultReady m;
  uint32_t machine_id = 0;
  // The notice has no machine field; the id comes from the file name, so a path ending in
  // 0000002a.rsp names machine 42.
  if (!proto::decode_result_ready(data, &m) || !proto::machine_id_from_result_path(m.path, &machine_id)) {
    return proto::kStatusFailed;
  }
  const auto own_name = server::peer_file_base_name(m.path);
  if (!own_name) return proto::kStatusFailed;
  if (machine_id != machine) return kRefusedOtherMachine;

  const uint32_t state = msg_id == proto::kMsgTaskResultReadyErrors ? kStateFinishedWithErrors : kStateFinished;
  std::string template_name;
  uint32_t end_time = 0;
  // The taken test and the state change share one lock, so two notices for the same task cannot
  // both pass and queue two fetches. The template name is copied out because the record is only
  // used under the lock.
  const int32_t status = ctx_.active_tasks->with_lock([&](tasks::ActiveTaskTable::Locked& t) {
    const proto::ActiveTaskRecord* found = t.find(m.task_id, machine_id);
    if (found == nullptr) return kRefusedUnknownTask;
    // One result per task and machine: a task runs once on a machine, and its
    // agent announces the result once; more would only fill the results folder.
    if (found->state() == kStateFinished || found->state() == kStateFinishedWithErrors) return kRefusedResultTaken;
    template_name = found->template_name;
    (void)t.SetActiveTaskState(m.task_id, machine_id, state);
    end_time = found->end_time;
    return proto::kStatusOk;
  });
  if (status != proto::kStatusOk) return status;
  // From here the result counts as taken, whether or not the later fetch succeeds.
  status_to_console(m.task_id, machine_id, state, true, end_time);

  ResultFetch& f = *fetch;
  f.task_id = m.task_id;
  f.machine_id = machine_id;
  f.agent_addr = sender;
  f.remote_path = m.path;
  // The template names the results folder; a name that is not a plain folder
  // name keeps the file in the results folder itself.
  const std::string folder =
      !template_name.empty() && is_safe_base_name(template_name) ? path_join(ctx_.results_dir, template_name)
                                                                  : ctx_.results_dir;
  // Only the file's own name is used, so the agent's directories do not shape the local path. The
  // folder may not exist yet; the fetch worker creates it when the first try reports no local
  // file.
  f.local_path = path_join(folder, *own_name);
  return proto::kStatusOk;
}

}  // namespace vr::delivery
