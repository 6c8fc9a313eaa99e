// The Alerts page on screen (offscreen) against a scripted server peer: the
// load with and without a client filter, the focus timers on a test clock,
// the detail pane (alert lines, a task result cached and fetched, a late
// answer for another row), the orders and what a refusal leaves, and both
// models under Qt's model tester.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/base/testing/test_addr.h"
#include "common/proto/alert_records.h"
#include "console/alerts/CPageAlerts.h"
#include "console/alerts/alerts_menu_export.h"
#include "console/app/alerts_tab.h"
#include "console/shell/pages/testing/fake_server.h"
#include "console/shell/pages/testing/page_server_fixture.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/ui/testing/console_idle.h"
#include "console/shell/ui/testing/recording_frame.h"
#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/shell/widgets/widget_text.h"
#include "qcomm/testing/scripted_peer.h"

namespace vr::console {
namespace {

using testing::FakeServer;

// Drives the real Alerts page inside its tab view against a scripted server. The fixture starts
// the console, registers the server's handlers, builds the view and puts the page on a test clock,
// so focus delays follow now_ and not real time. A test serves a list, loads it through the
// refresh command and then sends commands or moves the focus. Results arrive through the event
// loop, so tests wait for the page's signals before they read its models, the requests the server
// received, and the recorded message boxes and status texts.
std::string s(const QString& text) { return text.toStdString(); }

// A file that cannot be read gives the same empty text as an empty one, so a search for expected
// content fails in both cases.
std::string read_text(const std::string& path) {
  const auto bytes = read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Appends the terminating zero with which paths and file names travel in the messages checked
// below.
std::vector<uint8_t> text_bytes(const std::string& text) {
  std::vector<uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// Gives each test a running console, a server that takes every order until told otherwise, and a
// visible Alerts page with an empty list. The helpers make alert records, serve them, and read the
// page back.
class AlertsPageTest : public testing::PageServerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole(147, 0x47));
    std::filesystem::create_directories(ctx_->server_results_folder());
    // The handlers look their answer up by the decimal text of the message id. Entries made here
    // mean that a lookup for one of these ids later finds its entry and does not insert into the
    // map while a test uses it.
    for (const char* order : {"8927", "8937", "8940", "8943"}) answers_[order] = 1;
    for (uint32_t id : {proto::kMsgAlertsMarkRead, proto::kMsgAlertsMarkUnread, proto::kMsgAlertsDelete,
                        proto::kMsgAlertsPurge}) {
      // The answer is read when the message arrives, not when the handler is registered, so a test
      // can turn an order from refused to taken between two commands.
      server_->On(id, [this, id](const std::vector<uint8_t>&) { return answers_[std::to_string(id)].load(); });
    }
    view_.reset(MakeAlertsTab(*env_, &frame_));
    ASSERT_TRUE(view_->Create());
    view_->resize(1000, 600);
    view_->show();
    page_ = qobject_cast<CPageAlerts*>(view_->PageAlerts());
    ASSERT_NE(page_, nullptr);
    page_->SetClock([this] { return now_; });
    // Short waits let a missing answer fail inside the page before the tests' own 15-second waits
    // run out.
    RequestWaits waits;
    waits.alerts_ms = 3000;
    waits.alerts_waits = 1;
    waits.list_ms = 3000;
    page_->SetWaits(waits);
  }
  void TearDown() override {
    // The view goes first: its pages use the environment, which has to outlive them.
    view_.reset();
    StopConsole();
  }

