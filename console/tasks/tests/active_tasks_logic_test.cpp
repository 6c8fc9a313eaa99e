// The Active Tasks page's rules without a display: the running-task file read
// into rows, state texts and counters, the order of the columns, the command
// state, the live changes of the model, and the detail pane's rows of task
// descriptions and result files.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/proto/task_records.h"
#include "console/shell/core/console_strings.h"
#include "console/tasks/active_task_list.h"
#include "console/tasks/task_detail_files.h"
#include "console/tasks/task_detail_rows.h"
#include "console/tasks/tests/detail_rows_dump.h"

namespace {

using namespace vr;
using namespace vr::console;

// Builds task records, INI texts and list rows by hand and compares what the page's functions make
// of them with exact texts, ids and counters. In the loading tests, records are encoded to bytes,
// read back by ReadActiveTasksFile, joined with a client table by ActiveTaskRows and held by
// ActiveTaskListModel. The command tests feed counters and a selection straight in, without a
// model. The detail tests turn INI text into pane rows and compare a dump of them, and the file
// tests replace the server with a function that writes the file. The sorting and file tests run in
// steps that build on each other, so their order matters.
proto::ActiveTaskRecord Record(uint32_t task, uint32_t machine, uint32_t state, uint32_t start = 1700000000,
                               uint32_t end = 0) {
  proto::ActiveTaskRecord r;
  r.event.flags = state;
  r.event.name = "scan";
  r.event.description = "nightly scan";
  r.task_id = task;
  r.machine_id = machine;
  r.ipv4 = 0x7F000001 + machine;
  r.address_text = "127.0.0." + std::to_string(1 + machine);
  r.start_time = start;
  r.end_time = end;
  r.template_name = "Scan";
  return r;
}

// Encodes the records, then overwrites the first four bytes with the given count, low byte first,
// so that a case can claim more or fewer records than follow. Only the low 16 bits of the count
// are written, which limits a case to 65535.
std::vector<uint8_t> File(uint32_t count, const std::vector<proto::ActiveTaskRecord>& records) {
  std::vector<uint8_t> bytes = proto::encode_active_tasks_file({}, records);
  bytes[0] = static_cast<uint8_t>(count);
  bytes[1] = static_cast<uint8_t>(count >> 8);
  bytes[2] = bytes[3] = 0;
  return bytes;
}

std::string Status(const ActiveTaskRow& row) { return ActiveTaskCellText(row, kTaskColStatus); }

// ---- Loading ----

TEST(ActiveTasksPageLoader, FilesBecomeRowsAndCounters) {
  // The state 0xC08 would count as running, so a deleted record that slipped through would show in
  // the total, the running counter and the slot numbers at once.
  proto::ActiveTaskRecord deleted = Record(2, 2, 0xC08);
  deleted.mark = proto::ActiveTaskRecord::kDeletedMark;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<uint32_t> tasks;           // task ids listed, in order
    std::vector<std::string> states;       // their status texts
    // The order is total, running, finished, failed. The last three need not add up to the total:
    // a record in an unknown state is in the total alone, and 0xC20|0xC40 is in both finished and
    // failed.
    ActiveTaskCounts counts;
  };
  // The count still says 2, but the last record lacks its final 10 bytes. The reader has to
  // succeed with the one whole record and not refuse the file.
  std::vector<uint8_t> short_last = File(2, {Record(1, 1, 0xC02), Record(2, 2, 0xC02)});
  short_last.resize(short_last.size() - 10);
  // Status text and counters are worked out separately, so each case states both. 0xC08|0xC04
  // takes its text from the 0xC04 part, "Trying to start...", and still gives {1, 1, 0, 0} because
  // the 0xC08 part counts as running.
  const std::vector<Case> cases = {
      {"count 0", File(0, {}), {}, {}, {}},
      {"count 0 with a record after it", File(0, {Record(1, 1, 0xC08)}), {}, {}, {}},
      {"a deleted record is skipped and takes no slot",
       File(3, {Record(1, 1, 0xC08), deleted, Record(3, 3, 0xC20)}),
       {1, 3},
       {"Running...", "Finished"},
       {2, 1, 1, 0}},
      {"a short last record is left out", short_last, {1}, {"Starting..."}, {1, 0, 0, 0}},
      {"a count above the records reads what is there", File(9, {Record(1, 1, 0xE00)}), {1},
       {"Waiting the client to get online..."}, {1, 0, 0, 0}},
      {"0xC08|0xC04 shows trying to start but counts as running", File(1, {Record(1, 1, 0xC08 | 0xC04)}), {1},
       {"Trying to start..."}, {1, 1, 0, 0}},
      {"0xC20|0xC40 shows failed and counts as finished and failed", File(1, {Record(1, 1, 0xC20 | 0xC40)}), {1},
       {"Failed"}, {1, 0, 1, 1}},
      {"finished with errors counts as finished", File(1, {Record(1, 1, 0xD00)}), {1}, {"Finished with Errors"},
       {1, 0, 1, 0}},
      {"an unknown state shows nothing", File(1, {Record(1, 1, 0x1)}), {1}, {""}, {1, 0, 0, 0}},
  };
  ClientIdTable clients;
  clients.Add(1, "alpha", 0x0A000001);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    proto::ActiveTasksHeader header;
    std::vector<proto::ActiveTaskRecord> table;
    // A wrong count or a cut record is no error here; the file reads as true with whatever whole
    // records it has. Only the three-byte file at the end of the test is refused.
    ASSERT_TRUE(ReadActiveTasksFile(c.file, &header, &table));
    ActiveTaskListModel model;
    model.SetRows(ActiveTaskRows(table, clients));
    ASSERT_EQ(model.RowCount(), static_cast<int>(c.tasks.size()));
    for (size_t i = 0; i < c.tasks.size(); ++i) {
      const ActiveTaskRow& row = model.Row(static_cast<int>(i));
      EXPECT_EQ(row.task_id, c.tasks[i]);
      // Slots start at 1 and number the rows that are kept, not the records in the file: with
      // record 2 deleted, tasks 1 and 3 get slots 1 and 2. The Index column shows the same number.
      EXPECT_EQ(row.slot, static_cast<int32_t>(i + 1));
      EXPECT_EQ(ActiveTaskCellText(row, kTaskColIndex), std::to_string(i + 1));
      EXPECT_EQ(Status(row), c.states[i]);
    }
    EXPECT_EQ(model.Counts(), c.counts);
  }
  proto::ActiveTasksHeader header;
  std::vector<proto::ActiveTaskRecord> table;
  // Three bytes cannot hold even the four-byte count, so this is a failure and not an empty list.
  EXPECT_FALSE(ReadActiveTasksFile(std::vector<uint8_t>{1, 0, 0}, &header, &table));
}

