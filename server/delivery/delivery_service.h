// Everything the server keeps for task delivery in one object: the pending and
// delivery queues, the launcher (the scheduler's TaskLauncher), the feed and
// delivery threads and the agents' answers. The server builds it after its
// register and running-task table, starts it before its request dispatcher and
// stops it before it saves (the stop writes queue.dat).
#pragma once

#include "server/delivery/agent_answers.h"
#include "server/delivery/delivery_ports.h"
#include "server/delivery/delivery_threads.h"
#include "server/delivery/task_delivery.h"
#include "server/delivery/task_notice_queue.h"

namespace vr::delivery {

class DeliveryService {
 public:
  // The context's pointers must outlive the object.
  explicit DeliveryService(const DeliveryContext& ctx, DeliveryTiming timing = {})
      : ctx_(ctx),
        launcher_(ctx_, pending_),
        threads_(ctx_, pending_, delivery_, timing),
        answers_(ctx_, delivery_) {}

  // Starts the feed (which loads queue.dat) and the delivery thread.
  bool start() { return threads_.start(); }
  // Stops and joins both threads; the pending notices go to queue.dat.
  void stop() { threads_.stop(); }

  const DeliveryContext& context() const { return ctx_; }
  TaskDelivery& launcher() { return launcher_; }
  AgentAnswers& answers() { return answers_; }
  DeliveryThreads& threads() { return threads_; }
  TaskNoticeQueue& pending_queue() { return pending_; }
  TaskNoticeQueue& delivery_queue() { return delivery_; }

 private:
  const DeliveryContext ctx_;
  TaskNoticeQueue pending_;   // PendingTaskQueue
  TaskNoticeQueue delivery_;  // TaskDeliveryQueue
  TaskDelivery launcher_;
  DeliveryThreads threads_;
  AgentAnswers answers_;
};

}  // namespace vr::delivery
