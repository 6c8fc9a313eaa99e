// The clean-up on a fixture tree: results aged by their [General] Date and Time,
// answer packages and report lists aged with utimensat, alert files aged by
// moving the clock ahead; the running-task records of deleted results; what
// must never go ("report", "alert.count", unreadable results); the settings.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/proto/task_records.h"
#include "server/cleaner/cleaner_settings.h"
#include "server/cleaner/result_cleaner.h"
#include "server/tasks/active_tasks.h"

namespace vr::cleaner {
namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& text) { ASSERT_TRUE(write_file_atomic(path, text)); }

// A result whose [General] Date and Time lie `age` seconds before `now` (local time).
std::string result_text(std::time_t now, std::time_t age) {
  // A negative age gives a moment after now, which the "in the future" case uses. The text is in
  // local time because IsResultOld reads it that way.
  const std::time_t t = now - age;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[160];
  // tm_mon counts from 0 and tm_year from 1900, hence the two additions: 30 April 2001 has tm_mon
  // 3 and tm_year 101 and prints as 04/30/2001.
  std::snprintf(text, sizeof text, "[General]\nDate = %02d/%02d/%04d\nTime = %02d:%02d:%02d\n\n[Task]\nName = x\n",
                tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Sets the modification time `age` seconds before `now`.
void age_file(const std::string& path, std::time_t now, std::time_t age) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = now - age;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

constexpr std::time_t kDay = 86400;

TEST(ResultAge, DateAndTimeOfGeneral) {
  vr::testing::TempDir dir("vr_rspage");
  const std::time_t now = std::time(nullptr);
  struct Case {
    const char* what;
    std::string text;
    int old;  // with a limit of one week
  };
  // The limit is a week, 604800 s. Eight days are 691200 s and so old, six days are 518400 s and
  // not. The refused cases that hold a readable date use one of 2001, so accepting them would give
  // 1, and the 0 shows that the reader turned them down.
  const std::vector<Case> cases = {
      {"eight days old", result_text(now, 8 * kDay), 1},
      {"six days old", result_text(now, 6 * kDay), 0},
      {"in the future", result_text(now, -2 * kDay), 0},
      {"no Time", "[General]\nDate = 01/02/2001\n", 0},
      {"no Date", "[General]\nTime = 10:00:00\n", 0},
      {"Date as text", "[General]\nDate = yesterday\nTime = 10:00:00\n", 0},
      {"month 13", "[General]\nDate = 13/01/2001\nTime = 10:00:00\n", 0},
      {"31 April", "[General]\nDate = 04/31/2001\nTime = 10:00:00\n", 0},
      {"hour 25", "[General]\nDate = 04/30/2001\nTime = 25:00:00\n", 0},
      {"keys in another section", "[Task]\nDate = 01/02/2001\nTime = 10:00:00\n", 0},
      {"an old valid date", "[General]\nDate = 04/30/2001\nTime = 23:59:59\n", 1},
      {"General after a broken line ends the read", "[General]\nDate = 04/30/2001\nTime = 10:00:00\nbroken\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "r.rsp";
    put(path, c.text);
    EXPECT_EQ(IsResultOld(path, now, 7 * kDay), c.old);
  }
  // With a limit of 0 even a result two seconds old would count as old, so this 0 comes from the
  // missing file and not from its age.
  EXPECT_EQ(IsResultOld(dir / "missing.rsp", now, 0), 0);
}

TEST(ResultNames, OnlySixteenHexDigitsAndRsp) {
  struct Case {
    const char* name;
    bool ok;
    uint32_t task, machine;
  };
  // The first eight digits are the task and the last eight the machine, so 1000000a0000000b gives
  // 0x1000000a and 0x0000000b. The name with the hyphen has 16 characters before its extension, so
  // it fails on the hyphen and not on its length.
  const std::vector<Case> cases = {
      {"1000000a0000000b.rsp", true, 0x1000000a, 0x0000000b},
      {"1000000A0000000B.RSP", true, 0x1000000a, 0x0000000b},
      {"1000000a0000000.rsp", false, 0, 0},     // 15 digits
      {"1000000a0000000bc.rsp", false, 0, 0},   // 17 digits
      {"1000000a0000000g.rsp", false, 0, 0},    // not hex
      {"1000000a0000000b.rsp.bak", false, 0, 0},
      {"report.rsp", false, 0, 0},
      {"1000000a-000000b.rsp", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t task = 0, machine = 0;
    EXPECT_EQ(ParseResultName(c.name, &task, &machine), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(task, c.task) << c.name;
      EXPECT_EQ(machine, c.machine) << c.name;
    }
  }
}

class CleanerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path();
    results_ = dir_ / "Task Results";
    alerts_ = dir_ / "Alerts";
    temp_ = dir_ / "Temp";
    for (const auto& d : {results_, results_ + "/10000001", results_ + "/report/2007", alerts_, temp_}) {
      fs::create_directories(d);
    }
    clock_.set_now(now_);
    tasks_ = std::make_unique<tasks::ActiveTaskTable>(home_, clock_);
    // The pause between files is the one value changed; the cadence keeps its default of 60000 ms,
    // which the thread test relies on to find the thread waiting.
    CleanerTiming timing;
    timing.file_pause = std::chrono::milliseconds(0);
    // The answer folders are the home folder and Temp. The package x.XTMP lies in neither and is
    // reached through the results folder instead.
    cleaner_ = std::make_unique<ResultCleaner>(CleanerFolders{results_, alerts_, {home_, temp_}}, clock_,
                                               tasks_.get(), nullptr, timing);

    // Results: old ones in the folder and in a task folder, a recent one, one
    // without a readable date, an old one in "report", an old one whose name
    // names no task.
    put(results_ + "/1000000100000aaa.rsp", result_text(now_, 10 * kDay));
    put(results_ + "/10000001/1000000100000bbb.rsp", result_text(now_, 10 * kDay));
    put(results_ + "/10000001/1000000100000ccc.rsp", result_text(now_, 3 * kDay));
    put(results_ + "/10000001/1000000100000ddd.rsp", "[General]\nDate = someday\nTime = 10:00:00\n");
    put(results_ + "/report/2007/1000000100000eee.rsp", result_text(now_, 100 * kDay));
    put(results_ + "/report/2007/week.rep", "[General]\n");
    // Old enough to be deleted, but its name holds no ids, so it adds to the deleted results and
    // not to the removed records.
    put(results_ + "/notes.rsp", result_text(now_, 10 * kDay));
    // Each result named after a task gets a record, the kept files too, so a test can see that the
    // records of kept files stay.
    for (uint32_t m : {0xaaau, 0xbbbu, 0xcccu, 0xdddu, 0xeeeu}) add_record(0x10000001, m);

    // Answer packages and report lists, two hours and half an hour old.
    for (const std::string& f : {home_ + "/machines.dat.xtmp", temp_ + "/01010101.xtmp", temp_ + "/0000ABCD.rfl",
                                 results_ + "/10000001/x.XTMP"}) {
      put(f, "packed");
      // 7200 s is past the 3600 s of kAnswerFileAge; the fresh file below gets 1800 s and must
      // stay.
      age_file(f, now_, 2 * 3600);
    }
    put(temp_ + "/fresh.xtmp", "packed");
    age_file(temp_ + "/fresh.xtmp", now_, 1800);
    put(home_ + "/machines.dat", "data");
    age_file(home_ + "/machines.dat", now_, 2 * 3600);
  }

  // AddActiveTask takes the machine before the task, the reverse of this helper and of the result
  // file names.
  void add_record(uint32_t task, uint32_t machine) {
    proto::SchedEventRecord event;
    ASSERT_EQ(tasks_->AddActiveTask(machine, task, 0, event, 10, "t", 0x7F000001), 0);
  }
  bool has_record(uint32_t task, uint32_t machine) {
    return tasks_->with_lock([&](tasks::ActiveTaskTable::Locked& t) {
      for (const auto& r : t.records()) {
        if (r.task_id == task && r.machine_id == machine) return true;
      }
      return false;
    });
  }
  bool exists(const std::string& p) const { return fs::exists(p); }

  vr::testing::TempDir dir_{"vr_cleaner"};
  std::string home_, results_, alerts_, temp_;
  const std::time_t now_ = std::time(nullptr);
  FakeClock clock_;
  std::unique_ptr<tasks::ActiveTaskTable> tasks_;
  // Declared last and so destroyed first: the cleaner holds a reference to clock_ and a plain
  // pointer to the table owned by tasks_.
  std::unique_ptr<ResultCleaner> cleaner_;
};

// An age of 0 turns off the deletion of results, but the one-hour limit of answer files does not
// depend on it. The four removed are two packages and a list in the answer folders, and x.XTMP in
// a task folder, whose upper-case extension counts as well.
TEST_F(CleanerTest, DaysZeroKeepsResultsButRemovesOldAnswerFiles) {
  cleaner_->set_days(0);
  const CleanCounts n = cleaner_->CleanOnce();
  EXPECT_EQ(n.results, 0u);
  EXPECT_TRUE(exists(results_ + "/1000000100000aaa.rsp"));
  EXPECT_TRUE(exists(results_ + "/10000001/1000000100000bbb.rsp"));
  EXPECT_EQ(n.answers, 4u);
  for (const std::string& f : {home_ + "/machines.dat.xtmp", temp_ + "/01010101.xtmp", temp_ + "/0000ABCD.rfl",
                               results_ + "/10000001/x.XTMP"}) {
    EXPECT_FALSE(exists(f)) << f;
  }
  EXPECT_TRUE(exists(temp_ + "/fresh.xtmp"));
  EXPECT_TRUE(exists(home_ + "/machines.dat"));
}

// Three go: aaa in the results folder, bbb in the task folder and notes. Days is plain 7 without
// kDaysRemoveRecords, so all five records stay, those of the two deleted results too.
TEST_F(CleanerTest, SevenDaysRemovesOldResultsOnly) {
  cleaner_->set_days(7);
  const CleanCounts n = cleaner_->CleanOnce();
  EXPECT_EQ(n.results, 3u);
  EXPECT_EQ(n.records, 0u);
  EXPECT_FALSE(exists(results_ + "/1000000100000aaa.rsp"));
  EXPECT_FALSE(exists(results_ + "/10000001/1000000100000bbb.rsp"));
  EXPECT_FALSE(exists(results_ + "/notes.rsp"));
  EXPECT_TRUE(exists(results_ + "/10000001/1000000100000ccc.rsp"));  // three days
  EXPECT_TRUE(exists(results_ + "/10000001/1000000100000ddd.rsp"));  // unreadable date
  EXPECT_TRUE(exists(results_ + "/report/2007/1000000100000eee.rsp"));
  EXPECT_TRUE(exists(results_ + "/report/2007/week.rep"));
  for (uint32_t m : {0xaaau, 0xbbbu, 0xcccu, 0xdddu, 0xeeeu}) EXPECT_TRUE(has_record(0x10000001, m)) << m;
}

TEST_F(CleanerTest, RemoveRecordsBitTakesTheRunningTaskRecordsOfDeletedResults) {
  cleaner_->set_days(kDaysRemoveRecords + 7);
  const CleanCounts n = cleaner_->CleanOnce();
  EXPECT_EQ(n.results, 3u);
  EXPECT_EQ(n.records, 2u);
  EXPECT_FALSE(has_record(0x10000001, 0xaaa));
  EXPECT_FALSE(has_record(0x10000001, 0xbbb));
  for (uint32_t m : {0xcccu, 0xdddu, 0xeeeu}) EXPECT_TRUE(has_record(0x10000001, m)) << m;
  // The table was saved with the removal.
  tasks::ActiveTaskTable reloaded(home_, clock_);
  ASSERT_EQ(reloaded.LoadActiveTasks(), tasks::kLoadDone);
  EXPECT_EQ(reloaded.with_lock([](tasks::ActiveTaskTable::Locked& t) { return t.records().size(); }), 3u);
}

TEST_F(CleanerTest, AlertFilesByAgeAndLevel) {
  put(alerts_ + "/00000000.alert", "[General]\nMachine_ID = 0000000A\n[Alert]\nLevel = 3\nSubject = s\n");
  // Level has to be there but need not be a number, and the extension counts in any case: this
  // file is one of the two deleted below.
  put(alerts_ + "/00000001.ALERT", "[Alert]\nLevel = warning\n");
  put(alerts_ + "/00000002.alert", "[General]\nMachine_ID = 0000000A\n");  // no Level
  put(alerts_ + "/00000003.alert.bak", "[Alert]\nLevel = 1\n");
  const uint8_t count[4] = {4, 0, 0, 0};
  ASSERT_TRUE(write_file_atomic(alerts_ + "/alert.count", count, sizeof count));
  // Where the file system keeps a birth time, that is the age: a modification
  // time a month back must not make the files old.
  struct statx stx{};
  ASSERT_EQ(::statx(AT_FDCWD, alerts_.c_str(), 0, STATX_BTIME, &stx), 0);
  // The returned mask tells whether the file system gave a birth time. If it did, the old
  // modification time would expose a wrong choice: with the clock 8 days ahead the files would
  // look 38 days old and go at the limit of 10. Without a birth time they keep their fresh
  // modification time.
  if (stx.stx_mask & STATX_BTIME) {
    for (const auto& e : fs::directory_iterator(alerts_)) age_file(e.path().string(), now_, 30 * kDay);
  }

  struct Step {
    uint32_t alert_days;
    std::time_t clock_ahead;  // the files were made just now
    size_t deleted;
  };
  // Off, then not old enough, then eight days on with a week's limit.
  for (const Step& step : {Step{0, 8 * kDay, 0}, Step{10, 8 * kDay, 0}, Step{7, 8 * kDay, 2}}) {
    // The steps work on the same files, so their order matters: the first two must delete nothing,
    // or the third would find fewer than two.
    SCOPED_TRACE(step.alert_days);
    clock_.set_now(now_ + step.clock_ahead);
    cleaner_->set_alert_days(step.alert_days);
    EXPECT_EQ(cleaner_->eraseAlertFiles(alerts_), step.deleted);
  }
  EXPECT_FALSE(exists(alerts_ + "/00000000.alert"));
  EXPECT_FALSE(exists(alerts_ + "/00000001.ALERT"));

  // A pass tells the alert store only when it deleted alert files.
  int told = 0;
  // The limit of 7 from the last step still holds. The alert files with a Level are gone by now,
  // so the next pass deletes none and must not call the hook.
  cleaner_->set_alerts_erased_hook([&told] { ++told; });
  (void)cleaner_->CleanOnce();
  EXPECT_EQ(told, 0);
  put(alerts_ + "/00000004.alert", "[Alert]\nLevel = 2\n");
  // Thirty days is past the limit of 7; 00000002.alert, which has no Level, is just as old by this
  // clock and still stays.
  clock_.set_now(now_ + 30 * kDay);
  EXPECT_EQ(cleaner_->CleanOnce().alerts, 1u);
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(exists(alerts_ + "/00000002.alert"));
  EXPECT_TRUE(exists(alerts_ + "/00000003.alert.bak"));
  EXPECT_EQ(read_file(alerts_ + "/alert.count").value_or(std::vector<uint8_t>{}), std::vector<uint8_t>(count, count + 4));
}

TEST_F(CleanerTest, ThreadRunsAPassAtStartAndStopsAtOnce) {
  cleaner_->set_days(7);
  ASSERT_TRUE(cleaner_->Start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The pass runs on the other thread, so the test polls for its effect; the 10 s deadline keeps
  // it from hanging when no pass happens.
  while (exists(results_ + "/1000000100000aaa.rsp") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(exists(results_ + "/1000000100000aaa.rsp"));
  const auto before = std::chrono::steady_clock::now();
  cleaner_->Stop();  // in its 60 s pause
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(CleanerQueries, AlertAndReportFiles) {
  vr::testing::TempDir dir("vr_cleanq");
  const std::string results = dir / "Task Results", alerts = dir / "Alerts";
  fs::create_directories(results + "/report/a/b");
  fs::create_directories(alerts);
  EXPECT_EQ(AnyAlertFilesExist(alerts), 0);
  EXPECT_EQ(AnyReportFilesExist(results), 0);
  // Near misses first: alert.count lacks the extension, and week.rep lies beside the report folder
  // instead of in it.
  put(alerts + "/alert.count", "1234");
  put(results + "/week.rep", "outside the report folder");
  EXPECT_EQ(AnyAlertFilesExist(alerts), 0);
  EXPECT_EQ(AnyReportFilesExist(results), 0);
  put(alerts + "/0000000A.Alert", "[Alert]\n");
  put(results + "/report/a/b/deep.REP", "[General]\n");
  EXPECT_EQ(AnyAlertFilesExist(alerts), 1);
  EXPECT_EQ(AnyReportFilesExist(results), 1);
}

// What the typed reader makes of [RspCleaner] in the server settings as
// operators and earlier versions wrote them.
TEST(CleanerSettingsFile, TheTypedReaderOfTheServerSettings) {
  // In want, Days comes before AlertDays, and a setting not read as a number stays 0. So 00000010
  // leaves Days at 0 while AlertDays still reads 9, whereas a bad line inside the section costs
  // both. 4294967296 is one more than 32 bits can hold and is taken as text.
  const struct {
    const char* what;
    const char* text;
    CleanerSettings want;
  } cases[] = {
      {"CR LF lines", "[RspCleaner]\r\nDays = 7\r\nAlertDays = 30\r\n", {7, 30}},
      {"tabs and no blanks", "[RspCleaner]\nDays\t=\t7\nAlertDays=30\n", {7, 30}},
      {"names in any case", "[rspcleaner]\nDAYS = 5\nalertdays = 6\n", {5, 6}},
      {"a bad line in a section before it stops the read", "[General]\nbad line\n[RspCleaner]\nDays = 7\n", {0, 0}},
      {"a bad line in a section after it does not", "[RspCleaner]\nDays = 7\n[Other]\nbad line\n", {7, 0}},
      {"a bad line inside it loses it", "[RspCleaner]\nDays = 7\nbroken\nAlertDays = 3\n", {0, 0}},
      {"an empty value inside it loses it", "[RspCleaner]\nAlertDays = 3\nDays =\n", {0, 0}},
      {"a quoted number is text", "[RspCleaner]\nDays = \"7\"\nAlertDays = 3\n", {0, 3}},
      {"eight digits read as hexadecimal", "[RspCleaner]\nDays = 00000010\nAlertDays = 9\n", {0, 9}},
      {"the first key of the type counts", "[RspCleaner]\nDays = x\nDays = 5\nDays = 6\n", {5, 0}},
      {"the first section of the name counts", "[RspCleaner]\nDays = 5\n[RspCleaner]\nAlertDays = 6\n", {5, 0}},
      {"the largest number", "[RspCleaner]\nDays = 4294967295\n", {4294967295u, 0}},
      {"numbers over 32 bits and negative ones are text", "[RspCleaner]\nDays = 4294967296\nAlertDays = -1\n", {0, 0}},
  };
  vr::testing::TempDir dir("vr_cleanset");
  const std::string ini = dir / "vrserver.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(ini, c.text);
    EXPECT_EQ(LoadCleanerSettings(ini), c.want);
  }
}

TEST(CleanerSettingsFile, ReadWithTheTypedReaderWrittenByTheIniTree) {
  vr::testing::TempDir dir("vr_cleanset");
  const std::string ini = dir / "vrserver.ini";
  const std::string before =
      "[General]\nSelfCheck\t= 0\n\n[Security]\nEncryptedPassword\t= 0E67A7E17A94F75D41756195195749472A04E8E63A93C71A5299125383748826\n\n"
      "[Alert]\nSMTPServer=\"please enter your smtp server address here\"\nSMTPPort=25\n";
  put(ini, before);
  EXPECT_EQ(LoadCleanerSettings(ini), (CleanerSettings{0, 0}));
  EXPECT_EQ(LoadCleanerSettings(dir / "missing.ini"), (CleanerSettings{0, 0}));

  auto tree = IniTreeDb::Load(ini);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(WriteCleanerSettings(*tree, CleanerSettings{kDaysRemoveRecords + 7, 30}));
  ASSERT_EQ(tree->Save(), 0);
  EXPECT_EQ(LoadCleanerSettings(ini), (CleanerSettings{kDaysRemoveRecords + 7, 30}));
  const std::string after = read_text_file(ini).value_or("");
  // The start of the file must match byte for byte, with its mix of tabs, blanks and bare equals
  // signs, so the new section can only come after it.
  EXPECT_EQ(after.substr(0, before.size()), before);  // the other sections untouched
  // The bit 0x4000 is 16384, and 7 days more make 16391, written in decimal.
  EXPECT_NE(after.find("Days\t= 16391"), std::string::npos) << after;
}

}  // namespace
}  // namespace vr::cleaner