TEST(ActiveTasksPageLoader, CellsShowTheRecord) {
  ClientIdTable clients;
  clients.Add(7, "beta", 0x0A000007);
  // The two records differ in what the client table and the end time give: machine 7 is in the
  // table and has no end time, machine 8 is not in the table and ended an hour after its start.
  const auto rows = ActiveTaskRows(std::vector<proto::ActiveTaskRecord>{Record(0xAB, 7, 0xC20, 1700000000, 0),
                                                                        Record(0xAC, 8, 0xC20, 1700000000, 1700003600)},
                                   clients);
  ASSERT_EQ(rows.size(), 2u);
  // The second half is the record's IPv4 address, not its machine id: 0x7F000001 + 7 = 0x7F000008.
  // Both halves are eight upper-case hex digits.
  EXPECT_EQ(ActiveTaskCellText(rows[0], kTaskColId), "000000AB - 7F000008");
  EXPECT_EQ(ActiveTaskCellText(rows[0], kTaskColName), "scan");
  EXPECT_EQ(ActiveTaskCellText(rows[0], kTaskColDescription), "nightly scan");
  EXPECT_EQ(ActiveTaskCellText(rows[0], kTaskColClient), "beta");
  EXPECT_EQ(ActiveTaskCellText(rows[1], kTaskColClient), "unknown");  // not in the client list
  // The address comes from the record's own text. The client table holds 0x0A000007 for this
  // machine, so a cell filled from there would differ.
  EXPECT_EQ(ActiveTaskCellText(rows[0], kTaskColAddress), "127.0.0.8");
  EXPECT_EQ(ActiveTaskCellText(rows[0], kTaskColProgress), "");
  EXPECT_EQ(ActiveTaskCellText(rows[0], kTaskColStart), TaskTimeText(1700000000));
  // Without this check the comparison above would also pass if both sides were empty.
  EXPECT_FALSE(TaskTimeText(1700000000).empty());
  // An end time of 0 means the task has not ended, so it shows as a word and not as a date in
  // 1970.
  EXPECT_EQ(ActiveTaskCellText(rows[0], kTaskColEnd), "unknown");
  EXPECT_EQ(ActiveTaskCellText(rows[1], kTaskColEnd), TaskTimeText(1700003600));
}

TEST(ActiveTasksPageLoader, StatusLineHasTheCounters) {
  // The three string ids give the same sentence, and the four counters fill it in the order total,
  // running, finished, failed.
  for (uint32_t id : {451u, 466u, 589u}) {
    EXPECT_EQ(ActiveTasksStatusText(id, {}), "0 tasks (0 running, 0 finished, 0 failed).");
    EXPECT_EQ(ActiveTasksStatusText(id, {9, 3, 4, 2}), "9 tasks (3 running, 4 finished, 2 failed).");
  }
}

// ---- Commands ----

