// WaitConsoleIdle: for GUI tests that show a command or a notice had no (more)
// effect. Every network order of the console runs on a worker of its context,
// started by the command itself or by a call it queued on the GUI thread, and
// every notice of the server is applied by the dispatcher's own workers. Once
// the GUI thread has handled what was queued and none of those workers has
// anything left, whatever the command would have sent has reached the peer
// and whatever the notice would have changed has been changed, so "nothing
// came" or "nothing changed" can be asserted without waiting a guessed time.
// Header-only, for test programs.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/console_context.h"

namespace vr::console::testing {

// Handles the GUI thread's queued calls and waits until no worker of `ctx`
// runs and `dispatcher` (when given) applies no notice, again and again until
// handling the queue starts nothing new; false when work still ran after
// `limit_ms`.
inline bool WaitConsoleIdle(ConsoleContext& ctx, const CommDispatcher* dispatcher = nullptr,
                            int limit_ms = 10000) {
  const auto idle = [&ctx, dispatcher] {
    return ctx.workers().running() == 0 && (dispatcher == nullptr || dispatcher->notices_idle());
  };
  QDeadlineTimer deadline(limit_ms);
  for (;;) {
    // Idle first, then the queue: what the workers queued before they ended is
    // handled before the answer, and work the queue starts is waited for.
    const int left = static_cast<int>(deadline.remainingTime());
    if (!idle() && (left <= 0 || !QTest::qWaitFor(idle, left))) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (idle()) return true;
  }
}

}  // namespace vr::console::testing