  // An alert whose file lies in the server's served folder.
  proto::AlertRecord Alert(uint32_t number, uint32_t level, int32_t read, const std::string& file_text = {}) {
    proto::AlertRecord r;
    r.level = level;
    r.read_by_user = read;
    r.machine_id = number;
    r.date = "01/15/2007";
    // The remainder keeps the seconds at one digit, so the time stays in its hh:mm:ss form for any
    // number.
    r.time = "10:00:0" + std::to_string(number % 10);
    char name[32];
    std::snprintf(name, sizeof name, "%08X.alert", number);
    std::filesystem::create_directories(server_->Folder() + "/Alerts");
    r.path = server_->Folder() + "/Alerts/" + name;
    // Without a text no file is written: the alert is listed, but a fetch of its file fails.
    // Several tests rely on this.
    if (!file_text.empty()) {
      // An ASSERT returns without a value and so cannot be used in a function that returns a
      // record.
      EXPECT_TRUE(write_file_atomic(r.path, std::vector<uint8_t>(file_text.begin(), file_text.end())));
    }
    r.product_name = "Vestrel Desktop";
    r.machine_name = "PC" + std::to_string(number);
    r.machine_ip = "10.0.0." + std::to_string(number);
    r.subject = "Subject " + std::to_string(number);
    return r;
  }
  // The server's list: 8917 answered 1 after the console got {0, path}.
  void ServeList(const std::vector<proto::AlertRecord>& records) {
    const std::string file = server_->Folder() + "/data/alerts.dat";
    std::filesystem::create_directories(server_->Folder() + "/data");
    ASSERT_TRUE(write_file_atomic(file, proto::encode_alerts_file(records)));
    const std::string package = server_->Folder() + "/alerts.pkg";
    ASSERT_EQ(PackSingleFile(package, file), 1);
    const uint32_t console = console_addr_;
    // Registering again replaces what the next load gets. The package path is captured by value
    // because the handler runs after this function has returned.
    server_->On(proto::kMsgGetAlerts, [this, package, console](const std::vector<uint8_t>&) {
      ByteWriter w;
      w.u32(0);
      w.cstring(package);
      SendToConsole(console, proto::kMsgGetAlerts, w.data());
      return 1;
    });
  }
  void SendToConsole(uint32_t console, uint32_t id, const std::vector<uint8_t>& data) {
    // The console takes answers only from its server.
    ASSERT_TRUE(qcomm::testing::send_from(server_addr_, 9000, 0, console, proto::kConsolePort, id, data));
  }
  bool Load(bool expect_ok = true) {
    // The spy must exist before the command is sent, or a load that finishes early would be
    // missed.
    QSignalSpy done(page_, &CPageAlerts::loadFinished);
    // Either the switch succeeds or the page was active already; both are fine, as commands act
    // only on the current page.
    EXPECT_TRUE(view_->SetActivePage(0) || view_->GetActivePage() == page_);
    (void)page_->OnCommand(kCmdAlertToolbarRefresh);
    if (!done.wait(15000)) return false;
    // True means that the load ended as expected, so Load(false) succeeds when the page reports a
    // failed load.
    return done.at(0).at(0).toBool() == expect_ok;
  }
  bool WaitOrders() {
    // The spy is made after the command, so call this directly after it: if events were processed
    // in between, the signal could pass unseen and the wait would run its full 15 seconds.
    QSignalSpy done(page_, &CPageAlerts::ordersFinished);
    return done.wait(15000);
  }
  void Focus(int row, int64_t at) {
    // The clock is set before the row changes, because the page takes the start of the focus from
    // it at that moment.
    now_ = at;
    page_->ListView()->setCurrentIndex(page_->List()->index(row, 0));
  }
  int RowOf(uint32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "/Alerts/%08X.alert", number);
    // Looks the row up by its server path, so the result holds after a sort or a removal; -1 means
    // that the alert is no longer listed.
    return page_->List()->FindRow(server_->Folder() + name);
  }
  bool Bold(int row) { return page_->List()->index(row, 0).data(ListPaneModel::kBoldRole).toBool(); }
  std::vector<std::string> DetailTexts(int column = 0) {
    std::vector<std::string> out;
    ListPaneModel* rows = page_->Detail()->Rows();
    for (int r = 0; r < rows->RowCount(); ++r) out.push_back(s(rows->CellText(r, column)));
    return out;
  }
  // Searches every status text recorded so far, not just the latest one.
  bool StatusShown(const std::string& text) {
    return std::find(frame_.calls.begin(), frame_.calls.end(), "status " + text) != frame_.calls.end();
  }

  std::unique_ptr<CTabAlerts> view_;
  CPageAlerts* page_ = nullptr;
  int64_t now_ = 0;
  // Atomic because a handler may read an answer while the test changes it.
  std::map<std::string, std::atomic<int32_t>> answers_;
};