TEST(ActiveTasksPageCommands, MenuBitsAndRunAgainFollowTheSelection) {
  // With busy, the bits 4, 8, 16 and 32 are set whatever is selected; with idle, none of them is.
  // The remaining bits depend on the selection alone, which is why the cases can mix the two.
  const ActiveTaskCounts busy{5, 2, 1, 1};
  const ActiveTaskCounts idle{1, 0, 0, 0};
  struct Case {
    const char* what;
    ActiveTaskCounts counts;
    ActiveTaskSelection selection;
    int bits;
    bool run_again;
    std::vector<int> enabled;  // page commands enabled, in menu order
  };
  // A selection is the number of rows, whether the first row's record was found, and that row's
  // state. Any selection sets 0x80, exactly one row adds 0x100, and a finished or failed first row
  // adds 0x200. Bit 1 stands for a running first row and bit 2 for the rest. When the record is
  // gone its state is ignored: {1, false, 0xC08} gives 2, not 1.
  const std::vector<Case> cases = {
      {"none selected", busy, {0, false, 0}, 4 | 8 | 16 | 32, false, {202, 359, 203, 204, 265, 206}},
      {"none selected, nothing running", idle, {0, false, 0}, 0, false, {206}},
      {"one running row", busy, {1, true, 0xC08}, 4 | 8 | 16 | 32 | 0x80 | 0x100 | 1, false,
       {201, 202, 359, 205, 203, 204, 265, 207, 206}},
      {"one finished row", busy, {1, true, 0xC20}, 4 | 8 | 16 | 32 | 0x80 | 0x100 | 0x200 | 2, true,
       {202, 33014, 359, 205, 203, 204, 265, 207, 206}},
      {"one failed row", idle, {1, true, 0xC40}, 0x80 | 0x100 | 0x200 | 2, true, {33014, 205, 207, 206}},
      {"one row whose record is gone", idle, {1, false, 0xC08}, 0x80 | 0x100 | 2, false, {205, 207, 206}},
      {"several rows, first finished", busy, {3, true, 0xD00}, 4 | 8 | 16 | 32 | 0x80 | 0x200 | 2, false,
       {202, 359, 205, 203, 204, 265, 206}},
      {"several rows, first running", busy, {2, true, 0xC08}, 4 | 8 | 16 | 32 | 0x80 | 1, false,
       {201, 202, 359, 205, 203, 204, 265, 206}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ActiveTaskCommandBits(c.counts, c.selection), c.bits);
    // Run again needs exactly one row, with its record, that finished or failed. Three rows with a
    // finished first one still set 0x200, yet the answer is false and 33014 stays out of the
    // enabled list.
    EXPECT_EQ(ActiveTaskRunAgainAllowed(c.selection), c.run_again);
    std::vector<int> enabled;
    // The ids are gathered in the order of the menu and compared as a sequence, so moving an item
    // in ActiveTaskMenu breaks the cases too. Entries with command 0 carry no command and are
    // passed over. Command 206 is on even when no bit is set.
    for (const TaskMenuItem& item : ActiveTaskMenu()) {
      if (item.command != 0 && ActiveTaskCommandEnabled(item.command, c.counts, c.selection)) {
        enabled.push_back(item.command);
      }
    }
    EXPECT_EQ(enabled, c.enabled);
    // The frame's Tasks menu and toolbar (152-158) answer as the popup's items.
    for (int frame = 152; frame <= 158; ++frame) {
      // Either id may be handed to ActiveTaskCommandEnabled. For example 153 and the page's own
      // 201 must agree, being off with nothing selected and on with a running first row.
      EXPECT_EQ(ActiveTaskCommandEnabled(frame, c.counts, c.selection),
                ActiveTaskCommandEnabled(ActiveTaskPageCommand(frame), c.counts, c.selection))
          << frame;
    }
  }
}

TEST(ActiveTasksPageCommands, FrameIdsMapToThePageAndItsHints) {
  // Page ids map to themselves, so a caller may translate an id twice without harm. 147 and 159
  // lie outside the frame's range and give 0, which means the command is not the page's.
  const std::vector<std::pair<int, int>> frame = {{152, 206}, {153, 201}, {154, 202}, {155, 205},
                                                  {156, 203}, {157, 204}, {158, 207}, {201, 201},
                                                  {33014, 33014}, {147, 0}, {159, 0}};
  for (const auto& [id, page] : frame) EXPECT_EQ(ActiveTaskPageCommand(id), page) << id;
  // Several ids of one command share a hint: 201 and 614 both give 356, and the frame's 155 gives
  // 549 just as 610 does. An unknown id gives 0, so the loop below can use 0 to catch a menu item
  // that has no hint.
  const std::vector<std::pair<int, uint32_t>> hints = {{201, 356}, {614, 356}, {615, 452}, {613, 550},
                                                       {612, 551}, {610, 549}, {603, 554}, {33014, 913},
                                                       {359, 912}, {265, 552}, {206, 588}, {155, 549},
                                                       {999, 0}};
  for (const auto& [id, hint] : hints) EXPECT_EQ(ActiveTaskCommandHint(id), hint) << id;
  for (const TaskMenuItem& item : ActiveTaskMenu()) {
    if (item.command != 0) {
      EXPECT_NE(ActiveTaskCommandHint(item.command), 0u) << item.command;
    }
  }
}

