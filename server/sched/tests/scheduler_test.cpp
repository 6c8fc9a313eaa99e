// Tests of the scheduler's pass, its table operations and scheduler.dat.
#include "server/sched/scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/proto/messages.h"
#include "server/sched/pending_task_files.h"
#include "server/sched/tests/sched_fakes.h"

namespace vr::sched {
namespace {

using testing::event_at;
using testing::u32_bytes;

// Events are added to a table that is saved to scheduler.dat on every change, and a pass then
// sorts them by the fake clock into waiting, due, late or run-now. Depending on kind, flags and
// launch result, the pass leaves an event in place, moves it to its next date under a new task id,
// or deletes it. Tests check all sides of this: the launcher's calls, the table, the file and the
// console messages. Most call run_pass directly on a clock that moves only when told to; the last
// one starts the real thread.
constexpr std::time_t kNow = testing::kFixtureNow;
constexpr uint32_t kFirstId = testing::kFixtureFirstId;

class SchedulerTest : public testing::SchedFixture {
 protected:
  // A missing file becomes a marker text, so a comparison fails with a readable message instead of
  // reading an empty optional.
  std::string read_task_file(uint32_t id) {
    return read_text_file(files_.task_file_path(id)).value_or("<missing>");
  }
  // Decodes the file independently of the scheduler's memory. Leftover bytes after the last whole
  // record fail the test, while an unreadable file counts as an empty table.
  std::vector<proto::SchedEventRecord> file_events() {
    const auto data = read_file(sched_.schedule_path());
    if (!data) return {};
    size_t trailing = 0;
    auto evs = proto::decode_sched_file(*data, &trailing);
    EXPECT_EQ(trailing, 0u);
    return evs;
  }
  // ASSERT returns from this helper only, so after a failed add the calling test still runs on.
  void add(const proto::SchedEventRecord& ev) { ASSERT_EQ(sched_.AddScheduledEvent(ev.task_id, ev), kSchedOk); }
};

TEST_F(SchedulerTest, DueLateAndRunNowTable) {
  // The quiet and the reported deletion both empty the table; they differ in whether the console
  // gets kMsgSchedFired with the event's id.
  enum Outcome { kStays, kMoved, kDeletedQuietly, kDeletedReported };
  struct Case {
    const char* what;
    int64_t offset;  // event time - now
    uint32_t kind;
    uint32_t flags;
    int launch_result;
    bool launched;
    Outcome outcome;
    uint32_t flags_after;  // for kStays and kMoved
  };
  // Bit 0x001 decides whether an event outlives its run: 0xC11 launches, loses the run-now bit and
  // stays as 0xC01 with its own date, while 0xC10 and 0xC00 are deleted. A failed launch deletes
  // and reports even a daily event. Late events are not launched; a recurring one moves on and a
  // single one is reported. Offsets are event time minus now, so negative means past.
  const Case cases[] = {
      {"once, due 5 s ago", -5, 1, 0xC01, 0, true, kDeletedReported, 0},
      {"once, 11 s late", -11, 1, 0xC01, 0, false, kDeletedReported, 0},
      {"daily, due now", 0, 5, 0xC01, 0, true, kMoved, 0xC01},
      {"daily, due 10 s ago", -10, 5, 0xC01, 0, true, kMoved, 0xC01},
      {"daily, 11 s late", -11, 5, 0xC01, 0, false, kMoved, 0xC01},
      {"daily, a minute ahead", 60, 5, 0xC01, 0, false, kStays, 0xC01},
      {"immediate task", 86400, 0, 0xC10, 0, true, kDeletedQuietly, 0},
      {"run-now copy of a late event", -86400, 5, 0xC10, 0, true, kDeletedQuietly, 0},
      {"active event flagged run-now", 3600, 5, 0xC11, 0, true, kStays, 0xC01},
      {"daily without the active bits", -5, 5, 0xC00, 0, true, kDeletedQuietly, 0},
      {"failed launch of a daily event", -5, 5, 0xC01, -1, true, kDeletedReported, 0},
      {"failed launch of a run-now copy", 0, 5, 0xC10, -1, true, kDeletedReported, 0},
      {"active kind 0 (no step) runs once", -5, 0, 0xC01, 0, true, kDeletedReported, 0},
      {"unknown kind 12 runs once", -5, 12, 0xC01, 0, true, kDeletedReported, 0},
  };
  uint32_t id = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    // A new scheduler over the same folder loads what the previous case left, which is then
    // deleted. That is why the first load may create the file and later ones find it.
    Scheduler sched(dir_.path(), clock_, ids_, files_, console_);
    testing::FakeLauncher launcher;
    launcher.set_result(c.launch_result);
    sched.set_launcher(&launcher);
    const int loaded = sched.LoadSchedule();
    ASSERT_TRUE(loaded == kSchedOk || loaded == kSchedNewFile) << loaded;
    for (const auto& ev : sched.events()) ASSERT_EQ(sched.DeleteScheduledEvent(ev.task_id), kSchedOk);
    write_task_file(id, "[Task]\nTemplate=scan\n");
    const auto ev = event_at(kNow + c.offset, c.kind, c.flags, id);
    ASSERT_EQ(sched.AddScheduledEvent(id, ev), kSchedOk);
    console_.clear();
    // A moved event must carry exactly the next id, so the counter is read before the pass.
    const uint32_t ids_before = ids_.current();

    sched.run_pass();

    EXPECT_EQ(launcher.count(), c.launched ? 1u : 0u);
    // Guards the index below, because the count check above does not stop the test.
    if (c.launched && launcher.count() == 1) {
      EXPECT_EQ(launcher.calls()[0].task_id, id);
    }
    const auto events = sched.events();
    EXPECT_EQ(file_events(), events);  // every change is on disk
    const auto sent = console_.sent();
    switch (c.outcome) {
      case kStays:
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].task_id, id);
        EXPECT_EQ(events[0].flags, c.flags_after);
        EXPECT_TRUE(sent.empty());
        break;
      case kMoved:
        ASSERT_EQ(events.size(), 1u);
        // The move replaces the id rather than adding a second event, so the table still has one
        // entry.
        EXPECT_EQ(events[0].task_id, ids_before + 1);
        EXPECT_EQ(events[0].flags, c.flags_after);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, proto::kMsgSchedEventMoved);
        break;
      case kDeletedQuietly:
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(sent.empty());
        break;
      case kDeletedReported:
        EXPECT_TRUE(events.empty());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], (testing::SentMessage{proto::kMsgSchedFired, u32_bytes({id})}));
        break;
    }
  }
}

