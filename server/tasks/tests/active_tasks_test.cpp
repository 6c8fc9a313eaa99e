// Tests of the running-task table: records and counters through state changes
// and removals, activetasks.sav / activetasks.dat, and the console's requests.
#include "server/tasks/active_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "common/base/bytes.h"
#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/proto/messages.h"
#include "server/sched/tests/test_support.h"
#include "server/tasks/active_task_requests.h"

namespace vr::tasks {
namespace {

// Start of the fake clock in Unix seconds: 15 September 2007, 10:00 UTC, the same day and hour
// that event() writes into its record.
constexpr std::time_t kNow = 1189850400;

using server_test::TestDir;

// Builds the schedule event that a launch copies from. The task id is set to a value no test uses
// as a real id, so a copy that went past the event's first 308 bytes would show up in the new
// record.
proto::SchedEventRecord event(uint32_t flags, const char* name = "Scan") {
  proto::SchedEventRecord ev;
  ev.day = 15, ev.month = 9, ev.year = 2007, ev.hour = 10;
  ev.kind = 5;
  ev.flags = flags;
  ev.name = name;
  ev.description = "Full scan";
  ev.task_id = 0xDEAD;  // not part of a running-task record
  return ev;
}

// Gives each test its own folder, a clock that moves only when told to, and an empty table. The
// member order matters: table_ is built from dir_ and keeps a reference to clock_, so both must be
// declared before it and are destroyed after it.
class ActiveTasksTest : public ::testing::Test {
 protected:
  ActiveTasksTest() : clock_(kNow), table_(dir_.path(), clock_) {}

  // Takes the task first, while AddActiveTask takes the machine first. The default flags 0xC01
  // become 0xC01 | 0xC04 = 0xC05 in the record. A failed ASSERT here leaves only this helper, not
  // the test that called it.
  void add(uint32_t task, uint32_t machine, uint32_t flags = 0xC01, const char* tmpl = "scan") {
    ASSERT_EQ(table_.AddActiveTask(machine, task, 7, event(flags), kLaunchCountdown, tmpl, 0x7F000102), 0);
  }
  // A save file that cannot be read and an empty one both give an empty vector, so a test that
  // needs the file to exist must compare against non-empty bytes.
  std::vector<uint8_t> file_bytes() { return read_file(table_.save_path()).value_or(std::vector<uint8_t>{}); }

