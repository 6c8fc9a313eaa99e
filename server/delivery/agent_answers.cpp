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

void AgentAnswers::status_to_console(uint32_t task_id, uint32_t machine_id, uint32_t state, bool with_extra,
                                     uint32_t extra) {
  proto::TaskStatus st;
  st.task_id = task_id;
  st.machine_id = machine_id;
  st.state = state;
  st.has_extra = with_extra;
  st.extra = extra;
  ctx_.console->send_to_console(proto::kMsgTaskStatus, proto::encode_task_status(st));
}

int32_t AgentAnswers::set_countdown(std::span<const uint8_t> data, int32_t value) {
  proto::TaskPair p;
  if (proto::decode_task_pair(data, &p)) (void)ctx_.active_tasks->SetActiveTaskCountdown(p.task_id, p.machine_id, value);
  return kNoAnswer;
}

int32_t AgentAnswers::package_taken(std::span<const uint8_t> data) {
  proto::PackageTaken m;
  if (!proto::decode_package_taken(data, &m)) return proto::kStatusFailed;
  // Taken: no more resends, and the notice leaves the window at once, so the
  // next one takes its place at the feed's next turn.
  if (m.flag == 1) (void)delivery_.remove(m.task_id, m.machine_id);
  ctx_.active_tasks->SetActiveTaskState(m.task_id, m.machine_id, kStateStarting);
  status_to_console(m.task_id, m.machine_id, kStateStarting, true, 0);
  return proto::kStatusOk;
}

int32_t AgentAnswers::task_not_sent(std::span<const uint8_t> data) {
  return set_countdown(data, kCountdownNotHandedOver);
}

int32_t AgentAnswers::task_sent(std::span<const uint8_t> data) {
  proto::TaskPair p;
  if (!proto::decode_task_pair(data, &p)) return proto::kStatusFailed;
  ctx_.active_tasks->SetActiveTaskState(p.task_id, p.machine_id, kStateStarting);
  (void)ctx_.active_tasks->RestartActiveTask(p.task_id, p.machine_id);
  status_to_console(p.task_id, p.machine_id, kStateStarting, false, 0);
  return proto::kStatusOk;
}

int32_t AgentAnswers::task_started(std::span<const uint8_t> data) {
  proto::TaskPair p;
  if (!proto::decode_task_pair(data, &p)) return proto::kStatusFailed;
  ctx_.active_tasks->SetActiveTaskState(p.task_id, p.machine_id, kStateRunning);
  std::error_code ec;
  std::filesystem::remove(machine_task_file_path(ctx_.pending_dir, p.task_id, p.machine_id), ec);
  status_to_console(p.task_id, p.machine_id, kStateRunning, false, 0);
  return proto::kStatusOk;
}

int32_t AgentAnswers::client_busy(std::span<const uint8_t> data) { return set_countdown(data, kCountdownClientBusy); }

int32_t AgentAnswers::routed_running(std::span<const uint8_t> data) {
  return set_countdown(data, kCountdownProductMissing);
}

int32_t AgentAnswers::client_id_forward(std::span<const uint8_t> data) {
  proto::TaskPair p;
  if (!proto::decode_task_pair(data, &p)) return kNoAnswer;
  (void)ctx_.active_tasks->SetActiveTaskCountdown(p.task_id, p.machine_id, tasks::kLaunchCountdown);
  ctx_.console->send_to_console(proto::kMsgTaskProgressForward, std::vector<uint8_t>(data.begin(), data.end()));
  return kNoAnswer;
}

int32_t AgentAnswers::forward_to_agent(uint32_t msg_id, std::span<const uint8_t> data) {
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

std::optional<ResultFetch> AgentAnswers::result_ready(uint32_t msg_id, uint32_t sender,
                                                      std::span<const uint8_t> data) {
  if (data.size() < proto::ResultReady::kMinSize) return std::nullopt;
  proto::ResultReady m;
  uint32_t machine_id = 0;
  if (!proto::decode_result_ready(data, &m) || !proto::machine_id_from_result_path(m.path, &machine_id)) {
    return std::nullopt;
  }
  const auto own_name = server::peer_file_base_name(m.path);
  if (!own_name) return std::nullopt;

  const uint32_t state = msg_id == proto::kMsgTaskResultReadyErrors ? kStateFinishedWithErrors : kStateFinished;
  std::string template_name;
  uint32_t end_time = 0;
  ctx_.active_tasks->with_lock([&](tasks::ActiveTaskTable::Locked& t) {
    t.SetActiveTaskState(m.task_id, machine_id, state);
    for (const auto& r : t.records()) {
      if (r.task_id == m.task_id && r.machine_id == machine_id) {
        template_name = r.template_name;
        end_time = r.end_time;
        break;
      }
    }
  });
  status_to_console(m.task_id, machine_id, state, true, end_time);

  ResultFetch f;
  f.task_id = m.task_id;
  f.machine_id = machine_id;
  f.agent_addr = sender;
  f.remote_path = m.path;
  // The template names the results folder; a name that is not a plain folder
  // name (or none, for a task the table no longer holds) keeps the file in the
  // results folder itself.
  const std::string folder =
      !template_name.empty() && is_safe_base_name(template_name) ? path_join(ctx_.results_dir, template_name)
                                                                  : ctx_.results_dir;
  f.local_path = path_join(folder, *own_name);
  return f;
}

}  // namespace vr::delivery
