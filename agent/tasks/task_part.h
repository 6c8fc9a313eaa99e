// The task part of the agent: puts the task intake into a running Agent.
//
// install_task_part (before AgentStart) adds the part "tasks" (its start makes
// the qcomm link on the agent's endpoint, the notifier and the TaskIntake and
// starts the intake thread; its stop joins the intake and every executor), the
// receiver's handler of message 8000, and the hook that shows a routed task's
// end message when its result notice was forwarded to the server.
//
// Notices go to "notices.txt" in the agent's program folder; [Notices] Command
// of vragent.ini, when set, names a program started with each notice.
#pragma once

namespace vr::agent {
class Agent;
}
namespace vr::agent::update {
class LocalProductLink;
}

namespace vr::agent::tasks {

// `product_service` (may be null) serves the update-settings task types; it
// must live as long as the agent.
void install_task_part(Agent& agent, update::LocalProductLink* product_service = nullptr);

}  // namespace vr::agent::tasks