TEST(ActiveTasksPageCommands, DeleteListNamesEveryPair) {
  vr::testing::TempDir dir("active_tasks_del");
  const std::string path = dir.path() + "/activetasks_del.tmp";
  // The second pair uses all eight digits of both ids and the first pair needs padding, so a wrong
  // width or a lost leading zero shows in one of them.
  const std::vector<proto::TaskPair> pairs = {{0xA, 0xB}, {0x12345678, 0x9ABCDEF0}};
  ASSERT_TRUE(WriteTasksToDelete(path, pairs));
  auto db = IniTreeDb::Load(path);
  ASSERT_NE(db, nullptr);
  std::string v;
  // GetValue returns 1 when the key is found. Keys count up from Task00000000 and each value is
  // task, dash, machine in lower-case hex, unlike the upper-case Id column.
  ASSERT_EQ(db->GetValue("Tasks2Del", "Task00000000", v), 1);
  EXPECT_EQ(v, "0000000a-0000000b");
  ASSERT_EQ(db->GetValue("Tasks2Del", "Task00000001", v), 1);
  EXPECT_EQ(v, "12345678-9abcdef0");
  // The list ends after the last pair; a further key would name a task nobody selected.
  EXPECT_NE(db->GetValue("Tasks2Del", "Task00000002", v), 1);
  // The writer does not create missing folders but reports the failure, so a caller can tell that
  // there is no list to send.
  EXPECT_FALSE(WriteTasksToDelete(dir.path() + "/no/such/folder/x.tmp", pairs));
}

// ---- Sorting and live changes ----

class ActiveTasksPageModel : public ::testing::Test {
 protected:
  std::vector<uint32_t> Tasks() const {
    std::vector<uint32_t> out;
    for (const ActiveTaskRow& r : model_.Rows()) out.push_back(r.task_id);
    return out;
  }
  // Each call takes the next slot number, and a braced list is evaluated from left to right, so
  // slots follow the order in which rows are written. The numbers go on rising across several
  // SetRows calls in one test. The machine id equals the task id, which lets the tests look rows
  // up with FindRow(task, task).
  ActiveTaskRow Row(uint32_t task, const std::string& name, uint32_t start, uint32_t end = 0) {
    ActiveTaskRow r;
    r.slot = ++slot_;
    r.task_id = task;
    r.machine_id = task;
    r.ipv4 = 0x0A000000 + task;
    r.state = 0xC08;
    r.name = name;
    r.start_time = start;
    r.end_time = end;
    return r;
  }
  int slot_ = 0;
  ActiveTaskListModel model_;
  // Declared after model_, so it is built once the model exists and destroyed before it. It
  // watches the model's signals during every change in these tests, and in Fatal mode a broken
  // model rule ends the run at the step that caused it.
  QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ActiveTasksPageModel, ColumnsSortAsTheirTextsMean) {
  // 31 Jan and 1 Feb: "%c" texts would put February first.
  const uint32_t jan31 = 1706659200, feb1 = 1706745600;
  model_.SetRows({Row(3, "10", feb1, feb1 + 60), Row(1, "", jan31, 0), Row(2, "9", jan31 + 60, jan31 + 120),
                  Row(4, "12/31/2023", jan31 - 1, feb1)});
  EXPECT_EQ(Tasks(), (std::vector<uint32_t>{3, 1, 2, 4}));
  // A first sort by a column is ascending. The slots were given out in the order 3, 1, 2, 4, so
  // sorting by Index leaves the rows where they were.
  ASSERT_TRUE(model_.SortByColumn(kTaskColIndex));
  EXPECT_EQ(Tasks(), (std::vector<uint32_t>{3, 1, 2, 4}));
  ASSERT_TRUE(model_.SortByColumn(kTaskColIndex));  // the same column again: descending
  EXPECT_FALSE(model_.SortAscending());
  EXPECT_EQ(Tasks(), (std::vector<uint32_t>{4, 2, 1, 3}));
  // A different column starts ascending again, although the Index sort before it was descending.
  ASSERT_TRUE(model_.SortByColumn(kTaskColId));
  EXPECT_EQ(Tasks(), (std::vector<uint32_t>{1, 2, 3, 4}));
  // Names: empty and digits as numbers, then the date, then text.
  model_.SetRows({Row(1, "b", 0), Row(2, "10", 0), Row(3, "", 0), Row(4, "01/02/2024", 0), Row(5, "9", 0),
                  Row(6, "12/31/2023", 0), Row(7, "a", 0)});
  // The order is "", 9, 10, then 12/31/2023 before 01/02/2024, then a, b. Compared as plain text,
  // "10" would come before "9" and the January date before the December one.
  ASSERT_TRUE(model_.SortByColumn(kTaskColName));
  EXPECT_EQ(Tasks(), (std::vector<uint32_t>{3, 5, 2, 6, 4, 7, 1}));
  model_.SetRows({Row(1, "x", feb1, feb1 + 1), Row(2, "x", jan31, 0), Row(3, "x", jan31 + 5, jan31 + 9)});
  ASSERT_TRUE(model_.SortByColumn(kTaskColStart));
  EXPECT_EQ(Tasks(), (std::vector<uint32_t>{2, 3, 1}));
  // The end times are feb1 + 1, 0 and jan31 + 9. As a plain number the 0 of task 2 would sort
  // first; a task that is still going belongs after those that ended.
  ASSERT_TRUE(model_.SortByColumn(kTaskColEnd));
  EXPECT_EQ(Tasks(), (std::vector<uint32_t>{3, 1, 2}));  // not ended yet: last
  const auto before = Tasks();
  // The Progress column cannot be sorted. Both ways in, SortByColumn and Qt's own sort(), must
  // leave the rows and the remembered sort column untouched.
  EXPECT_FALSE(model_.SortByColumn(kTaskColProgress));
  model_.sort(kTaskColProgress, Qt::DescendingOrder);
  EXPECT_EQ(Tasks(), before);
  EXPECT_EQ(model_.SortColumn(), kTaskColEnd);
}

