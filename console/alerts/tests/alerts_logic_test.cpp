// The Alerts page's rules without a display: the list model (texts, bold,
// counts, sort, toolbar and menu state), the names the console gives the
// server's files, the detail rows of alert files and task results, and the
// focus timers driven by a test clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QAbstractItemModelTester>

#include "common/proto/alert_records.h"
#include "console/alerts/alert_details.h"
#include "console/alerts/alert_focus_watch.h"
#include "console/alerts/alert_list_model.h"
#include "console/shell/widgets/ListPaneModel.h"

namespace vr::console {
namespace {

// Checks the alert list model, row comparison, command state, name rules, detail rows and focus
// timers by plain calls, with no server and no waiting. Records come from one builder whose path
// depends only on the alert number, and that path is the key for marking and removing, so a test
// names a row by building its record again. Detail rows are made from ini text held in memory. The
// focus tests pass the time into each call, so a single tick can stand for seconds.
std::string s(const QString& text) { return text.toStdString(); }

// A read value of 0 makes the alert unread; the tests use both -1 and 1 for read. The same number
// gives the same path whatever the other arguments are.
proto::AlertRecord alert(uint32_t number, uint32_t level, int32_t read, const std::string& date = "01/15/2007",
                         const std::string& subject = "Virus found") {
  proto::AlertRecord r;
  r.level = level;
  r.read_by_user = read;
  r.machine_id = 7;
  r.date = date;
  r.time = "10:00:00";
  char name[32];
  // Eight upper-case hex digits are the form the name rules accept: number 26 gives
  // 0000001A.alert.
  std::snprintf(name, sizeof name, "%08X.alert", number);
  r.path = std::string("/srv/Alerts/") + name;
  r.product_name = "Vestrel Desktop";
  r.machine_name = "PC" + std::to_string(number);
  r.machine_ip = "10.0.0." + std::to_string(number);
  r.subject = subject;
  return r;
}

std::vector<std::string> paths_in_order(const AlertListModel& m) {
  std::vector<std::string> out;
  // "/srv/Alerts/" is 12 characters long, so the 8 characters after it are the hex number. This
  // fits only paths made by the builder above; substr throws on a path shorter than 12.
  for (int i = 0; i < m.RowCount(); ++i) out.push_back(m.RowAt(i).record.path.substr(12, 8));
  return out;
}

TEST(AlertsPageModelTest, RowsShowTheirRecordsLevelsAndUnreadState) {
  AlertListModel model;
  // Attached before the first Load so that the tester sees the model's change signals from the
  // start; with Fatal the run ends at the first broken model rule.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // A critical row, then levels without a text: never the previous row's text.
  model.Load({alert(1, 0, 0), alert(2, 5, -1), alert(3, 0xFFFFFFFF, 0), alert(4, 1, 1), alert(5, 2, 0)});
  struct Case {
    int row;
    const char* type;
    int image;
    bool bold;
  };
  const Case cases[] = {
      {0, "Critical", 0, true}, {1, "", -1, false}, {2, "", -1, true}, {3, "Warning", 1, false},
      {4, "Information", 2, true},
  };
  for (const Case& c : cases) {
    const QModelIndex type = model.index(c.row, kAlertType);
    EXPECT_EQ(s(type.data().toString()), c.type) << "row " << c.row;
    // An invalid QVariant converts to 0, which is the critical image, so the model has to return
    // -1 itself for levels without an image.
    EXPECT_EQ(type.data(AlertListModel::kImageRole).toInt(), c.image) << "row " << c.row;
    // Bold belongs to the row, not to a column: every cell of an unread alert carries it.
    for (int column = 0; column < kAlertColumnCount; ++column)
      EXPECT_EQ(model.index(c.row, column).data(ListPaneModel::kBoldRole).toBool(), c.bold) << "row " << c.row;
  }
  EXPECT_EQ(s(model.index(0, kAlertApplication).data().toString()), "Vestrel Desktop");
  EXPECT_EQ(s(model.index(3, kAlertComputer).data().toString()), "PC4");
  EXPECT_EQ(s(model.index(3, kAlertSubject).data().toString()), "Virus found");
  EXPECT_EQ(s(model.index(3, kAlertDate).data().toString()), "01/15/2007");
  EXPECT_EQ(s(model.index(3, kAlertTime).data().toString()), "10:00:00");
  EXPECT_EQ(s(model.index(3, kAlertComputerIp).data().toString()), "10.0.0.4");
  EXPECT_EQ(s(model.headerData(kAlertComputerIp, Qt::Horizontal).toString()), "Computer IP");
  // The three numbers are total, unread and read: alerts 1, 3 and 5 have a read value of 0, alerts
  // 2 and 4 do not.
  EXPECT_EQ(model.Counts(), (AlertCounts{5, 3, 2}));
}

TEST(AlertsPageModelTest, CompareRowsByColumn) {
  struct Case {
    const char* what;
    proto::AlertRecord a, b;
    int column;
    bool ascending;
    int expected;
  };
  auto with_subject = [](const char* subject) { return alert(1, 0, 0, "01/01/2000", subject); };
  const Case cases[] = {
      {"dates month first", alert(1, 0, 0, "01/15/2007"), alert(2, 0, 0, "02/10/2007"), kAlertDate, true, -1},
      {"dates descending", alert(1, 0, 0, "01/15/2007"), alert(2, 0, 0, "02/10/2007"), kAlertDate, false, 1},
      {"year before month", alert(1, 0, 0, "12/31/2006"), alert(2, 0, 0, "01/01/2007"), kAlertDate, true, -1},
      {"numbers by value", with_subject("10"), with_subject("9"), kAlertSubject, true, 1},
      {"25 digits", with_subject("1000000000000000000000000"), with_subject("999999999999999999999999"),
       kAlertSubject, true, 1},
      {"empty is a number", with_subject(""), with_subject("a"), kAlertSubject, true, -1},
      {"numbers before texts", with_subject("12"), with_subject("Virus"), kAlertSubject, true, -1},
      {"dates before texts", with_subject("01/01/2000"), with_subject("Virus"), kAlertSubject, true, -1},
      {"type by level number", alert(1, 2, 0), alert(2, 0, 0), kAlertType, true, 1},
      {"unreadable level after the others", alert(1, 0xFFFFFFFF, 0), alert(2, 2, 0), kAlertType, true, 1},
      {"addresses as text", alert(10, 0, 0), alert(9, 0, 0), kAlertComputerIp, true, -1},
      {"another column compares equal", alert(1, 0, 0), alert(2, 1, 0), 9, true, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareAlertRows(c.a, c.b, c.column, c.ascending), c.expected) << c.what;
}

TEST(AlertsPageModelTest, SecondClickReversesAndTheSortSurvivesAReload) {
  AlertListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const std::vector<proto::AlertRecord> file = {alert(1, 0, 0, "02/10/2007"), alert(2, 0, 0, "01/15/2007"),
                                                alert(3, 0, 0, "01/15/2006")};
  model.Load(file);
  // A persistent index must follow its record through a sort, as a view's selection and current
  // row depend on it.
  QPersistentModelIndex second(model.index(1, 0));
  model.OnColumnClick(kAlertDate);
  // Ascending by year, then month, then day: 01/15/2006, 01/15/2007, 02/10/2007, which are alerts
  // 3, 2 and 1.
  EXPECT_EQ(paths_in_order(model), (std::vector<std::string>{"00000003", "00000002", "00000001"}));
  EXPECT_EQ(second.row(), 1);  // alert 2 stays in the middle
  model.OnColumnClick(kAlertDate);
  EXPECT_FALSE(model.SortAscending());
  EXPECT_EQ(paths_in_order(model), (std::vector<std::string>{"00000001", "00000002", "00000003"}));
  // A reload keeps file order, and the next click on the column flips again.
  model.Load(file);
  EXPECT_EQ(paths_in_order(model), (std::vector<std::string>{"00000001", "00000002", "00000003"}));
  EXPECT_EQ(model.SortColumn(), kAlertDate);
  // The remembered direction was descending, so this click turns to ascending and alert 3, from
  // 2006, comes first.
  model.OnColumnClick(kAlertDate);
  EXPECT_TRUE(model.SortAscending());
  EXPECT_EQ(paths_in_order(model).front(), "00000003");
  // A new column starts ascending.
  model.OnColumnClick(kAlertComputer);
  EXPECT_TRUE(model.SortAscending());
  EXPECT_EQ(paths_in_order(model), (std::vector<std::string>{"00000001", "00000002", "00000003"}));
}

TEST(AlertsPageModelTest, MarksAndRemovalsMoveTheCountsNeverBelowZero) {
  AlertListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.Load({alert(1, 0, 0), alert(2, 1, -1)});
  EXPECT_TRUE(model.SetUnread(alert(1, 0, 0).path, false));
  EXPECT_EQ(model.Counts(), (AlertCounts{2, 0, 2}));
  // False means that nothing changed, either because the alert is in that state already or because
  // the path is unknown. Counting such a call again would push the unread count below zero.
  EXPECT_FALSE(model.SetUnread(alert(1, 0, 0).path, false));  // read already: nothing moves
  EXPECT_FALSE(model.SetUnread("/srv/Alerts/000000FF.alert", true));
  EXPECT_EQ(model.Counts(), (AlertCounts{2, 0, 2}));
  // The level passed here differs from the loaded record's; only the path is used to find the row.
  EXPECT_TRUE(model.SetUnread(alert(2, 0, 0).path, true));
  EXPECT_EQ(model.Counts(), (AlertCounts{2, 1, 1}));
  // Alert 2 is unread at this point, so its removal takes one from the total and one from unread,
  // {2, 1, 1} to {1, 0, 1}. Removing alert 1 then takes the last read one.
  EXPECT_TRUE(model.Remove(alert(2, 0, 0).path));
  EXPECT_TRUE(model.Remove(alert(1, 0, 0).path));
  EXPECT_FALSE(model.Remove(alert(1, 0, 0).path));
  EXPECT_EQ(model.Counts(), (AlertCounts{0, 0, 0}));
  EXPECT_EQ(model.RowCount(), 0);
}

TEST(AlertsPageModelTest, StatusTextsToolbarAndMenu) {
  AlertListModel model;
  model.Load({alert(1, 0, 0), alert(2, 1, -1), alert(3, 2, -1)});
  EXPECT_EQ(s(AlertStatusText(model.Counts(), false)), "3 alerts, 1 unread, 2 read.");
  EXPECT_EQ(s(AlertStatusText(model.Counts(), true)),
            "3 alerts, 1 unread, 2 read. The alerts are filtered as selected in the Clients menu.");
  EXPECT_EQ(s(AlertCountsText(63174, {5, 0, 5})), "5 alerts, 0 unread, 5 read.");

  // The commands at each state: the popup's ids, in menu order, and the
  // frame's twins (menu and toolbar) answer alike.
  struct Case {
    std::vector<int> selected;
    bool filtered;
    int bits;                  // the selection's part of the state
    std::vector<int> enabled;  // the popup's commands that act
  };
  const int popup[] = {334, 335, 333, 337, 336, 33006, 33042, 33047, 339};
  // The bits add up from the selected rows: 1 for a row that exists, 2 when an unread one is among
  // them, 4 when a read one is. Rows 0 and 2 are unread and read, giving 1 + 2 + 4 = 7. Command
  // 334 follows bit 2, 335 follows bit 4, 333 and 33042 need any selected row, and 33006 needs the
  // filter.
  const Case cases[] = {
      {{}, false, 0, {337, 336, 33047, 339}},
      {{0}, false, 3, {334, 333, 337, 336, 33042, 33047, 339}},
      {{1, 2}, false, 5, {335, 333, 337, 336, 33042, 33047, 339}},
      {{0, 2}, false, 7, {334, 335, 333, 337, 336, 33042, 33047, 339}},
      {{7}, false, 0, {337, 336, 33047, 339}},  // a row that is not there
      {{0}, true, 3, {334, 333, 337, 336, 33006, 33042, 33047, 339}},
  };
  const std::pair<int, int> twins[] = {{1980, 333}, {1890, 334}, {1900, 335}, {1910, 339}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.selected.size() << " selected, filtered " << c.filtered);
    EXPECT_EQ(model.ToolbarState(c.selected), c.bits);
    const int state = AlertCommandState(model, c.selected, c.filtered);
    std::vector<int> enabled;
    for (int command : popup) {
      if (AlertCommandEnabled(state, command)) enabled.push_back(command);
    }
    EXPECT_EQ(enabled, c.enabled);
    // Only equality is compared here; the page's own ids are in the popup list, so the check above
    // has already fixed their values.
    for (const auto& [frame, page] : twins) EXPECT_EQ(AlertCommandEnabled(state, frame), AlertCommandEnabled(state, page)) << frame;
  }
  // An empty list: nothing to mark, delete or export; Refresh still acts.
  AlertListModel empty;
  const int none = AlertCommandState(empty, {}, false);
  for (int command : popup) EXPECT_EQ(AlertCommandEnabled(none, command), command == 339) << command;
}

TEST(AlertsPageNamesTest, ServerNamesBecomeLocalNamesOnlyInTheirForm) {
  struct Case {
    const char* server;
    const char* local;  // null: refused
    int64_t id;
  };
  // The last part after a slash or backslash must be exactly eight upper-case hex digits and
  // ".alert". The id is those digits as a number, 1A giving 26. It is 64 bits wide so that
  // FFFFFFFF, 4294967295, stays apart from the -1 of a refused name.
  const Case cases[] = {
      {"/s/Alerts/0000001A.alert", "0000001A.alert", 26},
      {"C:\\srv\\Alerts\\FFFFFFFF.alert", "FFFFFFFF.alert", 0xFFFFFFFFll},
      {"0000001A.alert", "0000001A.alert", 26},
      {"/s/Alerts/..", nullptr, -1},
      {"/s/Alerts/0000001a.alert", nullptr, -1},  // lower-case digits
      {"/s/Alerts/1A.alert", nullptr, -1},
      {"/s/Alerts/0000001A.alert/", nullptr, -1},
      {"/s/Alerts/0000001A.alert.tmp", nullptr, -1},
      {"", nullptr, -1},
  };
  for (const Case& c : cases) {
    const auto local = AlertLocalName(c.server);
    EXPECT_EQ(local.has_value(), c.local != nullptr) << c.server;
    // The EXPECT above does not stop the test, so both sides are checked before either is
    // dereferenced.
    if (local && c.local) {
      EXPECT_EQ(*local, c.local) << c.server;
    }
    EXPECT_EQ(AlertIdFromName(c.server), c.id) << c.server;
  }
  struct Result {
    const char* task;
    const char* local;
  };
  // Results follow another rule: sixteen lower-case hex digits and ".rsp". The last case has
  // fifteen digits and a dot before ".rsp", 20 characters like a valid name, so a check of length
  // and ending alone would let it through.
  const Result results[] = {
      {"C:\\r\\Task Results\\5\\0000000500000007.rsp", "0000000500000007.rsp"},
      {"0000000a0000000b.rsp", "0000000a0000000b.rsp"},
      {"x/0000000A0000000B.rsp", nullptr},  // upper-case digits
      {"../../0000000500000007.rs", nullptr},
      {"000500000007.rsp", nullptr},
      {"/x/../000000050000000..rsp", nullptr},
  };
  for (const Result& r : results) {
    const auto local = ResultLocalName(r.task);
    EXPECT_EQ(local.has_value(), r.local != nullptr) << r.task;
    if (local && r.local) {
      EXPECT_EQ(*local, r.local) << r.task;
    }
  }
}

std::unique_ptr<IniTreeDb> ini(const std::string& text) { return IniTreeDb::FromText("/nowhere.ini", text); }

TEST(AlertsPageDetailsTest, LinesBoldValuesPlainQuotesRemoved) {
  const auto file = ini(
      "[General]\nMachine_name=PC1\nValue01=\"general value\"\nTask=\"C:\\r\\0000000500000007.rsp\"\n"
      "[Alert]\nLevel=3\nSubject=x\nLine0001=\"first line\"\nline0002=\"lone leading\nLINE0003=plain\n"
      "[Extra]\nvalueX=last\nReadByUser=-1\n");
  // Keys beginning with Line or Value, in any letter case and any section, become rows in file
  // order, and only the Line ones are bold. Each text gets a leading space and loses its quotes,
  // even a lone leading one. Other keys, such as Level, Subject and ReadByUser, give no row.
  const std::vector<DetailRow> rows = AlertDetailRows(*file);
  const std::vector<std::pair<const char*, bool>> expected = {
      {" general value", false}, {" first line", true}, {" lone leading", true}, {" plain", true}, {" last", false}};
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(s(rows[i].text), expected[i].first) << i;
    EXPECT_EQ(rows[i].bold, expected[i].second) << i;
  }
  EXPECT_EQ(AlertTaskValue(*file), "C:\\r\\0000000500000007.rsp");
  EXPECT_EQ(AlertTaskValue(*ini("[Alert]\nLine0001=x\n")), "");
  EXPECT_EQ(UnquoteValue("\"a\""), "a");
  // A single quote character is both the first and the last one, so it must be removed once and
  // leave an empty text. A quote inside a text stays.
  EXPECT_EQ(UnquoteValue("\""), "");
  EXPECT_EQ(UnquoteValue("a\"b"), "a\"b");
}

TEST(AlertsPageDetailsTest, TaskSummaryRowsAndColours) {
  const auto result = ini(
      "[General]\nDescription=\"Scan the disks\"\nMachine_ID=00000007\nMachine_name=PC7\nDate=01/15/2007\n"
      "Time=10:00:00\n"
      "[Products]\nName=\"No Products Installed.\"\nValue=0\n"
      "[Scan]\nName=Disk scan\nValue=done\nValue00000001=C:\nErrorLevel00000001=2\nValue00000002=D:\n"
      "ErrorLevel00000002=\n");
  // The summary is appended behind the rows already there, as the page puts it below the alert's
  // own lines.
  std::vector<DetailRow> rows = {{" line", {}, true}};
  EXPECT_EQ(AppendTaskSummary(*result, rows), kSummaryShown);
  const DetailRow red_bold{"No Products Installed.", "0", true, kColourRed};
  // A blank row, 36 dashes and another blank row separate the summary from the alert's lines.
  // General keys give one row each, with Machine_ID labelled "Machine IP". In Scan, Name and Value
  // share a row, and each numbered value takes its colour from the ErrorLevel key of the same
  // number.
  const std::vector<DetailRow> expected = {
      {" line", {}, true},
      {},
      {QString(36, '-')},
      {},
      {"Description", "Scan the disks", true},
      {"Machine IP", "00000007", true},
      {"Machine_name", "PC7", true},
      {"Date", "01/15/2007"},
      {"Time", "10:00:00"},
      {},  // after General
      red_bold,
      {"Disk scan", "done"},
      {{}, "C:", false, kColourWindowText, kColourRed},  // its ErrorLevel has a value
      {{}, "D:"},                                        // an empty ErrorLevel colours nothing
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], expected[i]) << i << ": " << s(rows[i].text) << " | " << s(rows[i].value);
  }

  // This row goes in plain and must come out bold, even though the result has nothing to show.
  std::vector<DetailRow> empty_rows = {{" line"}};
  EXPECT_EQ(AppendTaskSummary(*ini("; nothing here\n"), empty_rows), kSummaryEmpty);
  // The row passed in, three rows before the message, and the message itself make five.
  ASSERT_EQ(empty_rows.size(), 5u);
  EXPECT_EQ(s(empty_rows.back().text), "Empty reponse file.");
  EXPECT_TRUE(empty_rows.front().bold);
}