TEST_F(AlertsPageTest, LoadShowsRowsBoldUnreadAndTheCountsWithAndWithoutFilter) {
  testing::CheckedModel checked(page_->List());
  ServeList({Alert(1, 0, 0), Alert(2, 1, -1), Alert(3, 2, 0)});
  ASSERT_TRUE(Load());
  ASSERT_EQ(page_->List()->RowCount(), 3);
  EXPECT_TRUE(Bold(0));
  EXPECT_FALSE(Bold(1));
  EXPECT_EQ(s(page_->List()->index(2, kAlertType).data().toString()), "Information");
  EXPECT_TRUE(StatusShown("3 alerts, 2 unread, 1 read."));
  const auto sent = server_->Received(proto::kMsgGetAlerts);
  ASSERT_EQ(sent.size(), 1u);
  // Without a filter the request is a single 32-bit zero, the number of client ids that follow.
  EXPECT_EQ(sent[0], (std::vector<uint8_t>{0, 0, 0, 0}));

  // With the Clients page's filter the ids go with the request and the status says so.
  ctx_->alert_client_filter = {2, 3};
  ServeList({Alert(2, 1, -1), Alert(3, 2, 0)});
  ASSERT_TRUE(Load());
  // The count 2 and then the ids 2 and 3, each as a 32-bit little-endian number: 12 bytes.
  EXPECT_EQ(server_->Received(proto::kMsgGetAlerts).back(),
            (std::vector<uint8_t>{2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
  EXPECT_TRUE(StatusShown("2 alerts, 1 unread, 1 read. The alerts are filtered as selected in the Clients menu."));
  // 33006 drops the filter and loads every alert.
  ServeList({Alert(1, 0, 0), Alert(2, 1, -1), Alert(3, 2, 0)});
  QSignalSpy loaded(page_, &CPageAlerts::loadFinished);
  ASSERT_TRUE(page_->OnCommand(kCmdAlertShowAll));
  ASSERT_TRUE(loaded.wait(15000));
  EXPECT_TRUE(ctx_->alert_client_filter.empty());
  EXPECT_EQ(page_->List()->RowCount(), 3);
  EXPECT_TRUE(checked.Findings().isEmpty()) << s(checked.Findings().join("\n"));
  QApplication::processEvents();
  view_->grab().save(QString::fromStdString(testing::screenshot_dir() + "/alerts_page.png"));
}

TEST_F(AlertsPageTest, AFailedListRequestClosesTheWaitAndSaysWhy) {
  server_->On(proto::kMsgGetAlerts, [](const std::vector<uint8_t>&) { return -1; });
  ASSERT_TRUE(Load(false));
  EXPECT_EQ(page_->List()->RowCount(), 0);
  // back() on an empty list is undefined, so the test stops here if no box was shown.
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_EQ(s(boxes_.shown.back().text), "The server did not take the request for the alert list.");
  EXPECT_FALSE(page_->Loading());
  // The wait dialog closes through the event loop, possibly after loadFinished, hence the polling.
  EXPECT_TRUE(QTest::qWaitFor([this] { return wait_.Dialog() == nullptr; }, 5000));
}

TEST_F(AlertsPageTest, FocusTimersMarkReadAtTwoSecondsAndShowTheDetailAtOne) {
  ServeList({Alert(1, 0, 0, "[Alert]\nLine0001=\"first line\"\nValue01=plain\n"), Alert(2, 1, 0, "[Alert]\nLine0001=x\n")});
  ASSERT_TRUE(Load());
  Focus(0, 10000);
  // 999 ms after the focus, one short of the detail's second.
  now_ = 10999;
  page_->TickFocus();
  EXPECT_TRUE(DetailTexts().empty());
  // Moved at 999 ms: neither detail nor read mark for the first row.
  Focus(1, 10999);
  now_ = 12998;  // 1,999 ms on the second row
  QSignalSpy detail(page_, &CPageAlerts::detailShown);
  page_->TickFocus();
  // The detail may be shown inside TickFocus or only after a fetch, so a signal that has already
  // come counts as well; wait alone would look for a further one.
  ASSERT_TRUE(detail.count() > 0 || detail.wait(10000));
  EXPECT_EQ(DetailTexts(), (std::vector<std::string>{" x"}));
  // Gives a mark sent too early the chance to show up before the check that none was sent.
  QApplication::processEvents();
  EXPECT_TRUE(server_->Received(proto::kMsgAlertsMarkRead).empty());
  EXPECT_TRUE(Bold(1));
  now_ = 12999;  // 2,000 ms
  page_->TickFocus();
  ASSERT_TRUE(WaitOrders());
  const auto marks = server_->Received(proto::kMsgAlertsMarkRead);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0], text_bytes(page_->List()->RowAt(1).record.path));
  // The row turns plain only after the server took the mark; alert 1, left at 999 ms, stays
  // unread.
  EXPECT_FALSE(Bold(1));
  EXPECT_TRUE(Bold(0));
  EXPECT_TRUE(StatusShown("2 alerts, 1 unread, 1 read."));
  now_ = 20000;
  page_->TickFocus();
  QApplication::processEvents();
  EXPECT_EQ(server_->Received(proto::kMsgAlertsMarkRead).size(), 1u);  // once
}

// The alert's message is shown whole in its column of 800 pixels, bold as
// it is, not cut to the width of its plain text.
TEST_F(AlertsPageTest, DailyWorkTheMessageColumnShowsTheMessageWhole) {
  const std::string message = "EICAR-Test-File in /home/demo/eicar.com";
  ServeList({Alert(1, 0, 0, "[Alert]\nLine0001=\"" + message + "\"\n")});
  ASSERT_TRUE(Load());
  Focus(0, 10000);
  now_ = 11000;
  QSignalSpy detail(page_, &CPageAlerts::detailShown);
  page_->TickFocus();
  ASSERT_TRUE(detail.count() > 0 || detail.wait(10000));
  ASSERT_EQ(DetailTexts(), (std::vector<std::string>{" " + message}));
  // Detail lines are drawn bold, and bold text can be wider than plain, so the column is measured
  // against the bold font.
  QFont bold = page_->Detail()->font();
  bold.setBold(true);
  const int width = page_->Detail()->header()->sectionSize(0);
  EXPECT_GE(width, 800);
  EXPECT_GT(width, QFontMetrics(bold).horizontalAdvance(QString::fromStdString(" " + message)));
}

TEST_F(AlertsPageTest, ALateAlertFileForAnotherRowIsDroppedAndTheFileIsFetchedOnce) {
  // Both alerts are read already, so no mark orders mix with the file transfers.
  ServeList({Alert(1, 0, -1, "[Alert]\nLine0001=first\n"), Alert(2, 0, -1, "[Alert]\nLine0001=second\n")});
  ASSERT_TRUE(Load());
  Focus(0, 0);
  now_ = 1000;
  page_->TickFocus();  // the fetch of the first file starts
  // No events are processed between the tick and this move, so the answer cannot reach the page
  // while the first row is still current.
  Focus(1, 1000);      // before its answer can come back
  const std::string first_local = ctx_->temp_folder() + "00000001.alert";
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(first_local); }, 10000));
  // The file on disk is not enough: the callback to the page must have run as well, or an empty
  // detail would prove nothing.
  ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_));
  EXPECT_TRUE(DetailTexts().empty());
  // The second row's own detail comes; the first file is kept for later.
  QSignalSpy detail(page_, &CPageAlerts::detailShown);
  now_ = 2000;
  page_->TickFocus();
  ASSERT_TRUE(detail.wait(10000));
  EXPECT_EQ(DetailTexts(), (std::vector<std::string>{" second"}));
  // The first file, now cached, shows without a transfer even when the server lost it.
  std::filesystem::remove(page_->List()->RowAt(0).record.path);
  Focus(0, 3000);
  now_ = 4000;
  page_->TickFocus();
  // No wait is needed here: a cached file is read and shown within TickFocus itself.
  EXPECT_EQ(DetailTexts(), (std::vector<std::string>{" first"}));
  // A file the server cannot give shows the failure row.
  std::filesystem::remove(first_local);
  // Row 0 is current already, and setting it again would not signal a change. Going to row 1 and
  // back restarts its second at 5,000, so the detail is due at 6,000.
  Focus(1, 5000);
  Focus(0, 5000);
  now_ = 6000;
  QSignalSpy failed(page_, &CPageAlerts::detailShown);
  page_->TickFocus();
  ASSERT_TRUE(failed.wait(15000));
  EXPECT_EQ(DetailTexts(), (std::vector<std::string>{"The alert file cannot be transferred from the server."}));
  for (const auto& e : std::filesystem::directory_iterator(ctx_->temp_folder()))
    EXPECT_NE(e.path().extension(), ".part") << e.path();
}