// Neither date converts to a time, so no next run can be worked out and even a daily event is
// dropped without a launch. The reports come in table order.
TEST_F(SchedulerTest, DateARecordCannotHoldIsDeletedAndReported) {
  auto ev = event_at(kNow, kSchedDaily, 0xC01, 0x200);
  ev.year = 1960;
  add(ev);
  auto far = event_at(kNow, kSchedDaily, 0xC01, 0x201);
  far.year = 2200;
  add(far);
  sched_.run_pass();
  EXPECT_EQ(launcher_.count(), 0u);
  EXPECT_TRUE(sched_.events().empty());
  EXPECT_EQ(console_.sent(), (std::vector<testing::SentMessage>{
                                 {proto::kMsgSchedFired, u32_bytes({0x200})},
                                 {proto::kMsgSchedFired, u32_bytes({0x201})}}));
}

TEST_F(SchedulerTest, DailyEventIsReArmedWithNewIdCopiedFileAndExactNotice) {
  const uint32_t old_id = 0x00abcdef;
  write_task_file(old_id,
                  "[Task]\nTemplate=scan\n[Executed_Machines]\n0000=0000002A\n[Destination]\n0000=0000002A\n");
  add(event_at(kNow, kSchedDaily | kSchedWaitForClientBit, 0xC01, old_id, "Nightly"));
  // The callback runs inside the launch, so the clock reads 10:00:03 when the pass goes on.
  launcher_.set_during([this] { clock_.advance_seconds(3); });  // the launch takes 3 s

  sched_.run_pass();

  ASSERT_EQ(launcher_.count(), 1u);
  const uint32_t new_id = kFirstId + 1;
  // The next date counts from the clock after the launch, not from the planned time: one day plus
  // 3 seconds. The wait-for-client bit survives the move.
  auto want = event_at(kNow + 86400 + 3, kSchedDaily | kSchedWaitForClientBit, 0xC01, new_id, "Nightly");
  // The fixture's events start with a counter of 5, and a move takes one off.
  want.run_counter = 4;
  ASSERT_EQ(sched_.events(), std::vector<proto::SchedEventRecord>{want});
  EXPECT_EQ(file_events(), sched_.events());
  EXPECT_EQ(want.day, 16u);
  EXPECT_EQ(want.second, 3u);

  // The copy keeps everything but the list of machines it was launched on.
  EXPECT_EQ(read_task_file(new_id), "[Task]\nTemplate=scan\n[Destination]\n0000=0000002A\n");
  // The old file keeps its machine list; the section is dropped from the copy alone.
  EXPECT_NE(read_task_file(old_id).find("Executed_Machines"), std::string::npos);

  // 9091: old id, new id, then the 308-byte head as the record now stands.
  ByteWriter w;
  w.u32(old_id);
  w.u32(new_id);
  // Field order on the wire is day, month, year, second, minute, hour, then kind, counter and
  // flags. The kind word 0x25 is daily (5) with the wait-for-client bit 0x20.
  w.u32(16), w.u32(9), w.u32(2007), w.u32(3), w.u32(0), w.u32(10);
  w.u32(0x25), w.u32(4), w.u32(0xC01);
  w.fixed_text("Nightly", 16);
  w.fixed_text("Weekly full scan", 256);
  // Two ids take 8 bytes, nine head fields 36, the name 16 and the description 256, which makes
  // 316. The buffer is written by hand so that a changed encoder cannot agree with itself.
  ASSERT_EQ(w.size(), 316u);
  EXPECT_EQ(console_.sent(), (std::vector<testing::SentMessage>{{proto::kMsgSchedEventMoved, w.take()}}));

  // Nothing more happens until the next day.
  sched_.run_pass();
  EXPECT_EQ(launcher_.count(), 1u);
  EXPECT_EQ(console_.sent().size(), 1u);
}

