// Tests of the console's scheduler requests: payload checks, the answers and
// console messages, the run-now copy, and the lock order between a run-now
// request and the scheduler thread.
#include "server/sched/sched_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/proto/messages.h"
#include "server/sched/pending_task_files.h"
#include "server/sched/tests/sched_fakes.h"

namespace vr::sched {
namespace {

using testing::event_at;
using testing::u32_bytes;

// Calls the request handlers directly on the fixture's scheduler, then checks the returned status
// and messages against the event table and the task files. A payload of the wrong size gives
// status -1, while a failed table operation is reported by a result code inside the answer. A
// run-now request takes an id, copies the task file and adds a second event, which a later
// scheduler pass launches and removes. The last test replaces the fixture's id source with a real
// counter and runs requests beside a live scheduler thread.
constexpr std::time_t kNow = testing::kFixtureNow;
constexpr uint32_t kFirstId = testing::kFixtureFirstId;

class SchedRequestsTest : public testing::SchedFixture {
 protected:
  // The requests work on the same scheduler, id source and file store as the fixture, so what a
  // request changes can be read back through sched_ and files_.
  SchedRequestsTest() : req_(sched_, ids_, files_) {}
  bool task_file_exists(uint32_t id) { return std::filesystem::exists(files_.task_file_path(id)); }

  SchedRequests req_;
};

// The event is built with task id 0 and must come back equal, so parsing leaves the id to the
// caller, which passes it to sched_create_add separately.
TEST_F(SchedRequestsTest, ParsesTheCreatePayload) {
  const auto ev = event_at(kNow + 60, kSchedDaily, 0xC01, 0);
  ByteWriter head;
  proto::encode_head(head, ev);
  const std::vector<uint8_t> h = head.take();
  // Appends the tail by its length, not up to a NUL. The cases with a NUL give string_view an
  // explicit size for the same reason: 16 characters of path plus the terminator make 17.
  auto with = [&](std::string_view tail) {
    std::vector<uint8_t> p = h;
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
  };
  struct Case {
    std::vector<uint8_t> payload;
    const char* want;  // nullptr: refused
    const char* what;
  };
  const std::string long_path(kMaxSchedCreatePath + 1, 'a');
  const Case cases[] = {
      {with("C:\\Temp\\task.tsk"), "C:\\Temp\\task.tsk", "path without NUL"},
      {with(std::string_view("C:\\Temp\\task.tsk\0", 17)), "C:\\Temp\\task.tsk", "path with its NUL"},
      {h, nullptr, "no path"},
      {with(std::string_view("\0", 1)), nullptr, "only a NUL"},
      {with(std::string_view("a\0b", 3)), nullptr, "NUL inside the path"},
      {with(long_path), nullptr, "path too long"},
      {std::vector<uint8_t>(h.begin(), h.begin() + 200), nullptr, "head cut short"},
  };
  for (const Case& c : cases) {
    const auto r = SchedRequests::parse_sched_create(c.payload);
    if (c.want == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.what;
      continue;
    }
    // Must be an ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(r->path, c.want) << c.what;
    EXPECT_EQ(r->event, ev) << c.what;
  }
}

TEST_F(SchedRequestsTest, CreateDeleteAndModifyAnswers) {
  const auto ev = event_at(kNow + 3600, kSchedDaily, 0xC01, 0);
  write_task_file(0x42, "[Task]\n");
  SchedAnswer a = req_.sched_create_add(0x42, ev);
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.to_console, (std::vector<ConsoleMessage>{{proto::kMsgSchedCreate, u32_bytes({0x42, 0})}}));
  // The same id again: the answer still carries the id, now with result 21, and the table keeps
  // its single event.
  a = req_.sched_create_add(0x42, ev);
  EXPECT_EQ(a.to_console, (std::vector<ConsoleMessage>{{proto::kMsgSchedCreate, u32_bytes({0x42, 21})}}));