  TestDir dir_;
  FakeClock clock_;
  ActiveTaskTable table_;
};

TEST_F(ActiveTasksTest, NewRecordHoldsTheLaunchAndLeavesTheCounters) {
  // 80 bytes is longer than the 63 a record keeps, so the check further down sees the name cut
  // rather than refused.
  const std::string long_template(80, 't');
  ASSERT_EQ(table_.AddActiveTask(42, 0x100, 7, event(0xC01), -10, long_template, 0x7F000102), 0);
  const auto recs = table_.records();
  ASSERT_EQ(recs.size(), 1u);
  const proto::ActiveTaskRecord& r = recs[0];
  EXPECT_EQ(r.event.flags, 0xC05u);  // the event's flags with "trying to start"
  EXPECT_EQ(r.event.name, "Scan");
  // Only the first 308 bytes of the event are copied and its task id lies outside them, so it
  // reads 0 here; the record's own task_id below comes from the argument.
  EXPECT_EQ(r.event.task_id, 0u);
  EXPECT_EQ(r.task_id, 0x100u);
  EXPECT_EQ(r.machine_id, 42u);
  EXPECT_EQ(r.ipv4, 0x7F000102u);
  // The address is written out highest byte first: 0x7F, 0x00, 0x01, 0x02 gives 127.0.1.2.
  EXPECT_EQ(r.address_text, "127.0.1.2");
  EXPECT_EQ(r.qcomm_id, 7u);
  EXPECT_EQ(r.mark, 1);
  EXPECT_EQ(r.start_time, static_cast<uint32_t>(kNow));
  EXPECT_EQ(r.end_time, 0u);
  EXPECT_EQ(r.countdown, -10);
  EXPECT_EQ(r.template_name, std::string(63, 't'));
  EXPECT_EQ(table_.counters(), ActiveTaskCounters{});
  EXPECT_FALSE(std::filesystem::exists(table_.save_path()));  // adding does not save
}

TEST_F(ActiveTasksTest, CounterChangesThroughStatesAndRemovals) {
  struct Step {
    const char* what;
    uint32_t new_state;  // 0: remove the record instead
    ActiveTaskCounters want;
  };
  // The rows build on each other: each starts from the state the row before it left, so their
  // order cannot be changed freely. Going from 0xC08 to 0xD00, for example, lowers running from 1
  // to 0 and raises finished from 0 to 1. Setting 0xC08 twice lowers and raises the same counter,
  // which stays at 1.
  const Step steps[] = {
      {"trying to start -> starting", 0xC02, {0, 0, 0}},
      {"starting -> running", 0xC08, {1, 0, 0}},
      {"running -> running again", 0xC08, {1, 0, 0}},
      {"running -> finished with errors", 0xD00, {0, 1, 0}},
      {"finished with errors -> failed", 0xC40, {0, 0, 1}},
      {"failed -> finished", 0xC20, {0, 1, 0}},
      {"removed while finished", 0, {0, 0, 0}},
  };
  add(0x1, 10);
  add(0x1, 11);  // the same task on another machine is never touched
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    clock_.advance_seconds(60);
    if (s.new_state == 0) {
      EXPECT_EQ(table_.RemoveActiveTask(0x1, 10), 1);
    } else {
      table_.SetActiveTaskState(0x1, 10, s.new_state);
      // Index 0 is machine 10, because records keep the order in which they were added.
      EXPECT_EQ(table_.records()[0].event.flags, s.new_state);
    }
    EXPECT_EQ(table_.counters(), s.want);
    // The last record is machine 11 in every row, even after the removal, when it is the only one
    // left. Its 0xC05 proves that neither the state changes nor the removal reached another
    // machine of the same task.
    EXPECT_EQ(table_.records().back().event.flags, 0xC05u);
  }
  EXPECT_EQ(table_.records().size(), 1u);
}

TEST_F(ActiveTasksTest, StateTimesAndSingleRecordSetters) {
  add(0x2, 10);
  clock_.advance_seconds(5);
  table_.SetActiveTaskState(0x2, 10, 0xC02);
  EXPECT_EQ(table_.records()[0].start_time, static_cast<uint32_t>(kNow + 5));
  // 0 means the record exists but has not ended; -1, checked further down, means there is no such
  // record.
  EXPECT_EQ(table_.GetActiveTaskEndTime(0x2, 10), 0);
  clock_.advance_seconds(5);
  table_.SetActiveTaskState(0x2, 10, 0xC08);
  EXPECT_EQ(table_.GetActiveTaskEndTime(0x2, 10), 0);  // running has no end yet
  clock_.advance_seconds(5);
  table_.SetActiveTaskState(0x2, 10, 0xC40);
  // Three steps of 5 seconds have passed, so the end time is kNow + 15, while the start time stays
  // at the kNow + 5 set by 0xC02.
  EXPECT_EQ(table_.GetActiveTaskEndTime(0x2, 10), kNow + 15);
  EXPECT_EQ(table_.GetActiveTaskEndTime(0x2, 11), -1);

  EXPECT_TRUE(table_.SetActiveTaskCountdown(0x2, 10, -40));
  EXPECT_FALSE(table_.SetActiveTaskCountdown(0x2, 99, -40));
  EXPECT_EQ(table_.records()[0].countdown, -40);
  clock_.advance_seconds(5);
  // A restart has to undo all three values: the countdown goes from -40 back to 10, the start
  // moves to kNow + 20 and the end time of kNow + 15 is cleared.
  EXPECT_TRUE(table_.RestartActiveTask(0x2, 10));
  EXPECT_EQ(table_.records()[0].countdown, 10);
  EXPECT_EQ(table_.records()[0].start_time, static_cast<uint32_t>(kNow + 20));
  EXPECT_EQ(table_.records()[0].end_time, 0u);

  EXPECT_EQ(table_.SetActiveTaskTemplate(0x2, 10, "other"), 1);
  // An empty name is refused even though the record exists, and the name set just before stays, as
  // the check of "other" shows.
  EXPECT_EQ(table_.SetActiveTaskTemplate(0x2, 10, ""), 0);
  EXPECT_EQ(table_.SetActiveTaskTemplate(0x2, 77, "x"), 0);
  EXPECT_EQ(table_.records()[0].template_name, "other");
  EXPECT_EQ(table_.GetTaskQCommId(0x2), 7u);
  EXPECT_EQ(table_.GetTaskQCommId(0x3), 0u);
  EXPECT_EQ(table_.ActiveTaskIdExists(0x2), 1);
  EXPECT_EQ(table_.ActiveTaskIdExists(0x3), 0);
}

// The look-ups by task and machine find the right records after records were
// removed before them, changed or moved through the locked view, loaded, or
// doubled (a second record of the same pair).
TEST_F(ActiveTasksTest, LookupsFollowRecordsThatMove) {
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps add up. Eight records are added; removing machine 10 leaves 7 and removing machine
  // 11 leaves 6. Reversing puts task 1 on machine 12 last, and pop_back drops it, leaving 5. Task
  // 1 on machine 13 survives every step, so it can serve as the look-up target each time.
  const Step steps[] = {
      {"as added", [] {}},
      {"a record before them removed", [&] { ASSERT_EQ(table_.RemoveActiveTask(0x1, 10), 1); }},
      {"finished ones removed", [&] {
         // The pass after the previous step left every record at 0xC08, so machine 11 is the only
         // finished one and exactly one record is removed.
         table_.SetActiveTaskState(0x1, 11, 0xC20);
         ASSERT_EQ(table_.RemoveFinishedTasks(), 1);
       }},
      {"reordered and one dropped through the locked view", [&] {
         // Taking records() from the view marks the index stale. Without that, the next look-up
         // would use positions from before the reversal and change the wrong records.
         table_.with_lock([](ActiveTaskTable::Locked& t) {
           auto& r = t.records();
           std::reverse(r.begin(), r.end());
           r.pop_back();
         });
       }},
      {"saved and loaded", [&] {
         ASSERT_EQ(table_.SaveActiveTasks(), 1);
         ASSERT_EQ(table_.LoadActiveTasks(), kLoadDone);
       }},
  };
  for (uint32_t m = 10; m < 16; ++m) add(0x1, m);
  add(0x2, 12);
  add(0x2, 12);  // the same pair twice: a state goes to both, other setters to the first
  int32_t countdown = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    // A new value for each step, -1 to -5, so that a countdown left over from an earlier step
    // cannot pass the checks.
    countdown -= 1;
    // records() returns a copy, so the loop can change the table while walking. The doubled pair
    // comes up twice, and both times the single-record setters go to its first record; the second
    // keeps its launch countdown of 10, which never equals a value from -1 to -5.
    for (const auto& r : table_.records()) {
      ASSERT_TRUE(table_.SetActiveTaskCountdown(r.task_id, r.machine_id, countdown));
      table_.SetActiveTaskState(r.task_id, r.machine_id, 0xC08);
      ASSERT_EQ(table_.SetActiveTaskTemplate(r.task_id, r.machine_id, "t" + std::to_string(r.machine_id)), 1);
    }
    const auto recs = table_.records();
    size_t firsts_of_doubled = 0;
    for (const auto& r : recs) {
      EXPECT_EQ(r.event.flags, 0xC08u) << r.machine_id;
      if (r.task_id == 0x2) {
        // Only the first record of the doubled pair takes the single-record setters.
        if (r.countdown == countdown) ++firsts_of_doubled;
        continue;
      }
      EXPECT_EQ(r.countdown, countdown) << r.machine_id;
      EXPECT_EQ(r.template_name, "t" + std::to_string(r.machine_id));
    }
    EXPECT_EQ(firsts_of_doubled, 1u);
    const proto::ActiveTaskRecord* found = nullptr;
    table_.with_lock([&](ActiveTaskTable::Locked& t) { found = t.find(0x1, 13); });
    // The pointer leads into the table's own vector, so it can be read after with_lock() returns
    // only as long as no record is added, moved or removed. This test has one thread and changes
    // nothing in between.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->machine_id, 13u);
    table_.with_lock([&](ActiveTaskTable::Locked& t) { found = t.find(0x1, 99); });
    EXPECT_EQ(found, nullptr);
    EXPECT_FALSE(table_.SetActiveTaskCountdown(0x1, 99, 1));
    EXPECT_EQ(table_.GetActiveTaskEndTime(0x3, 12), -1);
  }
  // Machine 10 and 11 went, one record was dropped: the rest is as expected.
  EXPECT_EQ(table_.records().size(), 5u);
}

