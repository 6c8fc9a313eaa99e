// The two threads that move task notices to the agents.
//
// Feed (TaskQueueFeedThread): loads queue.dat into the pending queue at start;
// then every turn, while the delivery queue holds fewer than 6 notices and the
// pending queue is not empty, pops the oldest pending notice: a notice of an
// online machine goes to the delivery queue; a held notice of an offline
// machine goes back to the pending queue and ends the turn; any other notice is
// dropped. At stop it saves the pending queue into queue.dat (notices in the
// delivery queue are not kept).
//
// Delivery (TaskDeliveryThread), one notice per turn: a notice not sent yet
// (last-send time 0) is sent as 8000 to port 8100 of the machine's current
// address and counted; a notice sent fewer than 4 times and last sent at most
// 180 s ago stays (and is sent again at its next turn once 50 s have passed);
// any other notice leaves the queue. So a notice is sent at about 0, 50, 100
// and 150 s and leaves after its fourth send, after 180 s without a send, or at
// its next turn once the agent's acknowledgement set its count to 4.
//
// The sends go through AgentLink::post, which never waits on the agent, so one
// unreachable machine never holds up the others. Turns are 100 ms apart; the
// turn functions are public so tests drive them with a fake clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "server/delivery/delivery_ports.h"
#include "server/delivery/task_notice_queue.h"

namespace vr::delivery {

inline constexpr size_t kMaxNoticesInFlight = 6;
inline constexpr uint32_t kMaxSends = 4;
inline constexpr uint32_t kResendAfterSeconds = 50;
inline constexpr uint32_t kDropAfterSeconds = 180;

struct DeliveryTiming {
  std::chrono::milliseconds turn{100};  // between turns of either thread
};

class DeliveryThreads {
 public:
  // The context's pointers and both queues must outlive the object.
  DeliveryThreads(const DeliveryContext& ctx, TaskNoticeQueue& pending, TaskNoticeQueue& delivery,
                  DeliveryTiming timing = {});
  // Stops and joins both threads (saving queue.dat when the feed ran).
  ~DeliveryThreads();
  DeliveryThreads(const DeliveryThreads&) = delete;
  DeliveryThreads& operator=(const DeliveryThreads&) = delete;

  // Starts both threads (the feed first loads queue.dat). False when already
  // started or a thread cannot be started.
  bool start();
  // Asks both threads to stop and joins them; the feed saves queue.dat.
  void stop();

  // One feed turn, moving at most `max_moves` notices (the thread moves one
  // and pauses): the number moved to the delivery queue.
  int feed_turn(int max_moves = 1 << 30);
  // One delivery turn: true when a notice was looked at.
  bool delivery_turn();

 private:
  void TaskQueueFeedThread(std::stop_token st);
  void TaskDeliveryThread(std::stop_token st);
  bool pause(std::stop_token st);

  const DeliveryContext ctx_;
  TaskNoticeQueue& pending_;
  TaskNoticeQueue& delivery_;
  const DeliveryTiming timing_;

  std::mutex wait_mutex_;
  std::condition_variable_any wait_cv_;
  std::jthread feed_;
  std::jthread deliver_;
};

}  // namespace vr::delivery
