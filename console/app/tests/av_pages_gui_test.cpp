// The Antivirus Status and Activity Log pages on screen (offscreen), against a
// scripted server peer: the statistics joined with the client list (states,
// grey rows, counts), Refresh fetching the client list first, the exports,
// the detail view of a machine of type 1 (its error page, cancelled when the
// selection moves), and the activity log's rows and Clear.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "common/avstats/avstats.h"
#include "common/base/bytes.h"
#include "common/proto/payloads.h"
#include "console/avstatus/CPageAVStats.h"
#include "console/clients/CPageActivityLog.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/shell/pages/clients_link.h"
#include "console/shell/pages/testing/page_server_fixture.h"
#include "console/shell/pages/testing/test_records.h"
#include "console/shell/ui/tab_views.h"
#include "console/shell/widgets/CDHtmlDialogEx.h"

#include <QSignalSpy>
#include <QTextBrowser>
#include <QTreeWidget>

namespace vr::console {
namespace {

using testing::client;

// toStdString gives UTF-8, so expected values can be plain literals and gtest prints them readably
// when a check fails.
std::string s(const QString& text) { return text.toStdString(); }

// Builds an entry with fixed sample values, where only id, shield, firewall and the stored time
// vary. LastUpdate holds month, day and years since 1970 first: 6, 15, 56 is shown as 15/06/2026,
// followed by the time 08:30:00.
AvStatsEntry stats(uint32_t id, uint32_t shield, uint32_t firewall, std::time_t stored) {
  AvStatsEntry e;
  e.machine_id = id;
  e.time = static_cast<uint32_t>(stored);
  e.record.ShieldStatus = shield;
  e.record.FirewallStatus = firewall;
  e.record.AntispamStatus = 1;
  e.record.PulseUpdateStatus = 2;
  e.record.LastUpdate = {6, 15, 56, 8, 30, 0};
  e.record.EnginesVersion = "7.1";
  e.record.VirusSignatures = 100;
  e.record.ProductName = "Vestrel Shield";
  return e;
}

// Shared setup for the tests below. The base fixture supplies the console context, the scripted
// server, the recording frame and the message boxes; this class adds the view under test and
// helpers to feed and read it.
class AvStatusLogPages : public testing::PageServerFixture {
 protected:
  // A fatal failure inside StartConsole ends SetUp as a failure too, and gtest then skips the test
  // body, which could not run without a console.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartConsole(133, 0x32)); }
  void TearDown() override {
    // The page was built on the console's environment and the view on its frame, so the widgets
    // must go before the console is stopped.
    view_.reset();
    StopConsole();
  }
  // Looks through the calls the frame has recorded so far, not just the last one. The whole status
  // text has to match, so one wrong count makes it false.
  bool StatusShown(const std::string& text) const {
    return std::find(frame_.calls.begin(), frame_.calls.end(), "status " + text) != frame_.calls.end();
  }
  // Builds the view around one page and makes that page active. The returned pointer is for use
  // while view_ lives; a second call would replace the view. It uses EXPECT because gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  CPageAVStats* MakeAvPage() {
    auto* page = new CPageAVStats(*env_);
    RequestWaits waits;
    waits.avs_pause_ms = 20;
    waits.avs_wait_ms = 2000;
    page->SetRequestWaits(waits);
    view_ = std::make_unique<CTabClients>(&frame_, nullptr, nullptr, nullptr, page);
    EXPECT_TRUE(view_->Create());
    view_->resize(1000, 600);
    view_->show();
    EXPECT_TRUE(view_->SetActivePage(2));
    return page;
  }
  // Writes the entries with the program's own save function and serves the resulting bytes, so the
  // page has to parse the real file format. An empty list is valid and leaves each client without
  // a record. The ASSERT leaves just this helper, not the calling test.
  void ServeStats(const std::vector<AvStatsEntry>& entries) {
    const std::string path = dir_.path() + "/avstats.dat";
    ASSERT_EQ(AvStatsSave(path, entries, {}), 1);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    server_->ServeFile(proto::kMsgGetAvStats, proto::kMsgAvStatsFile, "avstats.dat", bytes, 0);
  }
  // Reads the displayed text of the top-level rows from top to bottom, so one comparison checks
  // both the cell contents and the sort order.
  static std::vector<std::string> Column(TreeListModel* m, int column) {
    std::vector<std::string> out;
    for (int i = 0; i < m->TopLevelCount(); ++i) out.push_back(s(m->CellText(m->TopLevel(i), column)));
    return out;
  }