TEST_F(ActiveTasksTest, WaitingForClientMatchesStateMachineAndTemplate) {
  add(0x3, 10, 0xC01, "Scan");
  table_.SetActiveTaskState(0x3, 10, 0xE00);
  add(0x4, 11, 0xC01, "Scan");  // trying to start, not waiting
  struct Case {
    const char* tmpl;
    uint32_t machine;
    int want;
  };
  // Each failing row breaks one condition: "Scan2" shows that the whole name is compared and not
  // just its beginning, machine 11 has the template but is in state 0xC05, and machine 12 has no
  // record.
  const Case cases[] = {{"Scan", 10, 1}, {"SCAN", 10, 1}, {"Scan2", 10, 0}, {"Scan", 11, 0}, {"Scan", 12, 0}};
  for (const Case& c : cases) EXPECT_EQ(table_.IsTaskWaitingForClient(c.tmpl, c.machine), c.want) << c.tmpl << c.machine;
}

TEST_F(ActiveTasksTest, RemovingByKindNeverLowersACounterBelowZero) {
  // Records read from a file that its counters do not count.
  add(0x5, 1, 0xC08);  // 0xC0C: all bits of 0xC08
  // Ends up as 0xC05, which has neither all bits of 0xC08 nor a finished or failed state, so it is
  // the one record that outlives all three removals.
  add(0x6, 1, 0xC01);
  add(0x7, 2, 0xC01);
  table_.SetActiveTaskState(0x7, 2, 0xD00);
  add(0x8, 3, 0xC01);
  table_.SetActiveTaskState(0x8, 3, 0xC40);
  EXPECT_EQ(table_.counters(), (ActiveTaskCounters{0, 1, 1}));

  EXPECT_EQ(table_.RemoveRunningTasks(), 1);
  // The removed record was added with its running bits already set, and adding does not count, so
  // running was 0. It must stay 0 instead of wrapping round to a huge unsigned value.
  EXPECT_EQ(table_.counters(), (ActiveTaskCounters{0, 1, 1}));
  EXPECT_EQ(table_.RemoveFinishedTasks(), 1);
  EXPECT_EQ(table_.RemoveFailedTasks(), 1);
  EXPECT_EQ(table_.counters(), (ActiveTaskCounters{0, 0, 0}));
  EXPECT_EQ(table_.RemoveFailedTasks(), 0);
  EXPECT_EQ(table_.counters(), (ActiveTaskCounters{0, 0, 0}));
  ASSERT_EQ(table_.records().size(), 1u);
  EXPECT_EQ(table_.records()[0].task_id, 0x6u);
}