TEST(AlertsPageFocusTest, DetailAfterOneSecondReadAfterTwo) {
  struct Case {
    const char* what;
    bool unread;
    int64_t leave_at;  // -1: stays
    int64_t tick_at;
    bool detail;
    bool read;
  };
  const Case cases[] = {
      {"1,999 ms: detail, still unread", true, -1, 1999, true, false},
      {"2,000 ms: marked read", true, -1, 2000, true, true},
      {"read row: never marked", false, -1, 5000, true, false},
      {"moved at 999 ms: no detail", true, 999, 5000, false, false},
      {"999 ms: nothing yet", true, -1, 999, false, false},
  };
  for (const Case& c : cases) {
    AlertFocusWatch watch;
    watch.Focus("/a/00000001.alert", c.unread, 10000);
    // Whatever the unread state, the first event due is the detail, one second after the focus.
    EXPECT_EQ(watch.NextDueIn(10000), 1000) << c.what;
    // Leaving cancels both pending events, so the tick at 5,000 ms reports neither.
    if (c.leave_at >= 0) watch.Leave();
    // One late tick can report both events at once: at 2,000 ms the detail and the read mark come
    // back together.
    const AlertFocusWatch::Due due = watch.Tick(10000 + c.tick_at);
    EXPECT_EQ(!due.load_detail.empty(), c.detail) << c.what;
    EXPECT_EQ(!due.mark_read.empty(), c.read) << c.what;
  }
}