  // Held by the base type, since the tests put either the clients view or the logs view here.
  std::unique_ptr<CPropertyView> view_;
};

TEST_F(AvStatusLogPages, TheStatisticsJoinTheClientListAndRefreshFetchesTheListFirst) {
  const std::time_t now = std::time(nullptr);
  // Client 2's entry is 400000 seconds old, about 4.6 days, which puts it past the 3 day limit;
  // client 1's is fresh. The server and the printer get no entry at all.
  ServeStats({stats(1, 2, 2, now), stats(2, 1, 3, now - 400000)});
  auto server = client(3, "server", 0x0A000003, 5);
  server.machine_type = 1;
  // Filled in directly, because LoadAVStats(false) joins with the table as it stands; the check on
  // kMsgGetClients further down proves that it does not ask the server for the list.
  ctx_->tables.update([&](ClientTables& t) { t.clients = {client(1, "pc1", 0x0A000001, 5), client(2, "pc2", 0x0A000002, 0), server,
                   client(0, "printer", 0, 0)}; });
  // The clients are stored with server before printer, so the expected printer, server order shows
  // that the sort was applied.
  ctx_->av_stats_sort = {kAvName, 1};
  CPageAVStats* page = MakeAvPage();
  EXPECT_TRUE(ctx_->av_stats_changed.load());  // made: to be read
  TreeListModel* model = page->Tree()->Model();
  // Attached before the first load, so the findings read at the end of the test cover the row
  // changes of both loads.
  testing::CheckedModel checked(model);
  page->LoadAVStats(false);
  // qWaitFor keeps processing Qt events while it polls, so results handed to this thread can
  // arrive; a plain sleep would hold them back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Busy(); }, 15000));
  EXPECT_FALSE(ctx_->av_stats_changed.load());
  EXPECT_EQ(Column(model, kAvName), (std::vector<std::string>{"pc1", "pc2", "printer", "server"}));
  // Shield 2 reads ON and 1 reads OFF. The printer has no record and gets N/A, while the machine
  // of type 1 gets a dash instead.
  EXPECT_EQ(Column(model, kAvShield), (std::vector<std::string>{"ON", "OFF", "N/A", " - "}));
  // An entry that is too old loses its date to the notice, yet its shield state above is still
  // shown.
  EXPECT_EQ(Column(model, kAvLastUpdate),
            (std::vector<std::string>{"15/06/2026 08:30:00", "Data is older than 3 days.", "N/A", " - "}));
  // Black only for the full fresh entry; the rows keep their colours.
  const QColor black(0, 0, 0);
  EXPECT_EQ(model->data(model->TopLevel(0), Qt::ForegroundRole).value<QColor>(), black);
  EXPECT_NE(model->data(model->TopLevel(1), Qt::ForegroundRole).value<QColor>(), black);
  EXPECT_EQ(model->data(model->TopLevel(0), Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignLeft | Qt::AlignVCenter);
  EXPECT_EQ(model->data(model->index(0, kAvShield), Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignCenter);
  // All four rows count as clients, with or without a record. Shield counts pc1 alone, and
  // antispam state 1 does not count. Pulse Update is 2, so pc2's old entry is still included in
  // the totals.
  EXPECT_TRUE(StatusShown("4 clients | Shield : 1 | Firewal : 1 | Antispam : 0 | Pulse Update : 2"));
  EXPECT_TRUE(server_->Received(proto::kMsgGetClients).empty());

  // Refresh (F5's command on this page): the client list first, then the statistics.
  server_->ServeFile(proto::kMsgGetClients, proto::kMsgGetClients, "machines.dat",
                     [] {
                       ByteWriter w;
                       proto::encode(w, client(1, "pc1", 0x0A000001, 5));
                       return w.take();
                     }(),
                     1);
  // The served list now holds pc1 alone, while the statistics still have entries for 1 and 2. The
  // single row left shows that rows come from the fetched clients and that an entry without a
  // client adds none.
  ASSERT_TRUE(page->OnCommand(CPageAVStats::kCmdRefresh));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Busy(); }, 15000));
  EXPECT_EQ(server_->Received(proto::kMsgGetClients).size(), 1u);
  // One request from the first load and one from Refresh.
  EXPECT_EQ(server_->Received(proto::kMsgGetAvStats).size(), 2u);
  EXPECT_EQ(Column(model, kAvName), (std::vector<std::string>{"pc1"}));
  EXPECT_TRUE(checked.Findings().isEmpty()) << s(checked.Findings().join("\n"));
}

