// The feed and delivery threads (see delivery_threads.h).
#include "server/delivery/delivery_threads.h"

#include <system_error>
#include <utility>
#include <vector>

#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "server/register/machine_register.h"
#include "server/tasks/active_tasks.h"

namespace vr::delivery {

// Carries task notices from the pending queue through the delivery queue to the agents, one thread
// per hop. Both loops alternate pause() with one turn function. Notices leaving the delivery queue
// make room under the feed's limit, so the second thread sets the pace of the first.
DeliveryThreads::DeliveryThreads(const DeliveryContext& ctx, TaskNoticeQueue& pending, TaskNoticeQueue& delivery,
                                 DeliveryTiming timing)
    : ctx_(ctx), pending_(pending), delivery_(delivery), timing_(timing) {}

DeliveryThreads::~DeliveryThreads() { stop(); }

bool DeliveryThreads::start() {
  if (feed_.joinable() || deliver_.joinable()) return false;
  try {
    feed_ = std::jthread([this](std::stop_token st) { TaskQueueFeedThread(st); });
    deliver_ = std::jthread([this](std::stop_token st) { TaskDeliveryThread(st); });
  } catch (const std::system_error&) {
    // The feed may already run when the second thread fails to start, so it is joined before
    // returning.
    stop();
    return false;
  }
  return true;
}

void DeliveryThreads::stop() {
  // The feed comes last and saves the pending queue as it ends; threads that were not started are
  // skipped.
  for (std::jthread* t : {&deliver_, &feed_}) {
    if (t->joinable()) {
      t->request_stop();
      wait_cv_.notify_all();
      t->join();
    }
  }
  feed_ = std::jthread();
  deliver_ = std::jthread();
}

bool DeliveryThreads::pause(std::stop_token st, TaskNoticeQueue& serves) {
  if (!serves.wait_until_not_empty(st)) return false;
  std::unique_lock lock(wait_mutex_);
  // The predicate stays false, so a push cannot shorten the turn; the time-out or a stop ends it.
  wait_cv_.wait_for(lock, st, timing_.turn, [] { return false; });
  if (st.stop_requested()) return false;
  turns_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

int DeliveryThreads::feed_turn(int max_moves) {
  int moved = 0;
  while (moved < max_moves && delivery_.count() < kMaxNoticesInFlight) {
    proto::TaskNotice n;
    if (pending_.pop(&n) != 0) break;
    if (ctx_.machines->IsMachineOnline(n.machine_id)) {
      if (delivery_.push(n) == 0) ++moved;
    } else if (n.hold != 0) {
      // Still waiting for its machine: back to the end, and this turn ends.
      (void)pending_.push(n);
      // Without this break, a queue of nothing but held notices would be popped and refilled
      // without end.
      break;
    }
    // Otherwise the notice of an offline machine is dropped; its running record
    // times out.
  }
  return moved;
}

bool DeliveryThreads::notice_waiting(uint32_t task_id, uint32_t machine_id) const {
  return pending_.contains(task_id, machine_id) || delivery_.holds_unsent(task_id, machine_id);
}

bool DeliveryThreads::delivery_turn() {
  if (delivery_.count() == 0) return false;
  std::vector<std::pair<uint32_t, uint32_t>> first_sends;
  const auto now = static_cast<uint32_t>(ctx_.clock->now());
  (void)delivery_.visit_all([&](proto::TaskNotice& n) {
    if (n.last_send_time == 0) {
      // A resend also arrives with last_send_time 0; send_count tells the first send apart.
      if (n.send_count == 0) first_sends.emplace_back(n.task_id, n.machine_id);
      proto::TaskExec exec;
      exec.task_id = n.task_id;
      const uint32_t addr = ctx_.machines->GetMachineIpById(n.machine_id);
      exec.machine_ipv4 = addr;
      exec.package_path = n.package_path;
      n.last_send_time = now;
      ctx_.agents->post(addr, proto::kAgentPort, proto::kMsgTaskExec, proto::encode_task_exec(exec));
      ++n.send_count;
    }
    // A clock set back gives 0, not an unsigned wrap that would drop the notice.
    const uint32_t since = now >= n.last_send_time ? now - n.last_send_time : 0;
    // True keeps the notice. Sent at 1000, it reaches since = 50 at 1050, gets last_send_time 0
    // and is sent again next turn; the fourth send makes send_count 4, so it leaves in that turn.
    if (n.send_count < kMaxSends && since <= kDropAfterSeconds) {
      if (since >= kResendAfterSeconds) n.last_send_time = 0;
      return true;
    }
    return false;
  });
  // The running-task countdown runs from the first send (outside the queue's
  // lock: the table's lock comes before it).
  for (const auto& [task_id, machine_id] : first_sends) {
    (void)ctx_.active_tasks->SetActiveTaskCountdown(task_id, machine_id, tasks::kLaunchCountdown);
  }
  return true;
}

// The file is written after the loop has ended, when this thread pops no more.
void DeliveryThreads::TaskQueueFeedThread(std::stop_token st) {
  (void)LoadTaskNoticeQueue(pending_, ctx_.queue_file);
  // The window is filled at every turn.
  while (pause(st, pending_)) (void)feed_turn();
  (void)SaveTaskNoticeQueue(pending_, ctx_.queue_file);
}

void DeliveryThreads::TaskDeliveryThread(std::stop_token st) {
  while (pause(st, delivery_)) (void)delivery_turn();
}

}  // namespace vr::delivery