TEST_F(SchedulerTest, LateRecurringEventMovesOnOnceUnderOneNewId) {
  write_task_file(0x300, "[Task]\nTemplate=scan\n");
  // The event was set for 04:30 and it is now 10:00, so the missed hours from 05:30 to 09:30 are
  // passed over in one move to 10:30.
  add(event_at(kNow - 5 * 3600 - 1800, kSchedHourly, 0xC01, 0x300));
  sched_.run_pass();
  sched_.run_pass();
  EXPECT_EQ(launcher_.count(), 0u);
  ASSERT_EQ(sched_.events().size(), 1u);
  const auto ev = sched_.events()[0];
  EXPECT_EQ(ev.task_id, kFirstId + 1);
  EXPECT_EQ(ids_.current(), kFirstId + 1);  // one id taken, not one per missed hour
  EXPECT_EQ(ev.run_counter, 4);
  EXPECT_EQ(sched_event_time(sched_date_of_event(ev)), kNow + 1800);  // 10:30, the next hour mark
  EXPECT_EQ(console_.sent().size(), 1u);
  std::vector<std::string> tsk;
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("Pending Tasks")))
    tsk.push_back(e.path().filename().string());
  // Directory iteration has no defined order. The expected names are the task ids as eight hex
  // digits: the original and the single copy.
  std::sort(tsk.begin(), tsk.end());
  EXPECT_EQ(tsk, (std::vector<std::string>{"00000300.tsk", "10000001.tsk"}));
}

TEST_F(SchedulerTest, MonthlyEventOnTheLastDayOfJanuary) {
  struct Case {
    uint32_t year;
    uint32_t want_day;
  };
  for (const Case c : {Case{2007, 3}, Case{2008, 2}}) {
    SCOPED_TRACE(c.year);
    auto ev = event_at(kNow, kSchedMonthly, 0xC01, 0x400 + c.year);
    ev.year = c.year, ev.month = 1, ev.day = 31, ev.hour = 8, ev.minute = 0, ev.second = 0;
    const auto when = sched_event_time(sched_date_of_event(ev));
    ASSERT_TRUE(when.has_value());
    // The clock is set to the event's own time, so the event is due and not late. No task file
    // exists in this test, and the move goes through regardless.
    clock_.set_now(*when);
    add(ev);
    sched_.run_pass();
    const auto events = sched_.events();
    ASSERT_EQ(events.size(), 1u);
    // 31 January plus one month is 31 February, which is 3 March in 2007 and 2 March in the leap
    // year 2008.
    EXPECT_EQ(events[0].day, c.want_day);
    EXPECT_EQ(events[0].month, 3u);
    EXPECT_EQ(events[0].year, c.year);
    // The second year needs an empty table, or the moved event would be counted with it.
    ASSERT_EQ(sched_.DeleteScheduledEvent(events[0].task_id), kSchedOk);
  }
}

