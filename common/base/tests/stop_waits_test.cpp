/*
 * Checks waits that a stop request can cut short: taking a mutex, watching two stop tokens as one,
 * and pausing. Calls that may block run on a std::async thread while the test thread brings about
 * the event. The result must then be there within 30 seconds, far less than the 600-second pauses,
 * so a missed stop shows as a failure.
 */
#include "common/base/stop_waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stop_token>

#include "common/base/testing/wait_until.h"

namespace vr {
namespace {

using namespace std::chrono_literals;

// A lock held by this thread; a second taker waits for it. Only the event of
// each case ends that wait: its stop, or the holder letting go.
TEST(ConsoleStateStoppableMutex, ASecondTakerGetsTheLockWhenFreedAndGivesUpAtOnceOnItsStop) {
  enum class Event { kStopBeforeTaking, kStopWhileWaiting, kUnlockWhileWaiting };
  const struct {
    const char* what;
    Event event;
    bool owns;
  } cases[] = {
      {"a stop before it takes", Event::kStopBeforeTaking, false},
      {"a stop while it waits", Event::kStopWhileWaiting, false},
      {"the holder lets go while it waits", Event::kUnlockWhileWaiting, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoppableMutex mutex;
    std::unique_lock<StoppableMutex> held(mutex);
    std::stop_source stop;
    if (c.event == Event::kStopBeforeTaking) stop.request_stop();
    auto taker = std::async(std::launch::async, [&] {
      auto lock = mutex.lock_unless_stopped(stop.get_token());
      // Only the flag leaves the lambda; the lock itself is released as the lambda returns.
      return lock.owns_lock();
    });
    // The count shows that the taker is really blocked before the event comes. With an early stop
    // it may never be seen waiting, so that case skips this.
    if (c.event != Event::kStopBeforeTaking) {
      ASSERT_TRUE(testing::wait_until([&] { return mutex.waiting() == 1; }, 10s));
      if (c.event == Event::kStopWhileWaiting) stop.request_stop();
      if (c.event == Event::kUnlockWhileWaiting) held.unlock();
    }
    ASSERT_EQ(taker.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(taker.get(), c.owns);
    EXPECT_EQ(mutex.waiting(), 0);
    // The taker's lock, when it had one, was given back.
    if (held.owns_lock()) held.unlock();
    // Succeeds only when nobody holds the mutex any more, so a lock kept by the taker would show
    // here.
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
  }
}

TEST(ConsoleStateStopWaits, EitherTokenStopsAnyStopAndAStopCutsAPauseShort) {
  for (int which = 0; which < 2; ++which) {
    std::stop_source a, b;
    const AnyStop either(a.get_token(), b.get_token());
    EXPECT_FALSE(either.token().stop_requested());
    (which == 0 ? a : b).request_stop();
    EXPECT_TRUE(either.token().stop_requested()) << which;
  }
  std::stop_source early;
  early.request_stop();
  // A default token has no stop state and never reports a stop, so this one can only come from
  // early, requested before the AnyStop existed.
  const AnyStop already(early.get_token(), std::stop_token());
  EXPECT_TRUE(already.token().stop_requested());

  // True means the whole pause passed, false that a stop ended it.
  EXPECT_TRUE(pause_for(std::stop_token(), 0ms));
  EXPECT_FALSE(pause_for(early.get_token(), 600s));  // ends at once: the stop came first
  std::stop_source later;
  auto paused = std::async(std::launch::async, [&] { return pause_for(later.get_token(), 600s); });
  // May arrive before the pause begins or during it; both must give false.
  later.request_stop();
  ASSERT_EQ(paused.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(paused.get());
}

}  // namespace
}  // namespace vr
