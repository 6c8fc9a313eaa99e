// The scheduled-task list without widgets: scheduler.dat into the console's
// table and the listed rows, the columns' texts and order, the notices'
// changes, the commands' rules and the records the orders carry.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/testing/temp_dir.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/task_lookup.h"
#include "console/shell/core/task_notices.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/tasks/sched_task_list.h"
#include "console/tasks/tests/sched_test_records.h"

namespace {

using namespace vr;
using namespace vr::console;

// Builds a record for the tests below. `when` runs day, month, year, hour, minute, second, so {4,
// 7, 2026, 9, 5, 0} is July 4, 2026 at 09:05:00; left out, it is midnight of January 1, 2027. The
// description comes out as "about " plus the name, which later checks rely on.
proto::SchedEventRecord Event(uint32_t id, const std::string& name, uint32_t flags, uint32_t kind,
                              std::array<uint32_t, 6> when = {1, 1, 2027, 0, 0, 0}) {
  return vr::console::testing::SchedEvent(id, name, flags, kind, {when[0], when[1], when[2], when[3], when[4], when[5]});
}

using vr::console::testing::SchedFile;

// Gives each test its own console context in a fresh temporary folder, so no table or file carries
// over from one test to the next.
class SchedTemplatesPagesList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to exist before the context is constructed on it.
    std::filesystem::create_directories(dir_.path() + "/console");
    ctx_ = std::make_unique<ConsoleContext>(dir_.path() + "/console");
  }
  // Declared before the context because members are destroyed in reverse order: the context goes
  // first, while its folder is still there.
  vr::testing::TempDir dir_;
  std::unique_ptr<ConsoleContext> ctx_;
};

// A row is listed only when its record has both 0x400 and 0x001. Of the four records, 0x801 and
// 0xC00 each lack one of them, so tasks 1 and 3 are listed, while the table still keeps all four.
TEST_F(SchedTemplatesPagesList, EveryRecordIsKeptButOnlyActiveOnesAreListed) {
  const std::vector<proto::SchedEventRecord> records = {
      Event(1, "one", 0xC01, 5), Event(2, "lacks 0x400", 0x801, 5), Event(3, "run now too", 0xC11, 2),
      Event(4, "lacks 0x001", 0xC00, 5)};
  // A last record cut short is no record at all.
  const auto file = SchedFile(records, 100);
  // A leftover entry shows that a load replaces the table: task 99 must be gone from the snapshot
  // afterwards.
  ctx_->sched_tasks.assign({Event(99, "old", 0xC01, 1)});
  const std::vector<SchedTaskRow> rows = LoadSchedTasksTable(*ctx_, file);
  EXPECT_EQ(ctx_->sched_tasks.snapshot(), records);
  EXPECT_EQ(CountListedSchedTasks(ctx_->sched_tasks.snapshot()), 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].task_id, 1u);
  EXPECT_EQ(rows[1].task_id, 3u);
  // The singular is used for exactly one task; zero takes the plural.
  EXPECT_EQ(SchedTasksStatusText(static_cast<int32_t>(rows.size())), "2 scheduled tasks.");
  EXPECT_EQ(SchedTasksStatusText(1), "1 scheduled task.");
  EXPECT_EQ(SchedTasksStatusText(0), "0 scheduled tasks.");
}

TEST_F(SchedTemplatesPagesList, ConsoleStateALoadWaitsForAHolderAndIsKept) {
  ctx_->sched_tasks.assign({Event(7, "old", 0xC01, 1)});
  // Another thread holds the table until the load is seen waiting for it; the
  // load then replaces the table instead of giving up.
  std::vector<SchedTaskRow> rows;
  // Declared outside the callback so that the thread outlives it. It can be joined only after the
  // read has ended, because the load needs the table that the read is holding.
  std::thread loader;
  ctx_->sched_tasks.read([&](const std::vector<proto::SchedEventRecord>&) {
    loader = std::thread([&] { rows = LoadSchedTasksTable(*ctx_, SchedFile({Event(1, "new", 0xC01, 1)})); });
    while (ctx_->sched_tasks.waiting() == 0) std::this_thread::yield();
    return 0;
  });
  // The loader writes `rows`, so neither it nor the table is looked at before the join.
  loader.join();
  const auto table = ctx_->sched_tasks.snapshot();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].task_id, 1u);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].task_id, 1u);
}