TEST_F(SchedulerTest, NoTaskIdLeavesTheEventForTheNextPass) {
  add(event_at(kNow - 60, kSchedDaily, 0xC01, 0x500));
  ids_.set_fail(true);
  sched_.run_pass();
  ASSERT_EQ(sched_.events().size(), 1u);
  EXPECT_EQ(sched_.events()[0].task_id, 0x500u);
  // The counter is still 5, so a pass that gets no id changes nothing in the record and a later
  // pass can repeat the move in full.
  EXPECT_EQ(sched_.events()[0].run_counter, 5);
  ids_.set_fail(false);
  sched_.run_pass();
  EXPECT_EQ(sched_.events()[0].task_id, kFirstId + 1);
}

// The id must be had before the launch. In the other order, each pass without an id would launch
// the same event again.
TEST_F(SchedulerTest, DueEventWithoutATaskIdIsLaunchedOnceWhenOneCanBeHad) {
  write_task_file(0x510, "[Task]\n");
  add(event_at(kNow - 2, kSchedDaily, 0xC01, 0x510));
  ids_.set_fail(true);
  sched_.run_pass();
  sched_.run_pass();
  EXPECT_EQ(launcher_.count(), 0u);  // not launched while it could not be moved on
  ASSERT_EQ(sched_.events().size(), 1u);
  EXPECT_EQ(sched_.events()[0].task_id, 0x510u);
  ids_.set_fail(false);
  sched_.run_pass();
  sched_.run_pass();
  ASSERT_EQ(launcher_.count(), 1u);
  // The launch uses the old id; the new one belongs to the next run. The clock has not moved, so
  // the event was still inside its due window.
  EXPECT_EQ(launcher_.calls()[0].task_id, 0x510u);
  EXPECT_EQ(sched_.events()[0].task_id, kFirstId + 1);
}

TEST_F(SchedulerTest, TableOperationsAndTheirResults) {
  // With no file present, loading creates one and says so with its own result code, which callers
  // must accept as success.
  EXPECT_EQ(sched_.LoadSchedule(), kSchedNewFile);
  EXPECT_TRUE(std::filesystem::exists(sched_.schedule_path()));
  const auto a = event_at(kNow + 3600, kSchedDaily, 0xC01, 0x600, "A");
  const auto b = event_at(kNow + 7200, kSchedWeekly, 0xC01, 0x601, "B");
  const auto c = event_at(kNow + 9000, kSchedOnce, 0xC01, 0x602, "C");
  add(a), add(b), add(c);

  // A duplicate id changes nothing, in memory or on disk.
  auto dup = event_at(kNow, kSchedOnce, 0xC01, 0x601, "Dup");
  EXPECT_EQ(sched_.AddScheduledEvent(0x601, dup), kSchedDuplicate);
  EXPECT_EQ(sched_.events(), (std::vector<proto::SchedEventRecord>{a, b, c}));
  EXPECT_EQ(file_events(), sched_.events());

  auto renamed = b;
  renamed.name = "Renamed";
  renamed.task_id = 0x999;  // the id is never changed by a modify
  EXPECT_EQ(sched_.ModifyScheduledEvent(0x601, renamed), kSchedOk);
  // Set back to the real id, because this record is compared with the table below.
  renamed.task_id = 0x601;
  EXPECT_EQ(sched_.ModifyScheduledEvent(0x777, renamed), kSchedNotFound);
  EXPECT_EQ(sched_.DeleteScheduledEvent(0x600), kSchedOk);  // order of the rest kept
  EXPECT_EQ(sched_.DeleteScheduledEvent(0x600), kSchedNotFound);
  EXPECT_EQ(sched_.events(), (std::vector<proto::SchedEventRecord>{renamed, c}));
  EXPECT_EQ(file_events(), sched_.events());
  EXPECT_EQ(sched_.ScheduledEventExists(0x602), 1);
  EXPECT_EQ(sched_.ScheduledEventExists(0x600), 0);

  const std::string copy = dir_.file("export.dat");
  EXPECT_EQ(sched_.ExportSchedule(copy), 0);
  EXPECT_EQ(read_file(copy), read_file(sched_.schedule_path()));
  // Export does not create missing folders; it reports failure with -1.
  EXPECT_EQ(sched_.ExportSchedule(dir_.file("no/such/folder/x.dat")), -1);

  // A fresh scheduler reads the same table back.
  Scheduler again(dir_.path(), clock_, ids_, files_, console_);
  // Loading gives kSchedOk this time, as the file exists from the earlier changes.
  EXPECT_EQ(again.LoadSchedule(), kSchedOk);
  EXPECT_EQ(again.events(), sched_.events());
}