TEST_F(ActiveTasksPageModel, NoticesMoveRowsBetweenCounters) {
  model_.SetRows({Row(1, "a", 10), Row(2, "b", 20), Row(3, "c", 30)});
  EXPECT_EQ(model_.Counts(), (ActiveTaskCounts{3, 3, 0, 0}));
  // Turning the order round makes a row's place differ from its slot, so the notices below find
  // the right row only if it is looked up by task and machine.
  ASSERT_TRUE(model_.SortByColumn(kTaskColIndex));
  ASSERT_TRUE(model_.SortByColumn(kTaskColIndex));  // descending: 3 2 1
  ASSERT_TRUE(model_.ApplyProgress(2, 2, "42%"));
  EXPECT_EQ(model_.Row(model_.FindRow(2, 2)).progress, "42%");
  // A finishing notice does three things at once: it moves the task from running to finished,
  // stores the end time and clears the "42%", which would be stale beside "Finished".
  ASSERT_TRUE(model_.ApplyState(2, 2, 0xC20, 1700000100));
  const ActiveTaskRow& done = model_.Row(model_.FindRow(2, 2));
  EXPECT_EQ(Status(done), "Finished");
  EXPECT_EQ(done.progress, "");
  EXPECT_EQ(ActiveTaskCellText(done, kTaskColEnd), TaskTimeText(1700000100));
  EXPECT_EQ(model_.Counts(), (ActiveTaskCounts{3, 2, 1, 0}));
  // Failing takes the task out of running as well, giving 1 running, 1 finished and 1 failed. The
  // end time of 0 in the notice leaves the cell at "unknown".
  ASSERT_TRUE(model_.ApplyState(3, 3, 0xC40, 0));
  EXPECT_EQ(model_.Counts(), (ActiveTaskCounts{3, 1, 1, 1}));
  EXPECT_EQ(ActiveTaskCellText(model_.Row(model_.FindRow(3, 3)), kTaskColEnd), "unknown");
  // A notice for a task that is not listed is refused. Task 2 and machine 3 both exist, but not as
  // a pair, so that one is refused too, and neither touches the counters.
  EXPECT_FALSE(model_.ApplyState(9, 9, 0xC20, 5));
  EXPECT_FALSE(model_.ApplyProgress(2, 3, "x"));
  EXPECT_EQ(model_.Counts(), (ActiveTaskCounts{3, 1, 1, 1}));
  // A new load keeps the sorted column and direction.
  model_.SetRows({Row(7, "a", 1), Row(8, "b", 2)});
  // The new rows got slots 4 and 5, and the descending Index order still holds, so task 8 comes
  // first. FindRow then gives the place on screen, 1 for task 7, and not the order of loading.
  EXPECT_EQ(Tasks(), (std::vector<uint32_t>{8, 7}));
  EXPECT_EQ(model_.FindRow(7, 7), 1);
  model_.Clear();
  EXPECT_EQ(model_.Counts(), ActiveTaskCounts{});
  EXPECT_EQ(model_.FindRow(7, 7), -1);
}

// ---- Detail rows ----

using vr::console::testing::DumpDetailRows;
using vr::console::testing::MakeDetailFixture;

