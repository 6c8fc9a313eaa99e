// CommDispatcher: the console's one receive loop on its endpoint (port 8300).
//
// Answers to the console's own requests are handed to the waiting requester:
// the case stores the answer's text in the context's slot of that kind and
// releases the slot's semaphore. Notices are handled inline when they are short
// (nothing that waits for the user or the network) or on a worker of the
// context with a copy of what they need. Every message is released after its
// case, answered or not; ids without a case are released unanswered.
//
// Who may speak: the server the console is logged in to (or, while the
// connect sequence runs, the server it is logging in to) and the local agent
// (127.0.0.1, port 8100). Anything else is released unanswered with a log line
// (one per sender and minute).
//
// The notices about client machines (online, offline, alerts changed) go to a
// ClientNoticeQueue: a few workers of the dispatcher's own, coalescing a burst
// for one machine into one refresh of its row. The task and schedule notices go,
// in their order, to one worker of the dispatcher's own with a bounded queue, the
// result fetches to another (the console fetches one result at a time anyway):
// no notice costs a thread. The rare long jobs (a settings export's fetch, the
// update offer that waits for the user) run on the context's worker set. Every
// worker holds references to the context and the windows only, never to the
// dispatcher, and is joined before the dispatcher goes.
//
// The loop ends when the endpoint is stopped (receive gives -16) or the
// context's stop flag is set; wait_for_end's waiter is then woken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "common/base/clock.h"
#include "common/base/log_throttle.h"
#include "common/base/serial_worker.h"
#include "console/shell/core/client_notice_queue.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "qcomm/received_message.h"

namespace vr::console {

class CommDispatcher {
 public:
  // `ctx` and `ui` outlive the dispatcher.
  CommDispatcher(ConsoleContext& ctx, ConsoleUi& ui);
  // Sets the stop flag, stops the endpoint when the loop still runs, and joins
  // the loop and the client-notice workers.
  ~CommDispatcher();
  CommDispatcher(const CommDispatcher&) = delete;
  CommDispatcher& operator=(const CommDispatcher&) = delete;

  // Starts the loop and the client-notice workers on the context's endpoint;
  // false without an endpoint or when a thread could not be made.
  [[nodiscard]] bool start();
  // Stops and joins the dispatcher's notice workers (after the loop ended; the
  // destructor does it too).
  void stop_notices();
  // Whether no notice waits or is being applied (tests).
  bool notices_idle() const;
  // Waits up to `ms` for the loop to end (after the endpoint was stopped); true
  // when it ended (or never ran).
  bool wait_for_end(uint32_t ms);

  // Called with every message before its case (the listen tool prints them).
  // Set before start().
  std::function<void(const qcomm::ReceivedMessage&)> on_message;

  // One message's case; the loop's body, without the release.
  void handle(const qcomm::ReceivedMessage& msg, qcomm::AnswerOnce& reply);

 private:
  void run();
  // The loop's last step: wakes wait_for_end.
  void end_loop();
  // Whether the message comes from a peer that may speak to the console.
  bool accepts_sender(const qcomm::ReceivedMessage& msg) const;
  // Runs `work` on a worker of the context (dropped once the console closes).
  // `work` must not use the dispatcher.
  void spawn(const char* name, std::function<void(std::stop_token)> work);
  // Logs (throttled) a client notice the queue refused.
  void queue_client_notice(bool queued, uint32_t machine_id);
  // Posts `work` to one of the dispatcher's serial workers; a refusal (a full
  // queue) drops the notice with a throttled log line.
  void post(SerialWorker& worker, const char* name, std::function<void(std::stop_token)> work);

  ConsoleContext& ctx_;
  ConsoleUi& ui_;
  ClientNoticeQueue notices_;
  SerialWorker task_notices_;   // 8179, 8900, 9090, 9091, in their order
  SerialWorker result_fetches_;  // 8190, 8192, 8193
  SystemClock clock_;
  LogThrottle refused_log_;  // messages from peers that may not speak, per sender
  LogThrottle dropped_log_;  // client notices the full queue refused
  mutable std::mutex loop_mutex_;
  std::condition_variable loop_ended_;
  bool loop_running_ = false;  // guarded by loop_mutex_
  std::thread thread_;
};

}  // namespace vr::console