// Right after the login the Clients page and the Antivirus Status page load the
// statistics at once: each load gets every entry, none is spoilt by the other.
TEST_F(AvStatusLogPages, LoadsAtOnceEachGetTheStatistics) {
  const std::time_t now = std::time(nullptr);
  ServeStats({stats(1, 2, 2, now), stats(2, 1, 1, now)});
  const std::vector<proto::MachineRecord> clients = {client(1, "pc1", 0x0A000001, 5),
                                                     client(2, "pc2", 0x0A000002, 5)};
  constexpr int kLoaders = 4;
  constexpr int kRounds = 3;
  std::atomic<int> complete{0};
  // One slot per loader, sized before the threads start, so each thread writes its own string
  // without a lock. The strings are read after the threads have ended.
  std::vector<std::string> failures(kLoaders);
  {
    // jthread joins when it is destroyed, so the end of this block waits for all the loaders. This
    // thread processes no Qt events meanwhile, so a load has to finish without them.
    std::vector<std::jthread> loaders;
    for (int i = 0; i < kLoaders; ++i) {
      // The index is copied because the loop changes i while the threads run; the rest is captured
      // by reference and outlives the join.
      loaders.emplace_back([&, i] {
        for (int round = 0; round < kRounds; ++round) {
          ClientsLink link(*ctx_, ui_);
          std::vector<ClientAvStatsEntry> entries;
          if (!link.LoadClientsAvStats(clients, now, &entries)) {
            failures[i] += "round " + std::to_string(round) + " failed; ";
          } else if (entries.size() != 2) {
            failures[i] += "round " + std::to_string(round) + " got " + std::to_string(entries.size()) + "; ";
          } else {
            ++complete;
          }
        }
      });
    }
  }
  for (int i = 0; i < kLoaders; ++i) EXPECT_EQ(failures[i], "") << "loader " << i;
  EXPECT_EQ(complete.load(), kLoaders * kRounds);
  // 4 loaders times 3 rounds make 12 requests: each load asks the server itself and does not share
  // another's reply.
  EXPECT_EQ(server_->Received(proto::kMsgGetAvStats).size(), static_cast<size_t>(kLoaders * kRounds));
}

