// Fakes of the scheduler's links and a test folder, shared by the scheduler's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/proto/task_records.h"
#include "server/sched/pending_task_files.h"
#include "server/sched/sched_ports.h"
#include "server/sched/scheduler.h"
#include "server/sched/sched_time.h"
#include "server/sched/tests/test_support.h"

namespace vr::sched::testing {

using server_test::ScopedTimeZone;
using server_test::TestDir;

// Hands out consecutive ids, the first being one above the starting value: from 0x10000000 comes
// 0x10000001. While set to fail it returns nullopt and uses up no id, which drives the retry path
// of run_pass().
class FakeTaskIds final : public TaskIdSource {
 public:
  explicit FakeTaskIds(uint32_t current) : current_(current) {}
  std::optional<uint32_t> take_task_id() override {
    std::lock_guard lock(mutex_);
    if (fail_) return std::nullopt;
    return ++current_;
  }
  uint32_t current() {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void set_fail(bool f) {
    std::lock_guard lock(mutex_);
    fail_ = f;
  }

 private:
  std::mutex mutex_;
  uint32_t current_;
  bool fail_ = false;
};

struct LaunchCall {
  uint32_t task_id;
  proto::SchedEventRecord event;
  // Tells a launch made by the scheduler thread from one made by a test calling run_pass() itself.
  std::thread::id thread;
};

// Records each launch before returning the preset result, so failed launches are listed too. The
// mutex lets a test read the calls while the scheduler thread runs.
class FakeLauncher final : public TaskLauncher {
 public:
  int send_pending_task(uint32_t task_id, const proto::SchedEventRecord& event) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({task_id, event, std::this_thread::get_id()});
    // Runs with mutex_ held, so the hook must not call this fake's own methods. The check is
    // needed because calling an empty std::function throws.
    if (during_) during_();
    return result_;
  }
  std::vector<LaunchCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // Any value but 0 makes run_pass() delete the event and tell the console.
  void set_result(int r) {
    std::lock_guard lock(mutex_);
    result_ = r;
  }
  // Runs inside every launch (e.g. to let the fake clock run on).
  void set_during(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    during_ = std::move(f);
  }

 private:
  std::mutex mutex_;
  std::vector<LaunchCall> calls_;
  int result_ = 0;
  std::function<void()> during_;
};

struct SentMessage {
  uint32_t id;
  std::vector<uint8_t> data;
  // Lets a test compare id and payload in one step, or whole lists of messages.
  bool operator==(const SentMessage&) const = default;
};

// Keeps messages in the order sent; sent() returns a copy, so later messages do not alter a list
// already taken.
class FakeConsole final : public ConsoleNotifier {
 public:
  void send_to_console(uint32_t msg_id, std::vector<uint8_t> data) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({msg_id, std::move(data)});
  }
  std::vector<SentMessage> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<SentMessage> sent_;
};

// An event whose next run is `t` (local time).
inline proto::SchedEventRecord event_at(std::time_t t, uint32_t kind, uint32_t flags, uint32_t task_id,
                                        const char* name = "Scan") {
  proto::SchedEventRecord ev;
  // Uses the local time zone in force at the call, so the zone must be set before.
  const auto d = sched_date_of(t);
  // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value. On
  // failure the date fields keep their defaults.
  EXPECT_TRUE(d.has_value());
  if (d) {
    ev.day = d->day;
    ev.month = d->month;
    ev.year = d->year;
    ev.second = d->second;
    ev.minute = d->minute;
    ev.hour = d->hour;
  }
  ev.kind = kind;
  // One move to a next run brings this to 4.
  ev.run_counter = 5;
  ev.flags = flags;
  ev.name = name;
  ev.description = "Weekly full scan";
  ev.task_id = task_id;
  return ev;
}

// Low byte first: 0x10000001 becomes 01 00 00 10.
inline std::vector<uint8_t> u32_bytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}

inline constexpr std::time_t kFixtureNow = 1189850400;  // 15.09.2007 10:00:00 UTC
inline constexpr uint32_t kFixtureFirstId = 0x10000000;

// A scheduler over a fresh folder with a "Pending Tasks" folder, UTC, a fake
// clock at kFixtureNow, fake task ids from kFixtureFirstId, a fake console and
// a fake launcher (set, no thread started).
class SchedFixture : public ::testing::Test {
 protected:
  // Members are built in the order declared below: the folder comes before the two members that
  // take its path, and everything sched_ refers to comes before sched_.
  SchedFixture()
      : tz_("UTC"),
        clock_(kFixtureNow),
        ids_(kFixtureFirstId),
        files_(dir_.file("Pending Tasks")),
        sched_(dir_.path(), clock_, ids_, files_, console_) {
    // Early enough here, since the Scheduler constructor touches no files.
    std::filesystem::create_directories(dir_.file("Pending Tasks"));
    sched_.set_launcher(&launcher_);
  }
  void write_task_file(uint32_t id, const std::string& text) {
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(write_file_atomic(files_.task_file_path(id), text));
  }

  TestDir dir_;
  ScopedTimeZone tz_;
  FakeClock clock_;
  FakeTaskIds ids_;
  PendingTaskFolder files_;
  FakeConsole console_;
  FakeLauncher launcher_;
  // Must stay last: it is then destroyed first, joining any thread while the fakes it uses still
  // exist.
  Scheduler sched_;
};

}  // namespace vr::sched::testing