TEST(ActiveTasksPageDetail, TaskDescriptionRows) {
  // Each section is one item placed under its Parent, and most of them test a reason to leave a
  // row out. No row comes from Root (a label with State 0), Hidden, Pw, EmptyGone, Odd (an unknown
  // type), Partial (no State), the panel_inform_user_1 branch, the Targets and Groups lists, or
  // Loop, whose parent is itself. Leaving Root or Hidden out does not take their children away.
  const std::string tsk =
      "[Root]\nParent = null\nName = Scan settings\nState = 0\nType = label\nValue = 0\n"
      "[Check1]\nParent = Root\nName = Heuristics\nState = 1\nType = check\nValue = 0\n"
      "[Check2]\nParent = Root\nName = Archives\nState = 0\nType = check\nValue = 0\nBold = 1\n"
      "[Hidden]\nParent = Root\nName = Secret option\nState = 1\nType = check\nValue = 0\nHide = 1\n"
      "[HiddenChild]\nParent = Hidden\nName = Under a hidden item\nState = 1\nType = radio\nValue = 0\n"
      "[Pw]\nParent = Root\nName = Password\nState = 1\nType = editpsw\nValue = hunter2\n"
      "[Fmt]\nParent = Root\nName = Path %s%n here\nState = 1\nType = edit\nValue = \"  /tmp/x  \"\n"
      "[EmptyShown]\nParent = Root\nName = Mail\nState = 1\nType = edit\nValue = \" \"\nShowName = Mail to\n"
      "[EmptyGone]\nParent = Root\nName = Gone\nState = 1\nType = edit\nValue =  \n"
      "[Level]\nParent = Root\nName = Level %s\nState = 1\nType = editnr\nValue = 3\n"
      "[Odd]\nParent = Root\nName = Odd\nState = 1\nType = button\nValue = 0\n"
      "[Partial]\nParent = Root\nName = No state\nType = check\nValue = 0\n"
      "[panel_inform_user_1]\nParent = Root\nName = Tell the user\nState = 1\nType = check\nValue = 0\n"
      "[InformChild]\nParent = panel_inform_user_1\nName = Message\nState = 1\nType = check\nValue = 0\n"
      "[Targets]\nParent = mynull\nName = Target(s)\nState = 1\nType = list\nValue = 0\n"
      "IType = PathListItem_Template\nList = Destination\n"
      "[Groups]\nParent = mynull\nName = Groups\nState = 1\nType = list\nValue = 0\n"
      "IType = PathListItem_Template\nList = target_groups\n"
      "[Ran]\nParent = mynull\nName = Executed on\nState = 1\nType = list\nValue = 0\nBold = 0\n"
      "IType = PathListItem_Template\nList = Executed_Machines\n"
      "[PathListItem_Template]\nType = path\n"
      "[Destination]\n0000 = 00000001\n"
      "[Target_Groups]\n0000 = 00000002\n"
      "[Executed_Machines]\n0000 = 00000001\n0001 = 0000BEEF\n0003 = 00000001\n"
      "[Loop]\nParent = Loop\nName = Loop\nState = 1\nType = label\nValue = 0\n"
      "[null]\nParent = null\nName = Self\nState = 1\nType = label\nValue = 0\n";
  const auto task = MakeDetailFixture("task.tsk", tsk);
  ASSERT_NE(task.file, nullptr);
  ListPaneModel pane;
  ResetDetailColumns(pane, 400, 100);
  ASSERT_EQ(pane.Columns().size(), 2u);
  EXPECT_EQ(pane.Columns()[0].title, QStringLiteral("Action Name"));
  EXPECT_EQ(pane.Columns()[1].width, 100);
  AddTaskDescriptionRows(pane, *task.file, task.clients);
  const std::string d = vr::console::testing::DefaultColourText();
  // A line is name, value, bold marks for the two columns, then their colours. In edit items "%s"
  // is replaced by the value without its quotes and outer spaces, and "%n" stays as it is. A blank
  // value falls back to ShowName. Self stands before "Executed on" although its section comes
  // later in the text. Machine 0000BEEF is not in the client table, so it shows as unknown, and
  // entry 0003 adds no row.
  const std::vector<std::string> expected = {
      "   + Heuristics|Yes|--|8|8",
      "   + Archives|No|B-|9E9E9E|9E9E9E",
      "   + Under a hidden item|Yes|--|8|8",  // its parent is hidden, not its children
      "   + Path /tmp/x%n here||--|8|8",
      "   + Mail to||--|8|8",
      "   + Level 3||--|8|8",
      "Self||BB|" + d + "|" + d,  // a section that is its own parent shows once
      "Executed on||-B|" + d + "|" + d,
      "          - alpha [10.0.0.1]||--|" + d + "|" + d,
      "          - unknown [0.0.0.0]||--|" + d + "|" + d,
  };
  EXPECT_EQ(DumpDetailRows(pane), expected);
}