TEST_F(AvStatusLogPages, ExportsWriteTheRowsOrTellWhyNot) {
  ServeStats({});
  // The first name consists of characters that are special in HTML, so the export has to escape
  // them to keep the table intact.
  ctx_->tables.update([&](ClientTables& t) { t.clients = {client(1, "<b>&", 0x0A000001, 5), client(2, "pc2", 0x0A000002, 0)}; });
  CPageAVStats* page = MakeAvPage();
  page->LoadAVStats(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Busy(); }, 15000));

  const std::string all = dir_.path() + "/all.html";
  // False exports all rows and true the selected ones. The file and its message box are checked
  // right after the call, so the export must be complete when it returns.
  page->OnExport(false, all);
  std::ifstream in(all);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("<td>&lt;b&gt;&amp;</td>"), std::string::npos) << text;
  EXPECT_NE(text.find("<td>pc2</td>"), std::string::npos);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(s(boxes_.shown[0].text), "The Antivirus Status List was successfully exported to " + all + ".");

  // Selected: the second row only.
  page->Tree()->selectionModel()->select(page->Tree()->Model()->TopLevel(1),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const std::string selected = dir_.path() + "/selected.html";
  page->OnExport(true, selected);
  std::ifstream in2(selected);
  const std::string text2((std::istreambuf_iterator<char>(in2)), {});
  EXPECT_EQ(text2.find("&lt;b&gt;"), std::string::npos);
  EXPECT_NE(text2.find("<td>pc2</td>"), std::string::npos);

  // A folder that does not exist: 796, no success box, no file.
  boxes_.shown.clear();
  // The parent folder is missing, so opening the file fails; the export must not create folders on
  // its own.
  const std::string bad = dir_.path() + "/missing/list.html";
  page->OnExport(false, bad);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  // rfind with position 0 tests for a prefix, which leaves the rest of the message free to vary.
  EXPECT_EQ(s(boxes_.shown[0].text).rfind("Could not open the file " + bad, 0), 0u) << s(boxes_.shown[0].text);
  EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST_F(AvStatusLogPages, ATypeOneRowShowsItsReportPaneAndMovingAwayCancelsIt) {
  ServeStats({});
  auto server = client(7, "server", 0x0A000007, 5);
  server.machine_type = 1;
  ctx_->tables.update([&](ClientTables& t) { t.clients = {client(1, "pc1", 0x0A000001, 5), server}; });
  // The server answers the report request with status 1 (not available),
  // unless told to stay silent (the console then waits).
  std::atomic<bool> silent{false};
  // The reply is a zeroed block of the fixed size that repeats the first four bytes of the request
  // and carries the status in byte 4. The request must therefore hold at least four bytes. When
  // silent, the handler returns the same value but sends nothing.
  server_->On(proto::kMsgAvsReport, [this, &silent](const std::vector<uint8_t>& payload) {
    if (silent) return 1;
    std::vector<uint8_t> reply(proto::AvsReportReply::kSize, 0);
    std::copy(payload.begin(), payload.begin() + 4, reply.begin());
    reply[4] = 1;
    (void)server_->SendToConsole(proto::kMsgAvsReport, reply);
    return 1;
  });
  CPageAVStats* page = MakeAvPage();
  page->LoadAVStats(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Busy(); }, 15000));
  TreeListModel* model = page->Tree()->Model();
  const QModelIndex server_row = model->FindTopLevel(7);
  const QModelIndex pc_row = model->FindTopLevel(1);
  ASSERT_TRUE(server_row.isValid());

  // Created before the row is selected, so the signal cannot be missed however soon the reply
  // comes.
  QSignalSpy shown(page, &CPageAVStats::detailShown);
  page->Tree()->setCurrentIndex(server_row);
  // The pane opens within the selection change itself and stays busy until the reply has been
  // handled.
  EXPECT_TRUE(page->DetailShown());
  EXPECT_TRUE(page->DetailBusy());
  ASSERT_TRUE(shown.wait(10000));
  EXPECT_FALSE(page->DetailBusy());
  const std::string html = s(page->DetailView()->Browser()->toPlainText());
  EXPECT_NE(html.find("Failed to load data."), std::string::npos) << html;
  EXPECT_NE(html.find("Server internal error."), std::string::npos) << html;
  // The list gave the view room below it.
  EXPECT_LE(page->Tree()->geometry().bottom(), page->DetailView()->geometry().top());

  // Another client: the view goes.
  page->Tree()->setCurrentIndex(pc_row);
  EXPECT_FALSE(page->DetailShown());

  // A request the server does not answer is cancelled when the selection moves.
  silent = true;
  page->Tree()->setCurrentIndex(server_row);
  // Waits until the second request has reached the server, so that moving away hits a request in
  // progress. The count of 2 also shows that selecting the row again asks anew instead of reusing
  // the first report.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server_->Received(proto::kMsgAvsReport).empty() &&
                                            server_->Received(proto::kMsgAvsReport).size() == 2; }, 10000));
  page->Tree()->setCurrentIndex(pc_row);
  EXPECT_FALSE(page->DetailShown());
  // Machine 0 stands for no detail shown.
  EXPECT_EQ(page->DetailMachine(), 0u);
  EXPECT_FALSE(shown.wait(300));  // nothing comes for the row left
  // The failed report was told in the pane alone, without a message box.
  EXPECT_TRUE(boxes_.shown.empty());
}