// Tasks 1, 3 and 4 are listed; task 2 has 0x001 without 0x400 and is only in the table. The status
// must count listed records, not table entries: after the first notice the table holds three
// records, but the text says two.
TEST_F(SchedTemplatesPagesList, FiredNoticeCountsOnlyListedRows) {
  ctx_->connection = kConnected;
  ctx_->sched_tasks.assign({Event(1, "a", 0xC01, 1), Event(2, "hidden", 0x001, 1), Event(3, "c", 0xC01, 1),
                            Event(4, "d", 0xC01, 1)});
  console::testing::RecordingConsoleUi ui;
  // A listed record: its row goes and three listed become two.
  SchedTaskDeletedThread(*ctx_, ui, 1);
  EXPECT_TRUE(ui.has("sched-remove|1"));
  EXPECT_TRUE(ui.has("sched-status|2 scheduled tasks."));
  // A record the list left out goes from the table; the count stays two.
  SchedTaskDeletedThread(*ctx_, ui, 2);
  EXPECT_TRUE(ui.has("sched-remove|2"));
  // Looks at the last line because the same status text is already recorded from the first notice,
  // and a search through all lines would find that one.
  EXPECT_EQ(ui.lines().back(), "sched-status|2 scheduled tasks.");
  const auto table = ctx_->sched_tasks.snapshot();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].task_id, 3u);
}