TEST(AlertsPageFocusTest, EachEventOnceAndAFocusChangeStartsOver) {
  AlertFocusWatch watch;
  watch.Focus("/a/00000001.alert", true, 0);
  const uint64_t first = watch.Generation();
  EXPECT_EQ(watch.Tick(1000).load_detail, "/a/00000001.alert");
  // The detail is done, so the next event is the read mark at 2,000, another 1,000 ms away. Once
  // that is done too, -1 says that nothing is pending.
  EXPECT_EQ(watch.NextDueIn(1000), 1000);
  EXPECT_TRUE(watch.Tick(1500).load_detail.empty());  // once
  EXPECT_EQ(watch.Tick(2000).mark_read, "/a/00000001.alert");
  EXPECT_TRUE(watch.Tick(9000).mark_read.empty());    // once
  EXPECT_EQ(watch.NextDueIn(9000), -1);
  watch.Focus("/a/00000002.alert", true, 9000);
  // The generation changes with the focus, so an answer asked for under the old value can be told
  // from a current one.
  EXPECT_NE(watch.Generation(), first);
  EXPECT_TRUE(watch.Tick(9999).load_detail.empty());
  // This withdraws only the read mark: at 12,000, three seconds after the focus, the detail is
  // still reported.
  watch.SetUnread(false);  // marked by a command meanwhile
  const AlertFocusWatch::Due due = watch.Tick(12000);
  EXPECT_EQ(due.load_detail, "/a/00000002.alert");
  EXPECT_TRUE(due.mark_read.empty());
}

}  // namespace
}  // namespace vr::console