// ---- Activity Log ----

TEST_F(AvStatusLogPages, TheActivityLogShowsTheFileAndClearEmptiesIt) {
  {
    // The inner block closes the stream, which flushes the lines to disk before the page reads
    // them.
    std::ofstream log(ctx_->log_path());
    log << "13.12.2026, 10:00:00 : Added GROUP Lab.\n"
        << "ok\n"
        << "13.12.2026, 10:01:00 : Client pc1 (10.0.0.1) was DELETED.\n";
  }
  auto* page = new CPageActivityLog(*env_);
  view_ = std::make_unique<CTabLogs>(&frame_, nullptr, nullptr, page);
  ASSERT_TRUE(view_->Create());
  view_->show();
  QSignalSpy loaded(page, &CPageActivityLog::loaded);
  // Must be set before the page is activated, since the load awaited below is started by the
  // activation.
  ctx_->load_on_activation = true;
  ASSERT_TRUE(view_->SetActivePage(1));
  ASSERT_TRUE(loaded.wait(10000));
  // Three lines in the file give two rows: the line without a date gets no row of its own.
  ASSERT_EQ(page->RowCount(), 2);
  EXPECT_EQ(s(page->List()->topLevelItem(1)->text(0)), "13.12.2026, 10:01:00 : Client pc1 (10.0.0.1) was DELETED. ");
  EXPECT_EQ(s(page->List()->topLevelItem(1)->toolTip(0)), "13.12.2026, 10:01:00 : Client pc1 (10.0.0.1) was DELETED.");
  EXPECT_EQ(s(page->List()->headerItem()->text(0)), "Log");
  EXPECT_TRUE(page->HasLogLines());
  EXPECT_EQ(frame_.calls.back(), "toolbar 9 1");
  EXPECT_NE(std::find(frame_.calls.begin(), frame_.calls.end(), "button 18 171 0 39"), frame_.calls.end());

  // The frame's Clear (171): the list and the file go.
  ASSERT_TRUE(view_->OnCmdMsg(CPageActivityLog::kCmdFrameClear));
  EXPECT_EQ(page->RowCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(ctx_->log_path()));
  EXPECT_EQ(frame_.calls.back(), "toolbar 9 0");
  // Loading with the file gone is not an error: it gives one placeholder row. RowCount is then 1
  // although there are no log lines, so HasLogLines is what tells the two cases apart.
  page->LoadActivityLog();
  ASSERT_TRUE(loaded.wait(10000));
  ASSERT_EQ(page->RowCount(), 1);
  EXPECT_EQ(s(page->List()->topLevelItem(0)->text(0)), "log file is empty...");
  EXPECT_FALSE(page->HasLogLines());  // Clear has nothing to do now
}

// The right-click menu opens where the button was pressed, at any point of the list.
TEST_F(AvStatusLogPages, DailyWorkTheMenuOpensAtTheCursor) {
  ctx_->tables.update([&](ClientTables& t) { t.clients = {client(1, "pc1", 0x0A000001, 5)}; });
  CPageAVStats* page = MakeAvPage();
  // Two different points, so a menu that opens at a fixed place cannot pass.
  for (const QPoint at : {QPoint(200, 150), QPoint(320, 260)}) {
    std::optional<QPoint> opened;
    // Queued before the signal is emitted, because the open menu holds up the emit while it runs
    // its own event loop. The timer fires inside that loop, notes the position and closes the
    // menu, which lets the emit return. If no menu is open, the position stays empty and the check
    // below fails.
    QTimer::singleShot(0, page, [&opened] {
      QWidget* menu = QApplication::activePopupWidget();
      if (menu == nullptr) return;
      // A popup is a top-level window, so pos() is in screen coordinates; the signal's point is
      // therefore taken as a screen position, not one relative to the list.
      opened = menu->pos();
      menu->close();
    });
    emit page->Tree()->contextMenuAt(at);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, at);
  }
}

}  // namespace
}  // namespace vr::console
