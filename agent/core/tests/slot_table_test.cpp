// The free-slot rule of the agent's queues.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vr::agent