TEST_F(ActiveTasksTest, RemovingFromAnEmptyTableWritesTheCounters) {
  EXPECT_EQ(table_.RemoveFinishedTasks(), 0);
  // The file is written even though nothing was removed: 16 bytes, which are the record count and
  // the three counters, all 0. RemoveActiveTask differs, as it writes nothing when it finds no
  // record.
  EXPECT_EQ(file_bytes(), std::vector<uint8_t>(16, 0));
}

TEST_F(ActiveTasksTest, SaveAndLoadRoundTrip) {
  add(0x10, 1);
  add(0x11, 2);
  table_.SetActiveTaskState(0x11, 2, 0xC08);
  ASSERT_EQ(table_.SaveActiveTasks(), 1);
  // A second table on the same folder can get its contents only from the file, so equal records
  // and counters prove that everything was stored.
  ActiveTaskTable again(dir_.path(), clock_);
  EXPECT_EQ(again.LoadActiveTasks(), kLoadDone);
  EXPECT_EQ(again.records(), table_.records());
  EXPECT_EQ(again.counters(), table_.counters());

  // The console's copy has the same bytes.
  ASSERT_EQ(table_.WriteActiveTasksFile(dir_.file("activetasks.dat")), 0);
  EXPECT_EQ(read_file(dir_.file("activetasks.dat")), read_file(table_.save_path()));
  EXPECT_EQ(table_.WriteActiveTasksFile(dir_.file("no/such/dir/x")), -1);
}