// Only bit 0x20 is taken off before the lookup: 0x25 reads as 5, Daily, and 0x29 as 9, Monthly.
// 0x20 alone leaves 0, which has no text. 0x45 keeps its 0x40 and so matches no kind, and 10 lies
// past the last one.
TEST(SchedTemplatesPagesColumns, RepeatTextsByKindWithoutTheWaitBit) {
  const struct {
    uint32_t kind;
    const char* text;
  } cases[] = {{0, ""},       {1, "Run one time only"},          {2, "Every hour"},
               {3, "Every 6 hours"}, {4, "Every 12 hours"},      {5, "Daily"},
               {0x25, "Daily"},      {6, "Every two days (48 hours)"}, {7, "Every three days (72 hours)"},
               {8, "Weekly"},        {0x29, "Monthly"},           {10, ""},
               {0x20, ""},           {0x45, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(MakeSchedTaskRow(Event(1, "x", 0xC01, c.kind)).repeat, c.text) << c.kind;
  }
}

// The row and the notice must agree to the letter, so each date goes through both functions. The
// cases cover zero padding of day and time, the last second of a year, the first of the next, and
// a leap day.
TEST(SchedTemplatesPagesColumns, NextRunTextIsOneTextForTheListAndTheNotice) {
  const struct {
    std::array<uint32_t, 6> when;
    const char* text;
  } cases[] = {
      {{4, 7, 2026, 9, 5, 0}, "Saturday, July 04, 2026 at 09:05:00"},
      {{31, 12, 2026, 23, 59, 59}, "Thursday, December 31, 2026 at 23:59:59"},
      {{1, 1, 2027, 0, 0, 0}, "Friday, January 01, 2027 at 00:00:00"},
      {{29, 2, 2028, 12, 0, 1}, "Tuesday, February 29, 2028 at 12:00:01"},
  };
  for (const auto& c : cases) {
    const auto e = Event(1, "x", 0xC01, 2, c.when);
    EXPECT_EQ(MakeSchedTaskRow(e).next_run, c.text);
    EXPECT_EQ(next_run_text(e), c.text);
  }
}

TEST(SchedTemplatesPagesColumns, EachColumnSortsBothWays) {
  // Next runs across a month and a year end; names, descriptions and
  // repetitions each in another order.
  std::vector<SchedTaskRow> rows = {
      MakeSchedTaskRow(Event(1, "beta", 0xC01, 8, {1, 1, 2027, 0, 0, 0})),      // Weekly
      MakeSchedTaskRow(Event(2, "alpha", 0xC01, 5, {31, 12, 2026, 23, 0, 0})),  // Daily
      MakeSchedTaskRow(Event(3, "gamma", 0xC01, 9, {30, 11, 2026, 23, 30, 0})), // Monthly
      MakeSchedTaskRow(Event(4, "delta", 0xC01, 2, {1, 12, 2026, 1, 0, 0})),    // Every hour
  };
  // Replaces the "about ..." texts with a mix of numbers and words. Compared as text, "10" would
  // come before "2"; by value the order is 2, 3, 10, and then "zz".
  rows[0].description = "3";
  rows[1].description = "10";
  rows[2].description = "zz";
  rows[3].description = "2";
  // The next run sorts by date, not by its text, which would put Friday, January 1, 2027 first.
  // The repetition sorts by its text: Daily, Every hour, Monthly, Weekly, although the kinds are
  // 5, 2, 9, 8.
  const struct {
    int column;
    std::vector<uint32_t> ascending;
  } cases[] = {
      {kSchedColName, {2, 1, 4, 3}},
      {kSchedColDescription, {4, 1, 2, 3}},  // numbers by value, before other text
      {kSchedColNextRun, {3, 4, 2, 1}},
      {kSchedColRepeat, {2, 4, 3, 1}},
  };
  SchedTaskListModel model;
  // Checks the model's consistency and signals at every change and aborts on a violation, so
  // sorting and resetting rows are tested beyond the explicit expectations.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetRows(rows);
  for (const auto& c : cases) {
    for (const bool ascending : {true, false}) {
      // Sorting again by the current column turns its direction. One call is made if column or
      // direction differ, and a second only if the first ended in the wrong direction.
      if (model.SortColumn() != c.column || model.SortAscending() != ascending) model.SortByColumn(c.column);
      if (model.SortAscending() != ascending) model.SortByColumn(c.column);
      ASSERT_EQ(model.SortAscending(), ascending);
      std::vector<uint32_t> got;
      for (const auto& r : model.Rows()) got.push_back(r.task_id);
      std::vector<uint32_t> want = c.ascending;
      // No two rows share a value in any column, so descending is the exact reverse.
      if (!ascending) std::reverse(want.begin(), want.end());
      EXPECT_EQ(got, want) << "column " << c.column << (ascending ? " ascending" : " descending");
    }
  }
  // A new load keeps the sorted column's order.
  model.SetRows(rows);
  // The loop ended on the repetition column, descending, where Weekly, task 1, leads.
  EXPECT_EQ(model.SortColumn(), kSchedColRepeat);
  EXPECT_FALSE(model.SortAscending());
  EXPECT_EQ(model.Row(0).task_id, 1u);
}

TEST(SchedTemplatesPagesColumns, ModelShowsFourColumnsAndFollowsTheNotices) {
  SchedTaskListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetRows({MakeSchedTaskRow(Event(10, "hourly", 0xC01, 2, {4, 7, 2026, 9, 0, 0})),
                 MakeSchedTaskRow(Event(20, "daily", 0xC01, 5))});
  ASSERT_EQ(model.columnCount(), 4);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "hourly");
  EXPECT_EQ(model.data(model.index(0, 1)).toString(), "about hourly");
  EXPECT_EQ(model.data(model.index(0, 2)).toString(), "Saturday, July 04, 2026 at 09:00:00");
  EXPECT_EQ(model.data(model.index(0, 3)).toString(), "Every hour");
  // The first column carries the task id under the user role, so a row can be traced to its task
  // without reading the texts.
  EXPECT_EQ(model.data(model.index(1, 0), Qt::UserRole).toUInt(), 20u);

  // 9091: the row takes the new id and the next run; its name stays.
  auto moved = Event(11, "", 0xC01, 2, {4, 7, 2026, 10, 0, 0});
  EXPECT_TRUE(model.UpdateTask(10, moved));
  EXPECT_EQ(model.FindRow(10), -1);
  ASSERT_EQ(model.FindRow(11), 0);
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "hourly");
  EXPECT_EQ(model.data(model.index(0, 2)).toString(), "Saturday, July 04, 2026 at 10:00:00");
  // The row now answers to 11, so the same update under id 10 finds nothing.
  EXPECT_FALSE(model.UpdateTask(10, moved));

  // 9090: a listed row leaves, an unknown id changes nothing.
  EXPECT_TRUE(model.RemoveTask(20));
  EXPECT_FALSE(model.RemoveTask(20));
  EXPECT_EQ(model.RowCount(), 1);
}

