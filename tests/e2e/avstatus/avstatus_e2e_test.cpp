// The Antivirus Status and Activity Log pages end to end on 127.134.x:
// vrserver, the server machine's file serving, three vragents and the
// console's machine with its own agent. The console runs in this process,
// offscreen, logged in with the empty password. One agent's machine has the
// product on, one (a machine of type 1 with its status program) a mixed
// product, the third none. The scenario reads the states, engines and counts
// as planted, re-plants the first and sees its next report after Refresh,
// sees the third in grey with "N/A" and "never", shows the type-1 machine's
// report below the list, and reads the run's lines on the Activity Log page
// until Clear.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QMainWindow>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/avstatus/CPageAVStats.h"
#include "console/clients/CPageActivityLog.h"
#include "console/clients/CPageClients.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/avstatus/av_status.h"
#include "console/app/clients_tab.h"
#include "console/app/logs_tab.h"
#include "console/shell/ui/testing/recording_frame.h"
#include "console/shell/widgets/CDHtmlDialogEx.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "tests/e2e/harness/console_scenario.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using console::CPageActivityLog;
using console::CPageAVStats;
using console::TreeListModel;

// 127.134.201-204.x, varied with the process id so runs from two build trees do not meet.
const LoopbackBlock kNet{134, static_cast<uint8_t>(201 + ::getpid() % 4)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kOn = kNet.host(3);     // the product on
const uint32_t kMixed = kNet.host(4);  // a machine of type 1, the product mixed
const uint32_t kNone = kNet.host(5);   // no product

std::string name_of(uint32_t addr) { return "AV-" + addr_text(addr); }

class AvStatusLogE2E : public ConsolePagesScenario {
 protected:
  AvStatusLogE2E() : ConsolePagesScenario("vr_e2e_avstatus", kServer, kConsole) {}

  ToolResult plant(uint32_t addr, const std::vector<std::string>& more) {
    const std::string root = machine_env(tmp_, addr)["VR_MACHINE_ROOT"];
    fs::create_directories(root);
    std::vector<std::string> args = {"plant", "--root", root};
    args.insert(args.end(), more.begin(), more.end());
    return run_tool(bin_path("vrproduct-sim"), args);
  }
  // A row's texts by the client's name.
  std::map<std::string, std::vector<std::string>> rows(TreeListModel* m) {
    std::map<std::string, std::vector<std::string>> out;
    for (int i = 0; i < m->TopLevelCount(); ++i) {
      std::vector<std::string> cells;
      for (int c = 0; c < console::kAvColumnCount; ++c) cells.push_back(m->CellText(m->TopLevel(i), c).toStdString());
      out[cells[0]] = cells;
    }
    return out;
  }
  bool idle(CPageAVStats* p) { return QTest::qWaitFor([p] { return !p->Busy(); }, 30000); }

};

TEST_F(AvStatusLogE2E, StatesAsPlantedARePlantAfterRefreshTheServersReportAndTheLog) {
  const ServerMachine machine = start_server_machine(tmp_, server_home_, kServer, kConsole);
  ASSERT_TRUE(machine.ok()) << (machine.server ? machine.server->output() : "");
  ASSERT_TRUE(console_.StartAgent("DESK-"));
  ASSERT_TRUE(LogIn());
  console::ConsoleContext& ctx = console_.ctx();

  const std::time_t updated = std::time(nullptr) - 3600;
  ToolResult r = plant(kOn, {"--state", "on", "--product", "Vestrel Desktop", "--signatures", "424242",
                             "--engines", "7.1.0.42", "--last-update", std::to_string(updated)});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  fs::create_directories(agent_home_of(tmp_, kMixed));
  r = plant(kMixed, {"--state", "mixed", "--product", "Vestrel Server", "--engines", "8.0",
                     "--agent-home", agent_home_of(tmp_, kMixed)});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::vector<std::unique_ptr<Process>> agents;
  agents.push_back(start_agent_machine(tmp_, kOn, kServer, "AV-"));
  agents.push_back(start_agent_machine(tmp_, kMixed, kServer, "AV-", "Type\t= 1\n"));
  agents.push_back(start_agent_machine(tmp_, kNone, kServer, "AV-"));
  for (const auto& a : agents) ASSERT_TRUE(a);

  // The pages in a window with a status bar.
  window_ = std::make_unique<QMainWindow>();
  console::testing::MessageRecorder boxes;
  console::ClientsPagesEnv env{ctx, ui_, nullptr, boxes.fn(), {}, {}, {}, {}};
  console::testing::RecordingFrame frame;
  auto* view = console::MakeClientsTab(env, &frame, window_.get());
  window_->setCentralWidget(view);
  ASSERT_TRUE(view->Create());
  window_->resize(1100, 560);
  window_->show();
  auto* page = qobject_cast<CPageAVStats*>(view->PageAVStats());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(view->SetActivePage(2));
  TreeListModel* model = page->Tree()->Model();

  // Refresh until the three agents have registered and reported.
  std::map<std::string, std::vector<std::string>> shown;
  const bool reported = wait_until(
      [&] {
        page->OnRefresh();
        if (!idle(page)) return false;
        shown = rows(model);
        // The console's machine is a client as well.
        return shown.size() == 4 && shown[name_of(kOn)][console::kAvProduct] == "Vestrel Desktop" &&
               page->Counts().antispam == 2 &&  // the type-1 machine's entry as well
               shown[name_of(kNone)][console::kAvLastUpdate] == "never";
      },
      Ms(40000));
  ASSERT_TRUE(reported) << [&] {
    std::string text;
    for (const auto& [name, cells] : shown) {
      text += name;
      for (const auto& c : cells) text += " | " + c;
      text += "\n";
    }
    return text;
  }() << read_text(server_home_ + "/vrserver.log");
  const auto& on = shown[name_of(kOn)];
  EXPECT_EQ(on[console::kAvIp], addr_text(kOn));
  EXPECT_EQ(on[console::kAvShield], "ON");
  EXPECT_EQ(on[console::kAvFirewall], "ON");
  EXPECT_EQ(on[console::kAvAntispam], "ON");
  EXPECT_EQ(on[console::kAvUpdate], "ON");
  EXPECT_EQ(on[console::kAvEngines], "7.1.0.42 (424242 signatures)");
  char when[32];
  std::tm tm{};
  (void)localtime_r(&updated, &tm);
  std::strftime(when, sizeof when, "%d/%m/%Y %H:%M:%S", &tm);
  EXPECT_EQ(on[console::kAvLastUpdate], when);
  // The type-1 machine: " - " from the product on.
  for (int c = console::kAvProduct; c < console::kAvColumnCount; ++c) {
    EXPECT_EQ(shown[name_of(kMixed)][static_cast<size_t>(c)], " - ") << c;
  }
  // No product: no state, never updated, grey.
  const auto& none = shown[name_of(kNone)];
  EXPECT_EQ(none[console::kAvShield], "N/A");
  EXPECT_EQ(none[console::kAvUpdate], "N/A");
  for (int i = 0; i < model->TopLevelCount(); ++i) {
    const QModelIndex row = model->TopLevel(i);
    const std::string name = model->CellText(row, 0).toStdString();
    const QColor colour = model->data(row, Qt::ForegroundRole).value<QColor>();
    if (name == name_of(kOn)) {
      EXPECT_EQ(colour, QColor(0, 0, 0)) << name;
    } else if (name == name_of(kNone)) {
      EXPECT_EQ(colour, QColor(0x90, 0x90, 0x90)) << name;
    }
  }
  // The counts: the type-1 machine's mixed product counts its Shield and Antispam.
  EXPECT_EQ(page->Counts(), (console::AvStatusCounts{4, 2, 1, 2, 1}));
  EXPECT_EQ(page->StatusText().toStdString(),
            "4 clients | Shield : 2 | Firewal : 1 | Antispam : 2 | Pulse Update : 1");
  page->ShowStatusCounts();
  save("avstatus_page.png");

  // The type-1 machine's own report below the list.
  QSignalSpy detail(page, &CPageAVStats::detailShown);
  for (int i = 0; i < model->TopLevelCount(); ++i) {
    if (model->CellText(model->TopLevel(i), 0).toStdString() == name_of(kMixed)) {
      page->Tree()->setCurrentIndex(model->TopLevel(i));
    }
  }
  ASSERT_TRUE(page->DetailShown());
  ASSERT_TRUE(detail.wait(30000));
  const std::string report = page->DetailView()->Browser()->toPlainText().toStdString();
  EXPECT_EQ(report.find("Failed to load data."), std::string::npos) << report;
  EXPECT_FALSE(report.empty());
  save("avstatus_report.png");

  // A re-plant of the first machine and its next report, after Refresh. The
  // agent reads its product again at its start (and every 24th report).
  r = plant(kOn, {"--state", "off", "--product", "Vestrel Desktop", "--engines", "7.2"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(agents[0]->stop(Ms(15000)), 0);
  agents[0] = start_on_machine(tmp_, "vragent", {"debug"}, kOn,
                               {{"VR_HOME", agent_home_of(tmp_, kOn)}, {"VR_SYSTEMCTL", ""}});
  ASSERT_TRUE(agents[0]);
  const bool replanted = wait_until(
      [&] {
        page->OnRefresh();
        if (!idle(page)) return false;
        shown = rows(model);
        return shown[name_of(kOn)][console::kAvShield] == "OFF";
      },
      Ms(30000));
  ASSERT_TRUE(replanted);
  EXPECT_EQ(shown[name_of(kOn)][console::kAvEngines], "7.2 (N/A)");
  EXPECT_EQ(page->Counts().shield, 1);

  // The Clients page deletes the machine without a product: its line in the log.
  ASSERT_TRUE(view->SetActivePage(0));
  auto* clients = qobject_cast<console::CPageClients*>(view->PageClients());
  ASSERT_NE(clients, nullptr);
  ASSERT_EQ(clients->LoadClientsTree(false), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !clients->Busy(); }, 30000));
  TreeListModel* client_rows = clients->Tree()->Model();
  client_rows->CheckWhere(
      [&](quint64 at) { return clients->RecordOf(client_rows->FindTopLevel(at))->name == name_of(kNone); });
  boxes.answer = QMessageBox::Yes;
  clients->OnDeleteClients();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !clients->Busy(); }, 30000));

  // The run's lines on the Activity Log page, then Clear.
  console::ClientsPagesEnv log_env{ctx, ui_, nullptr, boxes.fn(), {}, {}, {}, {}};
  std::unique_ptr<console::CTabLogs> logs(console::MakeLogsTab(log_env, &frame));
  ASSERT_TRUE(logs->Create());
  logs->show();
  auto* log_page = qobject_cast<CPageActivityLog*>(logs->PageActivityLog());
  ASSERT_NE(log_page, nullptr);
  QSignalSpy loaded(log_page, &CPageActivityLog::loaded);
  ctx.load_on_activation = true;
  ASSERT_TRUE(logs->SetActivePage(1));
  ASSERT_TRUE(loaded.wait(10000));
  const QString deleted = QString::fromStdString("Client " + name_of(kNone) + " (" + addr_text(kNone) +
                                                 ") was DELETED.");
  bool found = false;
  for (int i = 0; i < log_page->RowCount(); ++i) found = found || log_page->List()->topLevelItem(i)->text(0).contains(deleted);
  EXPECT_TRUE(found) << read_text(ctx.log_path());
  log_page->ClearLog();
  log_page->LoadActivityLog();
  ASSERT_TRUE(loaded.wait(10000));
  ASSERT_EQ(log_page->RowCount(), 1);
  EXPECT_EQ(log_page->List()->topLevelItem(0)->text(0).toStdString(), "log file is empty...");
  ctx.load_on_activation = false;
  logs.reset();
}

}  // namespace
}  // namespace vr::e2e