TEST(ActiveTasksPageDetail, ResultAndFailureRows) {
  // One report serves both kinds of rows, so the differences between the two expected lists come
  // from ResultRowsKind alone: summary sections, ValueTime, error marks and the label of the
  // machine's name.
  const std::string rsp =
      "[General]\nDescription = \"Vestrel Report File\"\nDate = 01/02/2024\nTime = 10:11:12\n"
      "Machine_ID = 00000001\nMachine_name = alpha\n"
      "[SUMMARY_Scan]\nName = Summary\nValue = 3 files\n"
      "[Started]\nName = Started at\nValue = 1700000000\nValueTime = 1\n"
      "[Files]\nName = Files scanned\nValue00000001 = a.txt\nErrorLevel00000001 = \nValue00000002 = b.exe\n"
      "ErrorLevel00000002 = 3\n"
      "[Products]\nName = \"No Products Installed.\"\n"
      "[error_message_display1]\nName = Could not scan\nValue = disk busy\nErrorValue = 5\n"
      "[Other]\nMachine_ID = 0000BEEF\n";
  const auto report = MakeDetailFixture("r.rsp", rsp);
  ASSERT_NE(report.file, nullptr);
  const ClientIdTable& clients = report.clients;
  const std::string d = vr::console::testing::DefaultColourText();
  char time_text[128];
  {
    // The expected time is formatted here with the local zone and locale, as the row is, so the
    // test does not depend on where it runs.
    const std::time_t t = 1700000000;
    std::tm tm{};
    ASSERT_NE(localtime_r(&t, &tm), nullptr);
    ASSERT_GT(std::strftime(time_text, sizeof time_text, "%x %X", &tm), 0u);
  }
  ListPaneModel result;
  ResetDetailColumns(result, 400, 300);
  EXPECT_EQ(AddTaskResultRows(result, *report.file, clients, ResultRowsKind::kResult), kResultShown);
  const std::vector<std::string> expected_result = {
      "Description|Vestrel Report File|BB|" + d + "|" + d,
      "Date|01/02/2024|--|" + d + "|" + d,
      "Time|10:11:12|--|" + d + "|" + d,
      "Computer IP|10.0.0.1|BB|" + d + "|" + d,
      "Machine Name|alpha|BB|" + d + "|" + d,
      "||--|" + d + "|" + d,
      "Started at|" + std::string(time_text) + " (server time)|--|" + d + "|" + d,
      "||--|" + d + "|" + d,  // "Files scanned" loses its name: no Value of its own
      "|a.txt|--|" + d + "|" + d,
      "|b.exe|--|FF|FF",
      "||BB|FF|FF",  // No Products Installed.: bold and red, no value
      "Could not scan|disk busy|BB|FF|FF",
      "||--|" + d + "|" + d,
      "Computer IP|0.0.0.0|BB|" + d + "|" + d,
  };
  EXPECT_EQ(DumpDetailRows(result), expected_result);

  ListPaneModel failure;
  ResetDetailColumns(failure, 400, 300);
  EXPECT_EQ(AddTaskResultRows(failure, *report.file, clients, ResultRowsKind::kFailure), kResultShown);
  const std::vector<std::string> expected_failure = {
      "Description|Vestrel Report File|BB|" + d + "|" + d,
      "Date|01/02/2024|--|" + d + "|" + d,
      "Time|10:11:12|--|" + d + "|" + d,
      "Computer IP|10.0.0.1|BB|" + d + "|" + d,
      "Computer Name|alpha|BB|" + d + "|" + d,
      "||--|" + d + "|" + d,
      "Summary|3 files|--|" + d + "|" + d,  // SUMMARY_ sections show here
      "Started at|1700000000|--|" + d + "|" + d,  // no ValueTime rule
      "||--|" + d + "|" + d,
      "|a.txt|--|" + d + "|" + d,
      "|b.exe|--|FF|FF",
      "||BB|FF|FF",
      "Could not scan|disk busy|--|" + d + "|" + d,  // no error marks
      "||--|" + d + "|" + d,
      "Computer IP|0.0.0.0|BB|" + d + "|" + d,
  };
  EXPECT_EQ(DumpDetailRows(failure), expected_failure);

  auto empty = IniTreeDb::FromText("e.rsp", "; nothing\n");
  ListPaneModel none;
  ResetDetailColumns(none, 400, 300);
  // A text without sections has its own result code, and the pane still gets one bold row that
  // says so instead of staying blank.
  EXPECT_EQ(AddTaskResultRows(none, *empty, clients, ResultRowsKind::kResult), kResultEmpty);
  EXPECT_EQ(DumpDetailRows(none), (std::vector<std::string>{"Empty reponse file.||BB|" + d + "|" + d}));
  // Only a summary: nothing as a result, one row as a failure result.
  auto summary = IniTreeDb::FromText("s.rsp", "[Summary_1]\nName = Total\nValue = 1\n");
  ListPaneModel only;
  ResetDetailColumns(only, 400, 300);
  // kResultShown means the file had sections, not that rows were added: here it comes with no row
  // at all. The section is spelled Summary_ and the one above SUMMARY_, and both are recognised.
  // The pane is not reset between the two calls, so the count goes from 0 to 1.
  EXPECT_EQ(AddTaskResultRows(only, *summary, clients, ResultRowsKind::kResult), kResultShown);
  EXPECT_EQ(only.RowCount(), 0);
  EXPECT_EQ(AddTaskResultRows(only, *summary, clients, ResultRowsKind::kFailure), kResultShown);
  EXPECT_EQ(only.RowCount(), 1);
}

// ---- Result and description files ----