// The columns stand for zero, one and two selected rows. New and refresh are available at any
// selection, run and delete need at least one row, rename and properties exactly one. Each command
// is tried under its constant and a second number, and both must behave alike; 207 and 158 are
// never enabled.
TEST(SchedTemplatesPagesCommands, MenuEnablingFollowsTheSelection) {
  const struct {
    int command;
    bool none, one, two;
  } cases[] = {
      {kCmdNewSchedTask, true, true, true},        {160, true, true, true},
      {kCmdRefreshSchedTasks, true, true, true},   {159, true, true, true},
      {kCmdRunSchedTasks, false, true, true},      {161, false, true, true},
      {kCmdDeleteSchedTasks, false, true, true},   {162, false, true, true},
      {kCmdRenameSchedTask, false, true, false},   {163, false, true, false},
      {kCmdSchedTaskProperties, false, true, false}, {164, false, true, false},
      {207, false, false, false},                  {158, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SchedTaskCommandEnabled(c.command, 0), c.none) << c.command;
    EXPECT_EQ(SchedTaskCommandEnabled(c.command, 1), c.one) << c.command;
    EXPECT_EQ(SchedTaskCommandEnabled(c.command, 2), c.two) << c.command;
  }
  EXPECT_EQ(SchedTaskCommandHint(160), 634u);
  EXPECT_EQ(SchedTaskCommandHint(kCmdRunSchedTasks), 636u);
  EXPECT_EQ(SchedTaskCommandHint(162), 635u);
  EXPECT_EQ(SchedTaskCommandHint(159), 639u);
  EXPECT_EQ(SchedTaskCommandHint(33000), 0u);
  int commands = 0;
  // Entries with command 0 are not counted, which leaves the six commands of the table above.
  for (const auto& item : SchedTaskMenu()) commands += item.command != 0 ? 1 : 0;
  EXPECT_EQ(commands, 6);
}

// The copies follow the order of the requested ids, not of the table: 2, then 1, with 9 skipped
// because no record has it. Each copy gets 0x10 added to its own flags, so 0xC05 becomes 0xC15 and
// 0xC01 becomes 0xC11.
TEST(SchedTemplatesPagesCommands, RunCopiesCarryTheRunFlagsAndSkipUnknownIds) {
  const std::vector<proto::SchedEventRecord> table = {Event(1, "a", 0xC01, 1), Event(2, "b", 0xC05, 2),
                                                      Event(3, "c", 0x001, 3)};
  const std::vector<uint32_t> ids = {2, 9, 1};
  const auto sent = SchedRunRecords(table, ids);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].task_id, 2u);
  EXPECT_EQ(sent[0].flags, 0xC15u);
  EXPECT_EQ(sent[1].task_id, 1u);
  EXPECT_EQ(sent[1].flags, 0xC11u);
  EXPECT_EQ(table[0].flags, 0xC01u);  // the table keeps its own flags
}

TEST(SchedTemplatesPagesCommands, ARenameKeepsFifteenCharactersOfTheName) {
  const auto r = RenamedSchedRecord(Event(5, "old", 0xC01, 5), "abcdefghijklmnopqrst");
  EXPECT_EQ(r.name, "abcdefghijklmno");
  const auto bytes = proto::encode_sched_event(r);
  ASSERT_EQ(bytes.size(), proto::SchedEventRecord::kSize);
  // The encoded name starts at byte 36 and is read up to its first zero byte, so the comparison
  // also shows that the fifteenth letter is followed by a terminator. The size is asserted first
  // to keep this read inside the record.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 36), "abcdefghijklmno");
  EXPECT_EQ(r.task_id, 5u);
  EXPECT_EQ(r.description, "about old");
}

}  // namespace

int main(int argc, char** argv) {
  // The model tests use Qt without widgets, so a core application is enough and no display is
  // needed. It is created before the tests run and lives until they are done.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
