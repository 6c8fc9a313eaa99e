// The agents' answers about a delivered task, and the console's stop and query
// requests that go on to an agent. Each function takes the message's payload,
// changes the running-task table and the delivery queue, sends what goes to the
// console (8179 task status, 8900) or to the agent (8005, 8180), and returns
// the status the dispatcher answers with (kNoAnswer: released unanswered).
//
// Each answer is taken only from the machine it names: `machine` is the one
// registered at the sender's address, and the answer must name it (the task
// pair's machine, or the machine id ending a result file's name) and a task
// the server sent to it (a record of the running-task table; for 15002, a
// notice still queued for it counts too). Anything else changes nothing,
// sends nothing, and returns a refusal status (kRefused*): the handler answers
// -1 and logs refusal_reason().
//
//   15002 {taken, task, machine}  taken = 1 ends the resends (the notice leaves
//                                 the delivery queue at once);
//                                 state 0xC02; 8179 {task, machine, 0xC02, 0}
//   8001  task pair               countdown -20
//   8002  task pair               state 0xC02, restarted (countdown 10);
//                                 8179 {task, machine, 0xC02}
//   8003  task pair               state 0xC08; per-machine task file deleted;
//                                 8179 {task, machine, 0xC08}
//   8004  task pair               countdown -40
//   20100 task pair               countdown -30
//   8900  task pair [+ text]      countdown 10; forwarded unchanged to the console
//   8005  task pair (console)     {task, machine, qCommID} to the agent as 8005
//   8180  task pair (console)     {task, machine, qCommID} to the agent as 8180
//   8190 / 8192 {task, path}      state 0xC20 / 0xD00; 8179 {task, machine,
//                                 state, end time}; result_ready() returns what
//                                 the fetch worker needs (see ResultFetch)
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "server/delivery/delivery_ports.h"
#include "server/delivery/task_notice_queue.h"

namespace vr::delivery {

// The status of a message that gets no answer.
inline constexpr int32_t kNoAnswer = 0;

// Statuses of a refused answer (answered -1; never sent as such).
inline constexpr int32_t kRefusedOtherMachine = -100;  // names another machine than the sender's
inline constexpr int32_t kRefusedUnknownTask = -101;   // a task the server did not send to it
inline constexpr int32_t kRefusedResultTaken = -102;   // a second result for one task and machine
// What a refusal status means for the log; null for every other status.
const char* refusal_reason(int32_t status);

inline constexpr uint32_t kStateStarting = 0xC02;
inline constexpr uint32_t kStateRunning = 0xC08;
inline constexpr uint32_t kStateFinished = 0xC20;
inline constexpr uint32_t kStateFinishedWithErrors = 0xD00;
inline constexpr uint32_t kStateFailed = 0xC40;
inline constexpr uint32_t kStateWaitingForClient = 0xE00;

inline constexpr int32_t kCountdownNotHandedOver = -20;
inline constexpr int32_t kCountdownProductMissing = -30;
inline constexpr int32_t kCountdownClientBusy = -40;

// A result file an agent announced: where to fetch it from and where it goes.
struct ResultFetch {
  uint32_t task_id = 0;
  uint32_t machine_id = 0;
  uint32_t agent_addr = 0;   // the sender of the notice
  std::string remote_path;   // the path on the agent
  std::string local_path;    // "Task Results/<template>/<own name of the file>"
};

class AgentAnswers {
 public:
  // The context's pointers and `delivery` must outlive the object.
  AgentAnswers(const DeliveryContext& ctx, TaskNoticeQueue& delivery) : ctx_(ctx), delivery_(delivery) {}

  // `machine`: the machine registered at the sender's address.
  int32_t package_taken(uint32_t machine, std::span<const uint8_t> data);      // 15002
  int32_t task_not_sent(uint32_t machine, std::span<const uint8_t> data);      // 8001
  int32_t task_sent(uint32_t machine, std::span<const uint8_t> data);          // 8002
  int32_t task_started(uint32_t machine, std::span<const uint8_t> data);       // 8003
  int32_t client_busy(uint32_t machine, std::span<const uint8_t> data);        // 8004
  int32_t routed_running(uint32_t machine, std::span<const uint8_t> data);     // 20100
  int32_t client_id_forward(uint32_t machine, std::span<const uint8_t> data);  // 8900
  // 8005 (answered 1) and 8180 (not answered): the pair goes on to the agent.
  int32_t forward_to_agent(uint32_t msg_id, std::span<const uint8_t> data);
  // 8190 / 8192 from `sender`, the address of `machine`: state, console status,
  // and in `fetch` the fetch to make (kStatusOk). kStatusFailed (nothing
  // changed; the notice is answered 1 and ignored) for a notice shorter than 24
  // bytes, a path that does not end in "%08x.rsp" or whose own name is not a
  // plain name; a refusal status for a result of another machine, of a task not
  // sent to it, or when the task's result was taken already.
  int32_t result_ready(uint32_t msg_id, uint32_t sender, uint32_t machine, std::span<const uint8_t> data,
                       ResultFetch* fetch);

 private:
  int32_t set_countdown(uint32_t machine, std::span<const uint8_t> data, int32_t value);
  void status_to_console(uint32_t task_id, uint32_t machine_id, uint32_t state, bool with_extra,
                         uint32_t extra);

  const DeliveryContext ctx_;
  TaskNoticeQueue& delivery_;
};

}  // namespace vr::delivery
