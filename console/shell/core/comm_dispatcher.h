// CommDispatcher: the console's one receive loop on its endpoint (port 8300).
//
// Answers to the console's own requests are handed to the waiting requester:
// the case stores the answer's text in the context's slot of that kind and
// releases the slot's semaphore. Notices are handled inline when they are short
// (nothing that waits for the user or the network) or on a worker of the
// context with a copy of what they need. Every message is released after its
// case, answered or not; ids without a case are released unanswered.
//
// The loop ends when the endpoint is stopped (receive gives -16) or the
// context's stop flag is set; the event "QCommDisp" is then set.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/port/kernel_objects.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "qcomm/received_message.h"

namespace vr::console {

class CommDispatcher {
 public:
  // `ctx` and `ui` outlive the dispatcher.
  CommDispatcher(ConsoleContext& ctx, ConsoleUi& ui);
  // Sets the stop flag, stops the endpoint when the loop still runs, and joins.
  ~CommDispatcher();
  CommDispatcher(const CommDispatcher&) = delete;
  CommDispatcher& operator=(const CommDispatcher&) = delete;

  // Starts the loop on the context's endpoint; false without an endpoint.
  [[nodiscard]] bool start();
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
  // Runs `work` on a worker of the context (dropped once the console closes).
  void spawn(const char* name, std::function<void(std::stop_token)> work);

  ConsoleContext& ctx_;
  ConsoleUi& ui_;
  QHandle done_event_ = 0;  // "QCommDisp": set while the loop does not run
  std::thread thread_;
};

}  // namespace vr::console
