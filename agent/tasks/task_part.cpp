// Wiring of the task intake into the Agent object: one holder that owns the
// link, the notifier and the intake from the part's start to its stop.
#include "agent/tasks/task_part.h"

#include <memory>
#include <mutex>

#include "agent/core/agent.h"
#include "agent/tasks/notifier.h"
#include "agent/tasks/task_intake.h"
#include "agent/tasks/task_link.h"
#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/proto/messages.h"

namespace vr::agent::tasks {
namespace {

// Keeps the task intake together with the objects it works on, and ties them to the start and stop
// of the agent part "tasks". install_task_part shares one TaskPart between the part's two
// callbacks, the message handler and the result hook. start_part makes the link and the notifier
// before the intake, which gets plain pointers to them through TaskEnv; the intake is declared
// last, so the holder releases it first. The handler and the hook fetch it through current() and
// do nothing while it is unset.
struct TaskPart {
  SystemClock clock;
  std::unique_ptr<QcommTaskLink> link;
  std::unique_ptr<Notifier> notifier;
  std::mutex mu;                       // guards intake against the receiver's look-ups
  std::shared_ptr<TaskIntake> intake;  // set while the part runs

  std::shared_ptr<TaskIntake> current() {
    std::lock_guard lock(mu);
    return intake;
  }
};

int start_part(Agent& agent, TaskPart& part, update::LocalProductLink* product_service) {
  part.link = std::make_unique<QcommTaskLink>(agent.endpoint(),
                                              [&agent] { return agent.server_address(); });
  NotifierConfig notices;
  notices.notices_path = path_join(agent.paths().program, "notices.txt");
  notices.command = agent.ini().read_text("Notices", "Command").value_or("");
  part.notifier = std::make_unique<Notifier>(notices, &agent.log(), &part.clock);
  TaskEnv env;
  env.temp_folder = agent.paths().temp;
  env.results_folder = agent.paths().results;
  env.link = part.link.get();
  env.products = &agent.products();
  env.product_service = product_service;
  env.notifier = part.notifier.get();
  env.machine_root = agent.config().env.machine_root;
  env.clock = &part.clock;
  env.log = &agent.log();
  // Read anew at each call; the name in the machine record counts when the ini gives no CName.
  env.computer_name = [&agent] {
    auto name = agent.ini().read_text("LocalData", "CName");
    return name ? *name : agent.machine_record().name;
  };
  auto intake = std::make_shared<TaskIntake>(std::move(env), [&agent] { return agent.stored_machine_id(); });
  // The intake is published after a successful start, so a failed one leaves the pointer unset and
  // incoming tasks go unanswered.
  if (intake->Start() != 0) return -1;
  std::lock_guard lock(part.mu);
  part.intake = std::move(intake);
  return 0;
}

void stop_part(TaskPart& part) {
  std::shared_ptr<TaskIntake> intake;
  {
    // The pointer is taken out under the lock but stopped outside it, because Stop joins threads:
    // a look-up in the meantime gets null at once instead of waiting for the join.
    std::lock_guard lock(part.mu);
    intake = std::move(part.intake);
  }
  if (intake) intake->Stop();
}

}  // namespace

void install_task_part(Agent& agent, update::LocalProductLink* product_service) {
  auto part = std::make_shared<TaskPart>();
  agent.add_part(
      "tasks", [&agent, part, product_service] { return start_part(agent, *part, product_service); },
      [part] { stop_part(*part); });
  agent.set_handler(proto::kMsgTaskExec, [part](Agent& a, const AgentMessage& m, AgentReply& reply) {
    // This copy keeps the intake alive until the handler ends, even if stop_part drops the
    // holder's reference meanwhile.
    auto intake = part->current();
    if (!intake) return;
    const auto status = intake->on_task_exec(m.sender, m.port, m.data);
    if (!status) return;
    // A stored task told the machine's address as the server sees it.
    if (*status == 1) a.set_own_address(intake->own_address());
    reply.answer(*status);
  });
  agent.set_result_forwarded_hook([part](uint32_t task_id, const std::string& path) {
    if (auto intake = part->current()) intake->show_end_message_for_result(task_id, path);
  });
}

}  // namespace vr::agent::tasks
