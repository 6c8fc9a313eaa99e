// How long the scheduler thread sleeps between passes: until the earliest
// event falls due (never past the recheck), not at all while one is due, a
// second when a due event could not get its task id; and a change wakes it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/base/testing/wait_until.h"
#include "server/sched/scheduler.h"
#include "server/sched/tests/sched_fakes.h"

namespace vr::sched {
namespace {

using std::chrono::milliseconds;
using testing::event_at;

constexpr std::time_t kNow = testing::kFixtureNow;

class ScaleFixSchedSleep : public testing::SchedFixture {};

TEST_F(ScaleFixSchedSleep, SleepFollowsTheEarliestEvent) {
  struct Event {
    int64_t offset;  // event time - now
    uint32_t flags;
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
    bool ids_fail;  // no task id can be had
    milliseconds expected;
  };
  const Case cases[] = {
      {"an empty table sleeps until a change", {}, false, kSchedUntilWoken},
      {"an event 3 s ahead", {{3, 0xC01}}, false, milliseconds(3000)},
      {"the earliest of several", {{3600, 0xC01}, {2, 0xC01}, {40, 0xC01}}, false, milliseconds(2000)},
      {"an event an hour ahead sleeps until the recheck", {{3600, 0xC01}}, false, milliseconds(kSchedRecheckMs)},
      {"an active event run now then waits for its own time", {{4, 0xC11}}, false, milliseconds(4000)},
      {"a due event without a task id is retried", {{-2, 0xC01}}, true, milliseconds(kSchedRetryMs)},
  };
  uint32_t id = 0x300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& ev : sched_.events()) ASSERT_EQ(sched_.DeleteScheduledEvent(ev.task_id), kSchedOk);
    for (const Event& e : c.events) {
      ++id;
      write_task_file(id, "[Task]\nTemplate=scan\n");
      ASSERT_EQ(sched_.AddScheduledEvent(id, event_at(kNow + e.offset, kSchedDaily, e.flags, id)), kSchedOk);
    }
    ids_.set_fail(c.ids_fail);
    EXPECT_EQ(sched_.run_pass(), c.expected);
    ids_.set_fail(false);
  }
}

TEST_F(ScaleFixSchedSleep, AChangeWakesTheSleepingThread) {
  auto launched = [&](size_t n) {
    // Well before the recheck would pass over the table again.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(kSchedRecheckMs / 2);
    while (launcher_.count() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    return launcher_.count() == n;
  };
  // A run-now task launched by the first pass; the table is then empty and
  // the thread sleeps until the recheck.
  write_task_file(0x400, "[Task]\nTemplate=scan\n");
  ASSERT_EQ(sched_.AddScheduledEvent(0x400, event_at(kNow, 0, 0xC10, 0x400)), kSchedOk);
  ASSERT_EQ(sched_.sched_create(launcher_), kSchedOk);
  ASSERT_TRUE(launched(1));
  write_task_file(0x401, "[Task]\nTemplate=scan\n");
  ASSERT_EQ(sched_.AddScheduledEvent(0x401, event_at(kNow, 0, 0xC10, 0x401)), kSchedOk);
  sched_.wake();
  EXPECT_TRUE(launched(2)) << "the new task waited for the recheck";
  sched_.sched_stop();
}

// With no event the thread has nothing that can fall due: it makes no pass
// until a change, and an added event is itself the change that wakes it (no
// separate wake-up call, and no recheck to wait for).
class ServerCostSchedSleep : public testing::SchedFixture {};

TEST_F(ServerCostSchedSleep, AnEmptyTableSleepsUntilAnAddedEventWakesIt) {
  EXPECT_EQ(sched_.run_pass(), kSchedUntilWoken);
  const int created = sched_.sched_create(launcher_);
  ASSERT_TRUE(created == kSchedOk || created == kSchedNewFile) << created;
  write_task_file(0x500, "[Task]\nTemplate=scan\n");
  ASSERT_EQ(sched_.AddScheduledEvent(0x500, event_at(kNow, 0, 0xC10, 0x500)), kSchedOk);
  // Well within the recheck, which would otherwise find it.
  EXPECT_TRUE(vr::testing::wait_until([&] { return launcher_.count() == 1; }, milliseconds(kSchedRecheckMs / 2)))
      << "the added event waited for a recheck";
  sched_.sched_stop();
  // The run-now event was launched and left the table: empty again.
  EXPECT_EQ(sched_.run_pass(), kSchedUntilWoken);
}

}  // namespace
}  // namespace vr::sched