  auto renamed = sched_.events()[0];
  renamed.name = "New name";
  // Both message ids take the same path, and the answer repeats the id it was asked with. The
  // second round writes identical contents and still gets result 0.
  for (uint32_t id : {proto::kMsgSchedRename, proto::kMsgSchedProperties}) {
    a = req_.sched_modify(id, proto::encode_sched_event(renamed));
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.to_console, (std::vector<ConsoleMessage>{{id, u32_bytes({0})}}));
  }
  EXPECT_EQ(sched_.events()[0].name, "New name");
  // The id inside the record selects the event to modify. No event has 0x43, so the answer is 20.
  renamed.task_id = 0x43;
  a = req_.sched_modify(proto::kMsgSchedRename, proto::encode_sched_event(renamed));
  EXPECT_EQ(a.to_console, (std::vector<ConsoleMessage>{{proto::kMsgSchedRename, u32_bytes({20})}}));
  // 308 bytes is the size of a head alone, too short for a record that also carries its task id.
  a = req_.sched_modify(proto::kMsgSchedRename, std::vector<uint8_t>(308));
  EXPECT_EQ(a.status, -1);
  EXPECT_TRUE(a.to_console.empty());

  // Delete: an unknown id leaves task files alone; a known one takes its file.
  write_task_file(0x99, "[Task]\n");
  a = req_.sched_delete(u32_bytes({0x99}));
  EXPECT_EQ(a.to_console, (std::vector<ConsoleMessage>{{proto::kMsgSchedDelete, u32_bytes({20})}}));
  EXPECT_TRUE(task_file_exists(0x99));
  a = req_.sched_delete(u32_bytes({0x42}));
  EXPECT_EQ(a.to_console, (std::vector<ConsoleMessage>{{proto::kMsgSchedDelete, u32_bytes({0})}}));
  EXPECT_FALSE(task_file_exists(0x42));
  EXPECT_TRUE(sched_.events().empty());
  EXPECT_EQ(req_.sched_delete(std::vector<uint8_t>{1, 2, 3}).status, -1);
}

TEST_F(SchedRequestsTest, RunNowAddsACopyThatRunsOnceAndLeavesTheEvent) {
  const auto ev = event_at(kNow + 86400, kSchedWeekly, 0xC01, 0x77);
  ASSERT_EQ(sched_.AddScheduledEvent(0x77, ev), kSchedOk);
  write_task_file(0x77, "[Task]\nTemplate=scan\n");
  auto payload_ev = ev;
  // 0xC01 becomes 0xC11 in the payload only; the event in the table keeps 0xC01, as the comparison
  // with ev below confirms.
  payload_ev.flags |= 0xC10;  // as the console sends it

  const SchedAnswer a = req_.sched_run_now(proto::encode_sched_event(payload_ev));
  const uint32_t copy_id = kFirstId + 1;
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.to_console, (std::vector<ConsoleMessage>{{proto::kMsgSchedRunNow, u32_bytes({0})},
                                                       {proto::kMsgTaskStatus, {}}}));
  ASSERT_EQ(sched_.events().size(), 2u);
  EXPECT_EQ(sched_.events()[0], ev);
  EXPECT_EQ(sched_.events()[1].task_id, copy_id);
  // The copy has the run-now bit 0x010 but not 0x001. Without that low bit the pass removes it
  // after the launch instead of keeping it for its weekly date.
  EXPECT_EQ(sched_.events()[1].flags, 0xC10u);
  EXPECT_EQ(read_text_file(files_.task_file_path(copy_id)), "[Task]\nTemplate=scan\n");

  // The first pass launches and removes the copy; the other two would expose a second launch.
  for (int pass = 0; pass < 3; ++pass) sched_.run_pass();
  ASSERT_EQ(launcher_.count(), 1u);
  EXPECT_EQ(launcher_.calls()[0].task_id, copy_id);
  EXPECT_EQ(sched_.events(), std::vector<proto::SchedEventRecord>{ev});
  EXPECT_TRUE(console_.sent().empty());
}

TEST_F(SchedRequestsTest, RunNowSkipsAnIdThatAnEventUses) {
  // The counter's next id already belongs to an event: that event keeps its
  // task file, and the copy gets the following id.
  const auto taken = event_at(kNow + 86400, kSchedDaily, 0xC01, kFirstId + 1, "Other");
  ASSERT_EQ(sched_.AddScheduledEvent(kFirstId + 1, taken), kSchedOk);
  write_task_file(kFirstId + 1, "[Task]\nTemplate=other\n");
  const auto ev = event_at(kNow + 86400, kSchedDaily, 0xC01, 0x55);
  ASSERT_EQ(sched_.AddScheduledEvent(0x55, ev), kSchedOk);
  write_task_file(0x55, "[Task]\nTemplate=mine\n");

  const SchedAnswer a = req_.sched_run_now(proto::encode_sched_event(ev));
  EXPECT_EQ(a.to_console.at(0), (ConsoleMessage{proto::kMsgSchedRunNow, u32_bytes({0})}));
  // Copying the file before checking the id against the table would have overwritten this one with
  // the text of 0x55.
  EXPECT_EQ(read_text_file(files_.task_file_path(kFirstId + 1)), "[Task]\nTemplate=other\n");
  EXPECT_EQ(read_text_file(files_.task_file_path(kFirstId + 2)), "[Task]\nTemplate=mine\n");
  EXPECT_EQ(sched_.ScheduledEventExists(kFirstId + 2), 1);
}

