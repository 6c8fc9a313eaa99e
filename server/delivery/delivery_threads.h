// The two threads that move task notices to the agents.
//
// Feed (TaskQueueFeedThread): loads queue.dat into the pending queue at start;
// then every turn, while the delivery queue holds fewer than
// kMaxNoticesInFlight notices and the pending queue is not empty, pops the
// oldest pending notice: a notice of an online machine goes to the delivery
// queue; a held notice of an offline machine goes back to the pending queue
// and ends the turn; any other notice is dropped. At stop it saves the pending
// queue into queue.dat (notices in the delivery queue are not kept).
//
// Delivery (TaskDeliveryThread): every turn serves every notice in flight. A
// notice not sent yet (last-send time 0) is sent as 8000 to port 8100 of the
// machine's current address and counted; a notice sent fewer than 4 times and
// last sent at most 180 s ago stays (and is sent again at the turn after 50 s
// have passed); any other notice leaves the queue. So a notice is sent at
// about 0, 50, 100 and 150 s and leaves after its fourth send or after 180 s
// without a send; the agent's acknowledgement (15002, taken) takes it out at
// once (AgentAnswers).
//
// Scale: the protocol's original window of 6 notices, one served per 100 ms
// turn, delivers about 10 notices a second at best and 0.2 s per machine in
// practice, so a task to a few thousand machines took longer than the
// running-task countdown (about 340 s) and its last targets were failed as
// unreachable while they were online. The window is one named constant, sized
// by bench/scale, and each turn serves the whole window.
//
// A machine's running-task countdown starts when its notice is first sent,
// not at the launch: the first send sets it to the launch value again, and the
// maintenance pass does not age a record whose notice still waits
// (notice_waiting()).
//
// The sends go through AgentLink::post, which never waits on the agent, so one
// unreachable machine never holds up the others. Turns are 100 ms apart while
// a thread's queue holds notices; a thread whose queue is empty sleeps until a
// notice is pushed (an idle server's delivery never wakes). The turn functions
// are public so tests drive them with a fake clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "server/delivery/delivery_ports.h"
#include "server/delivery/task_notice_queue.h"

namespace vr::delivery {

// Notices being sent at once: each waits for its agent to fetch the package
// (15002), so this bounds the package transfers the server serves at a time.
inline constexpr size_t kMaxNoticesInFlight = 256;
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

  // One feed turn, moving at most `max_moves` notices: the number moved to
  // the delivery queue.
  int feed_turn(int max_moves = 1 << 30);
  // One delivery turn over every notice in flight: true when there was one.
  bool delivery_turn();

  // Whether the notice of (task id, machine id) was made and never sent: the
  // maintenance pass does not age such a record.
  bool notice_waiting(uint32_t task_id, uint32_t machine_id) const;
  // Turns the threads have taken (both together).
  uint64_t turns() const { return turns_.load(std::memory_order_relaxed); }

 private:
  void TaskQueueFeedThread(std::stop_token st);
  void TaskDeliveryThread(std::stop_token st);
  // Sleeps while `serves` is empty, then one turn's time: false at the stop.
  bool pause(std::stop_token st, TaskNoticeQueue& serves);

  const DeliveryContext ctx_;
  TaskNoticeQueue& pending_;
  TaskNoticeQueue& delivery_;
  const DeliveryTiming timing_;

  std::mutex wait_mutex_;
  std::condition_variable_any wait_cv_;
  std::atomic<uint64_t> turns_{0};
  std::jthread feed_;
  std::jthread deliver_;
};

}  // namespace vr::delivery