TEST_F(SchedulerTest, PartialLastRecordKeepsTheWholeRecordsAndTheDamagedFile) {
  const auto a = event_at(kNow + 3600, kSchedDaily, 0xC01, 0x700, "A");
  const auto b = event_at(kNow + 7200, kSchedDaily, 0xC01, 0x701, "B");
  std::vector<uint8_t> bytes = proto::encode_sched_event(a);
  const auto bb = proto::encode_sched_event(b);
  bytes.insert(bytes.end(), bb.begin(), bb.end());
  // Two whole records followed by 100 bytes of a third, as an interrupted write could leave them.
  bytes.insert(bytes.end(), bb.begin(), bb.begin() + 100);  // a cut third record
  ASSERT_TRUE(write_file_atomic(sched_.schedule_path(), bytes));

  // A cut record does not make the load fail: the whole records are kept, and scheduler.dat is
  // rewritten with just those two.
  EXPECT_EQ(sched_.LoadSchedule(), kSchedOk);
  EXPECT_EQ(sched_.events(), (std::vector<proto::SchedEventRecord>{a, b}));
  EXPECT_EQ(read_file(sched_.schedule_path())->size(), 2 * proto::SchedEventRecord::kSize);
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().filename().string().rfind("scheduler.dat.", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  // The file set aside must equal the original byte for byte, including the cut record, so nothing
  // is lost by the rewrite.
  EXPECT_EQ(read_file(aside[0].string()), bytes);

  // A later change saves both whole records, never an empty table.
  EXPECT_EQ(sched_.DeleteScheduledEvent(0x700), kSchedOk);
  EXPECT_EQ(file_events(), (std::vector<proto::SchedEventRecord>{b}));
}

TEST_F(SchedulerTest, ThreadLaunchesDueEventsAndRestartJoinsTheOldThread) {
  write_task_file(0x800, "[Task]\n");
  EXPECT_EQ(sched_.sched_create(launcher_), kSchedNewFile);
  EXPECT_TRUE(sched_.thread_running());
  add(event_at(kNow, kSchedOnce, 0xC01, 0x800));
  sched_.wake();
  // Polls for up to 5 seconds (500 times 10 ms) and goes on as soon as the launch is seen, so a
  // slow machine does not fail the test.
  for (int i = 0; i < 500 && launcher_.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(launcher_.count(), 1u);

  // A restart stops and joins the old thread: later launches come only from
  // the new one, and exactly once per event.
  testing::FakeLauncher second;
  EXPECT_EQ(sched_.sched_create(second), kSchedOk);
  add(event_at(kNow, kSchedOnce, 0xC01, 0x801));
  sched_.wake();
  for (int i = 0; i < 500 && second.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(second.count(), 1u);
  EXPECT_EQ(second.calls()[0].task_id, 0x801u);
  // The first launcher's count has not moved, so the old thread took no part in the second event.
  EXPECT_EQ(launcher_.count(), 1u);
  // The second launcher is local to this test while the scheduler belongs to the fixture, so the
  // thread must stop before the launcher goes out of scope.
  sched_.sched_stop();
  EXPECT_FALSE(sched_.thread_running());
}

}  // namespace
}  // namespace vr::sched