// A missing task file is not a payload error: the status stays 1, but no message is returned and
// no copy enters the table.
TEST_F(SchedRequestsTest, RunNowWithoutATaskFileEndsQuietly) {
  const auto ev = event_at(kNow + 86400, kSchedDaily, 0xC01, 0x66);
  ASSERT_EQ(sched_.AddScheduledEvent(0x66, ev), kSchedOk);
  const SchedAnswer a = req_.sched_run_now(proto::encode_sched_event(ev));
  EXPECT_EQ(a.status, 1);
  EXPECT_TRUE(a.to_console.empty());
  EXPECT_EQ(sched_.events().size(), 1u);
  EXPECT_EQ(req_.sched_run_now(std::vector<uint8_t>(311)).status, -1);
}

TEST_F(SchedRequestsTest, ExportAndRestart) {
  ASSERT_EQ(sched_.AddScheduledEvent(0x10, event_at(kNow + 60, kSchedDaily, 0xC01, 0x10)), kSchedOk);
  EXPECT_EQ(req_.sched_export(dir_.file("copy.dat")), 0);
  EXPECT_EQ(read_file(dir_.file("copy.dat")), read_file(sched_.schedule_path()));
  // The add above has already saved scheduler.dat, so the restart loads an existing file. The
  // second restart then happens while a thread is running.
  SchedAnswer a = req_.sched_restart(launcher_);
  EXPECT_EQ(a.to_console, (std::vector<ConsoleMessage>{{proto::kMsgSchedRestart, u32_bytes({0})}}));
  a = req_.sched_restart(launcher_);
  EXPECT_EQ(a.to_console, (std::vector<ConsoleMessage>{{proto::kMsgSchedRestart, u32_bytes({0})}}));
  EXPECT_TRUE(sched_.thread_running());
  sched_.sched_stop();
}

// The scheduler thread takes task ids while it holds its table lock; run-now
// requests take ids and then add to the table. With the server's counter (its
// own lock) both run side by side many times without waiting on each other.
TEST_F(SchedRequestsTest, RunNowAndTheSchedulerThreadNeverDeadlock) {
  TaskIdCounter counter(kFirstId);
  Scheduler sched(dir_.path(), clock_, counter, files_, console_);
  SchedRequests req(sched, counter, files_);
  testing::FakeLauncher launcher;
  // Events an hour late are moved on without a launch, and each move takes an id, so the thread
  // uses the counter from its first pass.
  for (uint32_t i = 0; i < 20; ++i) {
    write_task_file(0x1000 + i, "[Task]\n");
    ASSERT_EQ(sched.AddScheduledEvent(0x1000 + i, event_at(kNow - 3600, kSchedHourly, 0xC01, 0x1000 + i)),
              kSchedOk);
  }
  ASSERT_EQ(sched.sched_create(launcher), kSchedOk);
  std::atomic<int> answered{0};
  std::jthread requester([&] {
    for (int i = 0; i < 200; ++i) {
      const auto events = sched.events();
      // A skipped round would leave answered below 200, so the final count also shows that the
      // table was not found empty.
      if (events.empty()) continue;
      auto ev = events[static_cast<size_t>(i) % events.size()];
      ev.flags |= 0xC10;
      (void)req.sched_run_now(proto::encode_sched_event(ev));
      ++answered;
    }
  });
  for (int i = 0; i < 200; ++i) {
    clock_.advance_seconds(1800);  // keeps the hourly events late, so the thread takes ids
    sched.wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  requester.join();
  // The launcher is declared after the scheduler and is destroyed before it, so the thread has to
  // end here. A deadlock would show as a hang in this test, not as a failed check.
  sched.sched_stop();
  EXPECT_EQ(answered.load(), 200);
  // One id for each of the 200 requests brings the counter to kFirstId + 200; going beyond that
  // takes ids drawn by the thread as well.
  EXPECT_GT(counter.current(), kFirstId + 200);
}

}  // namespace
}  // namespace vr::sched
