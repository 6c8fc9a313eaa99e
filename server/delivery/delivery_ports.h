// The task delivery's links to the rest of the server, as small interfaces
// passed in so that tests drive the delivery with fakes and a fake clock:
//   AgentLink        - messages to an agent's port 8100;
//   DeliveryContext  - the folders, the clock, the machine register, the
//                      running-task table, the console and the agent link.
// The console link is the scheduler's ConsoleNotifier (to the logged-in
// console's port 8300 in the order of the calls, nothing when none is logged
// in); in the server it never waits on the console.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/base/clock.h"
#include "server/sched/sched_ports.h"

namespace vr::server {
class MachineRegister;
}
namespace vr::tasks {
class ActiveTaskTable;
}

namespace vr::delivery {

class AgentLink {
 public:
  virtual ~AgentLink() = default;
  // Hands `data` to be sent-and-waited as message `id` to addr:port (host-order
  // address). Never blocks on the peer: the send runs on its own with a time
  // limit, so one unreachable machine cannot hold up the others. Its result is
  // not reported (every caller of the delivery ignores it, or repeats the send
  // by its own rule).
  virtual void post(uint32_t addr, uint32_t port, uint32_t id, std::span<const uint8_t> data) = 0;
};

struct DeliveryContext {
  std::string pending_dir;   // "Pending Tasks": task files, per-machine copies, packages
  std::string results_dir;   // "Task Results": one folder per template name
  std::string queue_file;    // "queue.dat" in the server folder
  const Clock* clock = nullptr;
  server::MachineRegister* machines = nullptr;
  tasks::ActiveTaskTable* active_tasks = nullptr;
  sched::ConsoleNotifier* console = nullptr;
  AgentLink* agents = nullptr;
};

}  // namespace vr::delivery
