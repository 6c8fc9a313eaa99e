// The free-slot rule of the agent's queues.
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <thread>

#include "agent/core/slot_tables.h"

namespace vr::agent {
namespace {

TEST(SlotTable, NewEntriesGoAtOrAfterTheTakePositionThenWrap) {
  SlotTable<int, 4> t;
  EXPECT_EQ(t.add(10), std::optional<size_t>(0));
  EXPECT_EQ(t.add(11), std::optional<size_t>(1));
  // The taker moves on past slots 0 and 1 (emptying 0) and 2.
  t.visit_take([](std::optional<int>& s) { s.reset(); });
  t.visit_take([](std::optional<int>&) {});
  t.visit_take([](std::optional<int>&) {});
  EXPECT_EQ(t.take_position(), 3u);
  EXPECT_EQ(t.add(12), std::optional<size_t>(3));  // at the take position
  EXPECT_EQ(t.add(13), std::optional<size_t>(0));  // wrapped to the freed slot 0
  EXPECT_EQ(t.add(14), std::optional<size_t>(2));
  EXPECT_EQ(t.add(15), std::nullopt) << "full";
  EXPECT_EQ(t.entries(), (std::vector<int>{13, 11, 14, 12}));

  // peek_and_advance copies and moves on; update writes back by index.
  auto e = t.peek_and_advance();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first, 3u);
  EXPECT_EQ(e->second, 12);
  t.update(e->first, [](std::optional<int>& s) { s.reset(); });
  EXPECT_EQ(t.take_position(), 0u);
  EXPECT_EQ(t.add(16), std::optional<size_t>(3)) << "the only free slot";
  t.clear();
  EXPECT_TRUE(t.entries().empty());
  EXPECT_EQ(t.take_position(), 0u);
}

// The worker of an empty table sleeps until an entry comes: every way a table
// empties or fills keeps it waking exactly when entries wait.
TEST(ScaleFixSlotWait, TheTakerSleepsOnlyWhileTheTableIsEmpty) {
  SlotTable<int, 4> t;
  auto holds = [&t] {
    std::stop_source stop;
    stop.request_stop();  // no waiting: only whether an entry is there
    return t.wait_for_entry(stop.get_token());
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool holds;
  };
  const std::vector<Step> steps = {
      {"a new table", [] {}, false},
      {"an entry added", [&] { (void)t.add(1); }, true},
      {"the taker empties its slot", [&] { t.visit_take([](std::optional<int>& s) { s.reset(); }); }, false},
      {"two entries",
       [&] {
         (void)t.add(2);
         (void)t.add(3);
       },
       true},
      {"one emptied by update", [&] { t.update(1, [](std::optional<int>& s) { s.reset(); }); }, true},
      {"the other too", [&] { t.update(2, [](std::optional<int>& s) { s.reset(); }); }, false},
      {"an entry put back by update", [&] { t.update(0, [](std::optional<int>& s) { s = 9; }); }, true},
      {"cleared", [&] { t.clear(); }, false},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(holds(), s.holds) << s.what;
  }
  // A sleeping taker wakes for an entry added from another thread.
  std::stop_source stop;
  std::thread adder([&] { (void)t.add(5); });
  EXPECT_TRUE(t.wait_for_entry(stop.get_token()));
  adder.join();
  // ... and for a stop, with nothing there.
  t.clear();
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(t.wait_for_entry(stop.get_token()));
  stopper.join();
}

}  // namespace
}  // namespace vr::agent
