// Routing a task to the program on this machine that is to run it (the task's
// qCommID is not the agent's own port 8100).
//
// Up to `routing_rounds` rounds, a pause after each:
//  - probe the program with 8170 at 127.0.0.1:qCommID; 0 or 1 means it listens:
//    the task is delivered (8000 {task id, task file path, NUL}); its answer 3
//    sends 8002 to the server, 1 sends 8004;
//  - nobody listening (-8) in the first round: the products database names the
//    program for that port; it is started with "/qcomm" (8001 to the server when
//    it cannot be started) and given time to open its endpoint; no program for
//    the port sends 20100. With no products database the routing ends at once.
// Result: 0 delivered (or no products database), 4 given up.
#pragma once

#include <stop_token>
#include <string>

#include "agent/tasks/execute_task.h"
#include "agent/tasks/task_header.h"

namespace vr {
class IniTreeDb;
}

namespace vr::agent::tasks {

// The probe of a local program (no data); the program answers 0 or 1.
inline constexpr uint32_t kMsgRoutedProbe = 8170;

int route_task(const TaskEnv& env, const IniTreeDb& task, const TaskHeader& spec,
               const TaskEntry& entry, const std::string& task_file, std::stop_token stop);

// Sleeps `ms` through env.sleep when given, else waits on `stop`. False when
// the stop was requested.
bool pause_for(const TaskEnv& env, uint32_t ms, std::stop_token stop);

}  // namespace vr::agent::tasks