TEST_F(ActiveTasksTest, LoadResultsForDamagedFiles) {
  add(0x20, 1);
  add(0x21, 2);
  add(0x22, 3);
  ASSERT_EQ(table_.SaveActiveTasks(), 1);
  const std::vector<uint8_t> whole = file_bytes();
  // Cuts the good file to cut_to bytes and writes `count` over its first four bytes, lowest byte
  // first. With fewer than four bytes left, the count is not touched.
  auto with_count = [&](uint32_t count, size_t cut_to) {
    std::vector<uint8_t> b(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut_to));
    for (int i = 0; i < 4 && b.size() >= 4; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * i));
    return b;
  };
  const size_t rec = proto::ActiveTaskRecord::kSize;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int want;
    size_t records;
    bool set_aside;
  };
  // The header's four words start at bytes 0, 4, 8 and 12, so cuts at 3, 6, 10 and 15 each fall
  // inside a different one. Setting aside is separate from the result: extra bytes after the
  // counted records still load as kLoadDone but keep a copy, while an empty file gives
  // kLoadNoCount and keeps none.
  const Case cases[] = {
      {"empty file", {}, kLoadNoCount, 0, false},
      {"cut inside the count", with_count(3, 3), kLoadNoCount, 0, true},
      {"cut inside the running counter", with_count(3, 6), kLoadNoRunning, 0, true},
      {"cut inside the finished counter", with_count(3, 10), kLoadNoFinished, 0, true},
      {"cut inside the failed counter", with_count(3, 15), kLoadNoFailed, 0, true},
      {"count 5, three whole records", with_count(5, whole.size()), kLoadShortRecord, 3, true},
      {"count 3, a record cut short", with_count(3, 16 + 2 * rec + 100), kLoadShortRecord, 2, true},
      {"count huge, three records", with_count(0xFFFFFFFF, whole.size()), kLoadShortRecord, 3, true},
      {"count 2 of three records", with_count(2, whole.size()), kLoadDone, 2, true},
      {"count 3, then a stray byte", [&] { auto b = whole; b.push_back(7); return b; }(), kLoadDone, 3, true},
      {"whole file", whole, kLoadDone, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so files set aside by earlier cases are not counted.
    TestDir dir;
    ASSERT_TRUE(write_file_atomic(dir.file(kActiveTasksSaveFile), c.bytes));
    ActiveTaskTable t(dir.path(), clock_);
    EXPECT_EQ(t.LoadActiveTasks(), c.want);
    EXPECT_EQ(t.records().size(), c.records);
    // The searched prefix ends in a dot, so the save file itself never counts, only files named
    // after it with something added.
    size_t aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("activetasks.sav.", 0) == 0) ++aside;
    EXPECT_EQ(aside, c.set_aside ? 1u : 0u);
  }
  ActiveTaskTable none(dir_.file("missing"), clock_);
  EXPECT_EQ(none.LoadActiveTasks(), kLoadNoFile);
}

TEST_F(ActiveTasksTest, EveryWriteRunsTheAfterWriteHook) {
  int writes = 0;
  // The hook runs while the table's lock is held and std::mutex cannot be locked twice by one
  // thread, so a hook must not call the table's own operations. Counting is all this one does.
  table_.set_after_write([&] { ++writes; });
  add(0x30, 1);
  EXPECT_EQ(writes, 0);
  ASSERT_EQ(table_.SaveActiveTasks(), 1);
  ASSERT_EQ(table_.WriteActiveTasksFile(dir_.file("activetasks.dat")), 0);
  EXPECT_EQ(table_.RemoveActiveTask(0x30, 1), 1);
  EXPECT_EQ(table_.RemoveActiveTask(0x30, 1), 0);  // nothing removed, nothing written
  // One each for the save, the console's file and the removal that found its record.
  EXPECT_EQ(writes, 3);
  // The time-out pass saves under the lock it already holds.
  table_.with_lock([&](ActiveTaskTable::Locked& l) { EXPECT_EQ(l.SaveActiveTasks(), 1); });
  EXPECT_EQ(writes, 4);
}