TEST(ActiveTasksPageFiles, ResultsAreKeptPerServerAndFetchedWhenMissingOrEmpty) {
  vr::testing::TempDir dir("active_tasks_files");
  ConsoleContext ctx(dir.path());
  // The name is the task id and then the machine id, eight hex digits each, behind the folder and
  // a backslash. Description names below use the task id alone, since they do not depend on the
  // machine.
  EXPECT_EQ(TaskResultRemoteName("Run a script", 1, 2), "Run a script\\0000000100000002.rsp");
  // A folder name that is not a plain name asks for the bare name.
  for (const char* folder : {"", "a/b", "a\\b", "..", ".", "c:x"}) {
    EXPECT_EQ(TaskResultRemoteName(folder, 1, 2), "0000000100000002.rsp") << folder;
  }
  EXPECT_EQ(TaskDescriptionName(0xAB), "000000ab.tsk");

  std::vector<std::string> asked;
  std::string next_text = "[Result]\nName = from the server\n";
  auto fetch_to = [&](const std::string& local) {
    return [&, local](const std::string& remote) {
      asked.push_back(remote);
      std::filesystem::create_directories(std::filesystem::path(local).parent_path());
      return write_file_atomic(local, std::vector<uint8_t>(next_text.begin(), next_text.end()));
    };
  };
  // Gives an empty string when there is no file or no such key, so a failed load shows as a wrong
  // name and not as a crash.
  auto name_of = [](const LoadedTaskFile& f) {
    std::string v;
    return f.file && f.file->GetValue("Result", "Name", v) == 1 ? v : std::string();
  };
  // The results folder is named after the connected server's address, so this must be set before
  // the folder is asked for.
  ctx.server_ipv4 = 0x0A000001;
  const std::string first = ctx.server_results_folder() + TaskResultName(1, 2);
  EXPECT_EQ(first, dir.path() + "/Task Results/0A000001/0000000100000002.rsp");
  // Missing: fetched.
  LoadedTaskFile shown = LoadTaskResultFile(first, "r", fetch_to(first));
  EXPECT_EQ(shown.result, kResultShown);
  EXPECT_EQ(name_of(shown), "from the server");
  EXPECT_EQ(asked.size(), 1u);
  // Kept with a size of 1 or more: used as it is.
  ASSERT_TRUE(write_file_atomic(first, std::string("[Result]\nName = kept\n")));
  shown = LoadTaskResultFile(first, "r", fetch_to(first));
  EXPECT_EQ(name_of(shown), "kept");
  EXPECT_EQ(asked.size(), 1u);
  // Kept empty: fetched again.
  ASSERT_TRUE(write_file_atomic(first, std::string()));
  // Only the size decides for results: the empty file left here counts as missing, and the number
  // of requests rises from 1 to 2.
  shown = LoadTaskResultFile(first, "r", fetch_to(first));
  EXPECT_EQ(name_of(shown), "from the server");
  EXPECT_EQ(asked.size(), 2u);
  // Another server's result of the same task and machine is its own.
  ctx.server_ipv4 = 0x0A000002;
  const std::string second = ctx.server_results_folder() + TaskResultName(1, 2);
  EXPECT_NE(second, first);
  next_text = "[Result]\nName = second server\n";
  shown = LoadTaskResultFile(second, "r", fetch_to(second));
  EXPECT_EQ(name_of(shown), "second server");
  EXPECT_EQ(asked.size(), 3u);
  // Going back to the first server must still find its own kept text. With one folder for both,
  // this would read "second server".
  EXPECT_EQ(name_of(LoadTaskResultFile(first, "r", fetch_to(first))), "from the server");
  // A fetch that fails.
  const std::string missing = ctx.server_results_folder() + TaskResultName(9, 9);
  EXPECT_EQ(LoadTaskResultFile(missing, "r", [](const std::string&) { return false; }).result, kResultNotTransferred);

  // Descriptions: kept when they read, else fetched.
  const std::string tsk = ctx.temp_folder() + TaskDescriptionName(7);
  // The file is not there yet in either of these two calls. A fetch that fails gives
  // kResultRefetchFailed; one that claims success but writes nothing gives kResultUnreadable,
  // because the file is read again after the fetch.
  EXPECT_EQ(LoadTaskDescriptionFile(tsk, "d", [](const std::string&) { return false; }).result, kResultRefetchFailed);
  EXPECT_EQ(LoadTaskDescriptionFile(tsk, "d", [](const std::string&) { return true; }).result, kResultUnreadable);
  next_text = "[Result]\nName = task\n";
  EXPECT_EQ(name_of(LoadTaskDescriptionFile(tsk, "d", fetch_to(tsk))), "task");
  // The description was stored by the load just above, so the next load has to be answered from
  // disk and the number of requests must stay the same.
  const size_t before = asked.size();
  EXPECT_EQ(name_of(LoadTaskDescriptionFile(tsk, "d", fetch_to(tsk))), "task");
  EXPECT_EQ(asked.size(), before);
}

}  // namespace
