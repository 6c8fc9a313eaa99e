// Look-ups in the console's task tables: empty, one-record and full tables,
// the last position included.
#include <gtest/gtest.h>

#include <vector>

#include "console/shell/core/task_lookup.h"

namespace {

using vr::console::FindActiveTaskIndex;
using vr::console::FindSchedTaskIndex;
using vr::proto::ActiveTaskRecord;
using vr::proto::SchedEventRecord;

// Sets only the id and leaves the other fields at the record's defaults, so a match in these tests
// can rest on nothing but task_id.
std::vector<SchedEventRecord> sched_table(std::vector<uint32_t> ids) {
  std::vector<SchedEventRecord> t;
  for (uint32_t id : ids) {
    SchedEventRecord r;
    r.task_id = id;
    t.push_back(r);
  }
  return t;
}

std::vector<ActiveTaskRecord> active_table(std::vector<std::pair<uint32_t, uint32_t>> keys) {
  std::vector<ActiveTaskRecord> t;
  for (auto [task, machine] : keys) {
    ActiveTaskRecord r;
    r.task_id = task;
    r.machine_id = machine;
    t.push_back(r);
  }
  return t;
}

// A hit gives the zero-based position and a miss gives -1. In {3, 5, 9, 11} the wanted 11 sits in
// the last place and gives 3, which a search stopping one record early would miss.
TEST(TaskLookup, SchedTable) {
  struct Case {
    const char* what;
    std::vector<uint32_t> ids;
    uint32_t wanted;
    int32_t expected;
  } cases[] = {
      {"empty table", {}, 7, -1},
      {"one record, found", {7}, 7, 0},
      {"one record, other id", {7}, 8, -1},
      {"first of many", {3, 5, 9, 11}, 3, 0},
      {"last of many", {3, 5, 9, 11}, 11, 3},
      {"absent from many", {3, 5, 9, 11}, 4, -1},
      {"duplicate ids give the first", {5, 9, 5}, 5, 0},
  };
  for (const auto& c : cases) {
    const auto table = sched_table(c.ids);
    EXPECT_EQ(FindSchedTaskIndex(table, c.wanted), c.expected) << c.what;
  }
}

TEST(TaskLookup, ActiveTableMatchesTaskAndMachineTogether) {
  // Both task ids and both machine ids appear twice, so a search on half the key stops too soon:
  // for task 2 on machine 11, the task alone would give 2 and the machine alone 1, while the pair
  // gives 3.
  const auto full = active_table({{1, 10}, {1, 11}, {2, 10}, {2, 11}});
  struct Case {
    const char* what;
    uint32_t task, machine;
    int32_t expected;
  } cases[] = {
      {"first", 1, 10, 0},
      {"same task, other machine", 1, 11, 1},
      {"same machine, other task", 2, 10, 2},
      {"last", 2, 11, 3},
      {"task and machine of different records", 1, 12, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FindActiveTaskIndex(full, c.task, c.machine), c.expected) << c.what;
  EXPECT_EQ(FindActiveTaskIndex({}, 1, 10), -1);
  const auto one = active_table({{4, 40}});
  EXPECT_EQ(FindActiveTaskIndex(one, 4, 40), 0);
  // The task id matches the single record and the machine id does not, so one half of the key is
  // not enough.
  EXPECT_EQ(FindActiveTaskIndex(one, 4, 41), -1);
  // A view of a prefix of the table: records past its end are not examined.
  EXPECT_EQ(FindActiveTaskIndex(std::span(full).first(3), 2, 11), -1);
}

}  // namespace