TEST_F(ActiveTasksTest, ConsoleRequests) {
  add(0x40, 1);
  add(0x40, 2);
  // The third machine has another address, so a mark sent to the address of the first two must
  // leave it alone.
  ASSERT_EQ(table_.AddActiveTask(3, 0x40, 7, event(0xC01), 10, "scan", 0x7F000999), 0);
  ByteWriter mark;
  // A mark request is 9 bytes: task id, address and a flag byte, where 0 sets the mark to -1. The
  // 8-byte request below lacks the flag and is refused.
  mark.u32(0x40), mark.u32(0x7F000102), mark.u8(0);
  // The answer is 1 for success, not the number of records: two records share this address and
  // both are marked.
  EXPECT_EQ(mark_active_tasks(table_, mark.data()), 1);
  EXPECT_EQ(mark_active_tasks(table_, std::vector<uint8_t>(8)), -1);
  ByteWriter nobody;
  nobody.u32(0x40), nobody.u32(0x7F000103), nobody.u8(0);  // no record at that address
  EXPECT_EQ(mark_active_tasks(table_, nobody.data()), -1);
  const auto recs = table_.records();
  EXPECT_EQ(recs[0].mark, -1);
  EXPECT_EQ(recs[1].mark, -1);
  EXPECT_EQ(recs[2].mark, 1);  // another address

  EXPECT_EQ(remove_active_task(table_, proto::encode_task_pair({0x40, 2})), 1);
  EXPECT_EQ(remove_active_task(table_, proto::encode_task_pair({0x40, 2})), 0);
  EXPECT_EQ(remove_active_task(table_, std::vector<uint8_t>(7)), -1);
  // No record is finished at this point, so the 1 means that the kind was known and handled, not
  // that one record was removed.
  EXPECT_EQ(remove_active_tasks_of_kind(table_, proto::kMsgDeleteFinishedTasks), 1);
  EXPECT_EQ(remove_active_tasks_of_kind(table_, 9999), -1);

  table_.SetActiveTaskState(0x40, 3, 0xC20);
  // Two of the four entries remove a record, machines 3 and 1. "bad" cannot be parsed but does not
  // stop the entry after it, and machine 9 has no record. The reply is the number removed as a
  // u32, lowest byte first: 2, 0, 0, 0.
  const std::string list =
      "[Tasks2Del]\nTask00000000=00000040-00000003\nTask00000001=bad\nTask00000002=00000040-00000001\n"
      "Task00000004=00000040-00000009\n";
  EXPECT_EQ(delete_listed_tasks(table_, list), (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_TRUE(table_.records().empty());
  EXPECT_EQ(table_.counters(), ActiveTaskCounters{});
}

TEST(TaskPairText, ParsesOnlyTwoHexWords) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t task, machine;
  };
  // Each side of the single dash needs one to eight hex digits, in either case and without
  // padding. Nine digits would not fit in 32 bits, and an empty side, a letter such as "g" or a
  // second dash makes the whole text fail.
  const Case cases[] = {
      {"00000040-00000003", true, 0x40, 3},
      {"deadBEEF-1", true, 0xDEADBEEF, 1},
      {"00000040", false, 0, 0},
      {"-00000003", false, 0, 0},
      {"123456789-1", false, 0, 0},
      {"0040-00g3", false, 0, 0},
      {"40-3-5", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto p = parse_task_pair_text(c.text);
    EXPECT_EQ(p.has_value(), c.ok) << c.text;
    // Looks inside the result only when there is one, so a text wrongly refused is reported by the
    // check above instead of reading an empty optional.
    if (p && c.ok) {
      EXPECT_EQ(p->task_id, c.task) << c.text;
      EXPECT_EQ(p->machine_id, c.machine) << c.text;
    }
  }
}

}  // namespace
}  // namespace vr::tasks