TEST_F(AlertsPageTest, TaskResultsCachedAndFetchedFollowTheAlertLines) {
  const std::string result =
      "[General]\nDescription=\"Inventory\"\nMachine_name=PC1\n[Products]\nName=\"No Products Installed.\"\n"
      "[Scan]\nName=Disks\nValue00000001=C:\nErrorLevel00000001=3\n";
  // One result waits in the console's results folder, the other on the server.
  ASSERT_TRUE(write_file_atomic(ctx_->server_results_folder() + "0000000100000001.rsp",
                                std::vector<uint8_t>(result.begin(), result.end())));
  const std::string server_rsp = server_->Folder() + "/0000000200000002.rsp";
  ASSERT_TRUE(write_file_atomic(server_rsp, std::vector<uint8_t>(result.begin(), result.end())));
  const std::string package = server_->Folder() + "/result.pkg";
  ASSERT_EQ(PackSingleFile(package, server_rsp), 1);
  const uint32_t console = console_addr_;
  // The answer to a result request is the package path alone, zero-terminated, without the leading
  // number that the alert list has.
  server_->On(proto::kMsgGetTaskResults, [this, package, console](const std::vector<uint8_t>&) {
    SendToConsole(console, proto::kMsgGetTaskResults, text_bytes(package));
    return 1;
  });
  // One task value is a quoted path with backslashes, the other a bare name; both must lead to a
  // local result file.
  ServeList({Alert(1, 0, -1, "[General]\nTask=\"C:\\r\\0000000100000001.rsp\"\n[Alert]\nLine0001=cached\n"),
             Alert(2, 0, -1, "[General]\nTask=0000000200000002.rsp\n[Alert]\nLine0001=fetched\n")});
  ASSERT_TRUE(Load());
  testing::CheckedModel checked(page_->Detail()->Rows());
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    QSignalSpy detail(page_, &CPageAlerts::detailShown);
    // Row 0 starts at 100,000 and row 1 at 200,000; the extra 1,000 then reaches the detail's
    // second.
    Focus(row, 100000 * (row + 1));
    now_ += 1000;
    page_->TickFocus();
    ASSERT_TRUE(detail.count() > 0 || detail.wait(15000));
    const std::vector<std::string> texts = DetailTexts();
    // Guards the fixed positions read below: the alert line at 0, the dashes at 2 between two
    // blank rows, and the first General key at 4.
    ASSERT_GE(texts.size(), 8u);
    EXPECT_EQ(texts[0], row == 0 ? " cached" : " fetched");
    EXPECT_EQ(texts[2], std::string(36, '-'));
    EXPECT_EQ(texts[4], "Description");
    EXPECT_EQ(DetailTexts(1)[4], "Inventory");
    ListPaneModel* rows = page_->Detail()->Rows();
    const int no_products = static_cast<int>(std::find(texts.begin(), texts.end(), "No Products Installed.") - texts.begin());
    // A text that was not found gives the size of the list, which this stops before it is used as
    // a row.
    ASSERT_LT(no_products, rows->RowCount());
    EXPECT_EQ(rows->CellStyle(no_products, 0)->text_colour, kColourRed);
    EXPECT_TRUE(rows->CellStyle(no_products, 0)->bold);
    // The last row is the Scan value "C:", coloured in column 1 because its ErrorLevel key holds a
    // value.
    EXPECT_EQ(rows->CellStyle(rows->RowCount() - 1, 1)->text_colour, kColourRed);  // its ErrorLevel
  }
  // Only the second row asked the server; the first was served from the results folder.
  EXPECT_EQ(server_->Received(proto::kMsgGetTaskResults).size(), 1u);
  EXPECT_EQ(server_->Received(proto::kMsgGetTaskResults)[0], text_bytes("0000000200000002.rsp"));
  EXPECT_TRUE(std::filesystem::exists(ctx_->server_results_folder() + "0000000200000002.rsp"));
  EXPECT_TRUE(checked.Findings().isEmpty()) << s(checked.Findings().join("\n"));
  QApplication::processEvents();
  page_->Detail()->grab().save(QString::fromStdString(testing::screenshot_dir() + "/alerts_detail_task.png"));
}

TEST_F(AlertsPageTest, OrdersTheServerRefusesLeaveRowsAndCountsAndSaySo) {
  ServeList({Alert(1, 0, 0), Alert(2, 1, -1), Alert(3, 2, 0)});
  ASSERT_TRUE(Load());
  answers_[std::to_string(proto::kMsgAlertsMarkRead)] = -2;
  answers_[std::to_string(proto::kMsgAlertsDelete)] = -2;
  page_->ListView()->selectAll();
  const AlertCounts before = page_->List()->Counts();
  ASSERT_TRUE(page_->OnCommand(kCmdAlertToolbarMarkRead));
  ASSERT_TRUE(WaitOrders());
  // All three rows are selected, but alert 2 is read already and is left out of the order.
  EXPECT_EQ(server_->Received(proto::kMsgAlertsMarkRead).size(), 2u);  // the two unread rows
  EXPECT_EQ(page_->List()->Counts(), before);
  EXPECT_TRUE(Bold(RowOf(1)));
  EXPECT_EQ(s(boxes_.shown.back().text), "The server did not mark 2 alert(s) as read; they are shown as before.");
  // A refused order keeps the selection, so the delete goes out for all three rows, read or not.
  ASSERT_TRUE(page_->OnCommand(kCmdAlertToolbarDelete));
  ASSERT_TRUE(WaitOrders());
  EXPECT_EQ(page_->List()->RowCount(), 3);
  EXPECT_EQ(page_->List()->Counts(), before);
  EXPECT_EQ(s(boxes_.shown.back().text), "The server did not delete 3 alert(s); they are still listed.");

  // Taken orders change the rows: unread, read, delete.
  answers_[std::to_string(proto::kMsgAlertsMarkRead)] = 1;
  answers_[std::to_string(proto::kMsgAlertsDelete)] = 1;
  page_->ListView()->clearSelection();
  page_->ListView()->selectionModel()->select(page_->List()->index(RowOf(2), 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_TRUE(page_->OnCommand(kCmdAlertToolbarMarkUnread));
  ASSERT_TRUE(WaitOrders());
  EXPECT_EQ(server_->Received(proto::kMsgAlertsMarkUnread).size(), 1u);
  EXPECT_TRUE(Bold(RowOf(2)));
  // Alerts 1 and 3 were never marked because of the refusal, so with alert 2 all three are unread.
  EXPECT_EQ(page_->List()->Counts(), (AlertCounts{3, 3, 0}));
  // Alert 2 is still the only selected row; as it is unread now, its removal lowers both the total
  // and the unread count.
  ASSERT_TRUE(page_->OnCommand(kCmdAlertToolbarDelete));
  ASSERT_TRUE(WaitOrders());
  EXPECT_EQ(page_->List()->Counts(), (AlertCounts{2, 2, 0}));
  EXPECT_EQ(RowOf(2), -1);
  EXPECT_TRUE(StatusShown("2 alerts, 2 unread, 0 read."));
}

TEST_F(AlertsPageTest, DeleteAllPurgesWithoutAFilterAndDeletesEachListedAlertWithOne) {
  ServeList({Alert(1, 0, 0), Alert(2, 1, -1)});
  ASSERT_TRUE(Load());
  // No: nothing is sent.
  boxes_.answer = QMessageBox::No;
  ASSERT_TRUE(page_->OnCommand(kCmdAlertDeleteAll));
  // Lets a purge sent in spite of the No reach the server before the check.
  QApplication::processEvents();
  EXPECT_TRUE(server_->Received(proto::kMsgAlertsPurge).empty());
  boxes_.answer = QMessageBox::Yes;
  // The page reloads after a purge, so the server must have its empty list ready before the
  // command.
  ServeList({});
  QSignalSpy reloaded(page_, &CPageAlerts::loadFinished);
  ASSERT_TRUE(page_->OnCommand(kCmdAlertDeleteAll));
  ASSERT_TRUE(reloaded.wait(15000));
  EXPECT_EQ(server_->Received(proto::kMsgAlertsPurge).size(), 1u);
  EXPECT_TRUE(server_->Received(proto::kMsgAlertsDelete).empty());
  EXPECT_EQ(page_->List()->RowCount(), 0);

  ctx_->alert_client_filter = {1, 2};
  ServeList({Alert(1, 0, 0), Alert(2, 1, -1)});
  ASSERT_TRUE(Load());
  const size_t loads = server_->Received(proto::kMsgGetAlerts).size();
  // A purge names no alerts and would also remove those the filter hides, so with a filter each
  // listed alert is deleted by its own order.
  ASSERT_TRUE(page_->OnCommand(kCmdAlertDeleteAll));
  ASSERT_TRUE(WaitOrders());
  EXPECT_EQ(server_->Received(proto::kMsgAlertsDelete).size(), 2u);
  // Still the one purge from the unfiltered part.
  EXPECT_EQ(server_->Received(proto::kMsgAlertsPurge).size(), 1u);
  EXPECT_EQ(page_->List()->Counts(), (AlertCounts{0, 0, 0}));
  EXPECT_EQ(server_->Received(proto::kMsgGetAlerts).size(), loads);  // no reload
}

TEST_F(AlertsPageTest, CommandsActOnlyWhileThePageIsCurrent) {
  ServeList({Alert(1, 0, 0)});
  ASSERT_TRUE(Load());
  // Leaving the page empties its list, and the page then declines commands by returning false,
  // even ones it handles when current.
  ASSERT_TRUE(view_->SetActivePage(1));
  EXPECT_EQ(page_->List()->RowCount(), 0);  // left: no alert data kept
  EXPECT_FALSE(page_->OnCommand(kCmdAlertToolbarRefresh));
  EXPECT_FALSE(page_->OnCommand(kCmdAlertDeleteAll));
  EXPECT_FALSE(page_->OnCommand(329));
}

// Export Alerts from the main menu or the pop-up, in the page's own save
// dialog: a name typed without an extension is written as an HTML page.
TEST_F(AlertsPageTest, DailyWorkANameWithoutAnExtensionIsExportedAsHtml) {
  ServeList({Alert(1, 0, 0, "[Alert]\nLine0001=one\n")});
  ASSERT_TRUE(Load());
  page_->SetExportPathChooser({});  // the dialog an administrator gets
  const std::string typed = dir_.path() + "/alerts";
  auto* answer = new QTimer(page_);
  // The save dialog runs its own event loop inside OnCommand, so the test body cannot reach it.
  // This timer fires within that loop every 10 ms until the dialog is the active modal window.
  QObject::connect(answer, &QTimer::timeout, answer, [answer, typed] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    answer->stop();
    answer->deleteLater();
    dialog->selectFile(QString::fromStdString(typed));
    // QFileDialog's accept is protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");  // OK, as the button does
  });
  answer->start(10);
  QSignalSpy exported(page_, &CPageAlerts::exportFinished);
  EXPECT_TRUE(page_->OnCommand(kCmdAlertExportAll));
  ASSERT_TRUE(exported.count() > 0 || exported.wait(15000));
  EXPECT_TRUE(exported.front().front().toBool());
  EXPECT_NE(read_text(typed + ".html").find("one"), std::string::npos);
  EXPECT_EQ(s(boxes_.shown.back().text), "The Alert List was successfully exported to " + typed + ".html.");
}

TEST_F(AlertsPageTest, ExportsEveryOrTheSelectedRowsAndNothingForAnotherEnding) {
  ServeList({Alert(1, 0, 0, "[Alert]\nLine0001=one\n"), Alert(2, 1, -1, "[Alert]\nLine0001=two\n"),
             Alert(3, 2, 0)});  // the server has no file for alert 3
  ASSERT_TRUE(Load());
  QString chosen;
  // The chooser holds a reference, so each run sets the path just before its command.
  page_->SetExportPathChooser([&chosen](QWidget*) { return chosen; });
  auto run = [this, &chosen](int command, const std::string& path) {
    chosen = QString::fromStdString(path);
    QSignalSpy exported(page_, &CPageAlerts::exportFinished);
    EXPECT_TRUE(page_->OnCommand(command));
    return exported.count() > 0 || exported.wait(15000);
  };
  const std::string all = dir_.path() + "/all.html";
  ASSERT_TRUE(run(kCmdAlertExportAll, all));
  const std::string text = read_text(all);
  // Alert 3 has no file on the server: its row is still exported, with the failure text in place
  // of its lines.
  for (const char* name : {">PC1<", ">PC2<", ">PC3<", "one", "two", "Could not read alert information."})
    EXPECT_NE(text.find(name), std::string::npos) << name;
  EXPECT_EQ(s(boxes_.shown.back().text), "The Alert List was successfully exported to " + all + ".");

  page_->ListView()->clearSelection();
  // Two rows that are not neighbours, so an export of the whole span between them would show by
  // including PC2.
  for (int row : {RowOf(1), RowOf(3)})
    page_->ListView()->selectionModel()->select(page_->List()->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const std::string selected = dir_.path() + "/selected.HTM";
  ASSERT_TRUE(run(kCmdAlertExportSelected, selected));
  const std::string part = read_text(selected);
  EXPECT_NE(part.find(">PC1<"), std::string::npos);
  EXPECT_NE(part.find(">PC3<"), std::string::npos);
  EXPECT_EQ(part.find(">PC2<"), std::string::npos);

  // Another ending: nothing written, nothing said.
  const size_t boxes = boxes_.shown.size();
  chosen = QString::fromStdString(dir_.path() + "/alerts.txt");
  EXPECT_TRUE(page_->OnCommand(kCmdAlertExportAll));
  // No exportFinished is expected for this ending, so the test waits until the console has no work
  // left.
  ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/alerts.txt"));
  EXPECT_EQ(boxes_.shown.size(), boxes);
  // A place that cannot be written is told.
  const std::string nowhere = dir_.path() + "/missing/alerts.html";
  ASSERT_TRUE(run(kCmdAlertExportAll, nowhere));
  EXPECT_EQ(s(boxes_.shown.back().text),
            "The Alerts List could not be exported to " + nowhere + ".\nCould not create export file.");
}

TEST(AlertExport, HtmlEndingsAreKeptOthersGetHtml) {
  EXPECT_EQ(AlertExportName(QStringLiteral("/t/alerts")), QStringLiteral("/t/alerts.html"));
  EXPECT_EQ(AlertExportName(QStringLiteral("/t/alerts.HTM")), QStringLiteral("/t/alerts.HTM"));
  EXPECT_EQ(AlertExportName(QStringLiteral("/t/alerts.html")), QStringLiteral("/t/alerts.html"));
  // The ending is matched by its spelling, not without regard to case: .html and .HTM are kept,
  // while .Html counts as no known ending and gets .html added.
  EXPECT_EQ(AlertExportName(QStringLiteral("/t/alerts.Html")), QStringLiteral("/t/alerts.Html.html"));
}

// The main window's Export Alerts, run by the Alerts feature through the
// frame's hook: the page's rows with their alert files fetched from the
// scripted server, or a page without alerts when the Alerts page is not built;
// where it went told only when it was written.
class ConsoleStateMenuAlertExport : public AlertsPageTest {};

TEST_F(ConsoleStateMenuAlertExport, TheListGoesToTheChosenFileAndOnlyAWrittenOneIsTold) {
  ServeList({Alert(1, 0, 0, "[Alert]\nLine0001=one\n"), Alert(2, 1, -1)});  // no file for alert 2
  ASSERT_TRUE(Load());
  QString chosen;
  std::vector<std::pair<QString, QString>> told;
  std::vector<bool> finished;
  QWidget window;
  AlertMenuExport how;
  // The hooks stand in for the save dialog and the message box and write into the locals above,
  // which must outlive every export started here.
  how.choose_path = [&chosen](QWidget*) { return chosen; };
  how.tell = [&told](const QString& text, const QString& caption) { told.emplace_back(text, caption); };
  how.finished = [&finished](bool written) { finished.push_back(written); };
  const struct {
    const char* what;
    bool with_page;
    std::string chosen;     // "" cancels
    std::string written;    // the file expected, "" none
    std::vector<std::string> holds;
    std::vector<std::string> lacks;
  } cases[] = {
      {"the page's rows, .html added", true, dir_.path() + "/menu", dir_.path() + "/menu.html",
       {">PC1<", ">PC2<", "one", "Could not read alert information."}, {}},
      {"an .HTM name kept", true, dir_.path() + "/menu.HTM", dir_.path() + "/menu.HTM", {">PC1<", "one"}, {}},
      {"no Alerts page: a list without alerts", false, dir_.path() + "/empty.html", dir_.path() + "/empty.html", {},
       {">PC1<", ">PC2<"}},
      {"a place that cannot be written", true, dir_.path() + "/missing/menu.html", "", {}, {}},
      {"cancelled", true, "", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    chosen = QString::fromStdString(c.chosen);
    told.clear();
    finished.clear();
    // A null page is a valid argument: a file is still written, only without alerts.
    ExportAlertsFromMenu(c.with_page ? page_ : nullptr, *env_, &window, how);
    if (c.chosen.empty()) {
      // A cancelled export reports nothing at all, not even finished(false), so there is no signal
      // to wait for.
      ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_));
      EXPECT_TRUE(finished.empty());
      EXPECT_TRUE(told.empty());
      continue;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.empty(); }, 15000));
    EXPECT_EQ(finished.front(), !c.written.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the wait cursor is gone again
    // A failed write is reported through finished(false) alone; tell is left for files that were
    // written.
    if (c.written.empty()) {
      EXPECT_TRUE(told.empty());
      continue;
    }
    const std::string text = read_text(c.written);
    EXPECT_FALSE(text.empty());
    for (const std::string& part : c.holds) EXPECT_NE(text.find(part), std::string::npos) << part;
    for (const std::string& part : c.lacks) EXPECT_EQ(text.find(part), std::string::npos) << part;
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(s(told[0].first), "The alerts were succesfully exported to " + c.written + ".");
    EXPECT_EQ(told[0].second, ResText(57344));
  }
}

}  // namespace
}  // namespace vr::console
