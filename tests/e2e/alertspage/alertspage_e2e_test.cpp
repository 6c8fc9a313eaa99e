// The console's Alerts page end to end on 127.148.x: vrserver with the file
// serving of its folder, two vragents whose products raise alerts
// ("vrproduct-sim alert", levels 1 to 3 on the first machine, one of them
// about a task result, one alert on the second), and the console in this
// process offscreen with its frame and Alerts page as vrconsole wires them.
//
// The rows come bold with their texts; one kept current for 2 s turns normal
// and its server file records the read mark; its lines show below; the task
// alert shows the result's summary; Mark as Unread bolds a row again; Delete
// Selected removes the server's file; the second machine's filter lists only
// its alert; Delete All empties the server's "Alerts/" and the next refresh
// lists nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/alerts/CPageAlerts.h"
#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "tests/e2e/harness/clients_frame_scenario.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using console::CPageAlerts;

// 127.148.201-204.x, varied with the process id so runs from two build trees do
// not meet.
const LoopbackBlock kNet{148, static_cast<uint8_t>(201 + ::getpid() % 4)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kFirst = kNet.host(3);
const uint32_t kSecond = kNet.host(4);

class AlertsPageE2E : public ClientsFrameScenario {
 protected:
  AlertsPageE2E() : ClientsFrameScenario("vr_e2e_alertspage", kServer, kConsole) {}

  CPageAlerts* page() const { return shown_page<CPageAlerts>(0); }
  // Refreshes the page and waits for the list (a load under way first ends).
  bool refresh() {
    if (!wait_gui([&] { return !page()->Loading(); }, 30000)) return false;
    QSignalSpy loaded(page(), &CPageAlerts::loadFinished);
    if (!frame_->OnCommand(1910)) return false;
    return loaded.count() > 0 || loaded.wait(30000);
  }
  ToolResult raise(uint32_t machine, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"alert", "--root", machine_env(tmp_, machine)["VR_MACHINE_ROOT"]};
    all.insert(all.end(), args.begin(), args.end());
    return run_tool(bin_path("vrproduct-sim"), all, machine_env(tmp_, machine));
  }
  std::vector<std::string> alert_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(server_home_ + "/Alerts", ec)) {
      if (e.path().extension() == ".alert") out.push_back(e.path().string());
    }
    return out;
  }
  int row_of_subject(const std::string& subject) {
    console::AlertListModel* m = page()->List();
    for (int i = 0; i < m->RowCount(); ++i) {
      if (m->RowAt(i).record.subject == subject) return i;
    }
    return -1;
  }
  bool bold(int row) { return page()->List()->index(row, 0).data(console::ListPaneModel::kBoldRole).toBool(); }
  std::vector<std::string> detail_texts() {
    std::vector<std::string> out;
    console::ListPaneModel* rows = page()->Detail()->Rows();
    for (int r = 0; r < rows->RowCount(); ++r) out.push_back(rows->CellText(r, 0).toStdString());
    return out;
  }
  bool detail_has(const std::string& text) {
    const auto texts = detail_texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  void select_only(int row) {
    page()->ListView()->setCurrentIndex(page()->List()->index(row, 0));
    page()->ListView()->selectionModel()->select(page()->List()->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

};

TEST_F(AlertsPageE2E, AlertsAreListedReadMarkedShownAndDeleted) {
  const ServerMachine server = start_server_machine(tmp_, server_home_, kServer, kConsole);
  ASSERT_TRUE(server.ok()) << (server.server ? server.server->output() : "");
  ASSERT_TRUE(LogIn());
  console::ConsoleContext& ctx = console_.ctx();
  OpenAlertsFrame(answering(QMessageBox::Yes), QSize(1100, 700));
  frame_->ShowPane(console::Pane::kAlerts);
  ASSERT_NE(page(), nullptr);

  // Two machines; the first raises three alerts (one about a task result), the second one.
  auto first = start_agent_machine(tmp_, kFirst, kServer, "LAB-");
  auto second = start_agent_machine(tmp_, kSecond, kServer, "LAB-");
  ASSERT_TRUE(first && second);
  const uint32_t both[] = {kFirst, kSecond};
  const std::vector<uint32_t> ids = wait_for_agent_ids(tmp_, both, Ms(30000));
  ASSERT_EQ(ids.size(), 2u);
  const uint32_t second_id = ids[1];
  const std::string result = tmp_.sub("inventory.rsp");
  std::ofstream(result) << "[General]\r\nDescription = \"Inventory\"\r\n[Products]\r\nName = \"No Products "
                           "Installed.\"\r\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--level", "1", "--subject", "Update done", "--line", "engine 7.1", "--line", "signatures 42"},
           {"--level", "2", "--subject", "Inventory", "--line", "see the result", "--task", result},
           {"--level", "3", "--subject", "Virus found", "--line", "c:/eicar.com", "--line", "deleted"}}) {
    const ToolResult raised = raise(kFirst, args);
    ASSERT_EQ(raised.exit_code, 0) << raised.output;
  }
  const ToolResult other = raise(kSecond, {"--level", "2", "--subject", "Second machine", "--line", "x"});
  ASSERT_EQ(other.exit_code, 0) << other.output;
  ASSERT_TRUE(wait_until([&] { return alert_files().size() == 4; }, Ms(30000))) << server.server->output();

  // The list: four bold rows with their texts.
  ASSERT_TRUE(wait_gui([&] { return refresh() && page()->List()->RowCount() == 4; }, 30000))
      << frame_->StatusPane()->text().toStdString();
  for (int row = 0; row < 4; ++row) EXPECT_TRUE(bold(row)) << row;
  // Nothing selected: only Refresh among the page's buttons.
  EXPECT_TRUE(frame_->IsCommandEnabled(1910));
  for (int command : {1980, 1890, 1900}) EXPECT_FALSE(frame_->IsCommandEnabled(command)) << command;
  const int update = row_of_subject("Update done"), virus = row_of_subject("Virus found");
  ASSERT_GE(update, 0);
  ASSERT_GE(virus, 0);
  EXPECT_EQ(page()->List()->index(update, 0).data().toString().toStdString(), "Information");
  EXPECT_EQ(page()->List()->index(virus, 0).data().toString().toStdString(), "Critical");
  EXPECT_EQ(page()->List()->RowAt(virus).record.machine_name, "LAB-" + addr_text(kFirst));
  QApplication::processEvents();
  const std::string shot_dir = console::testing::screenshot_dir();
  EXPECT_TRUE(frame_->grab().save(QString::fromStdString(shot_dir + "/alerts_page_unread.png")));

  // The critical alert kept current: its lines after 1 s, read after 2 s.
  select_only(virus);
  ASSERT_TRUE(wait_gui([&] { return detail_has(" c:/eicar.com") && detail_has(" deleted"); }, 15000));
  ASSERT_TRUE(wait_gui([&] { return !bold(row_of_subject("Virus found")); }, 15000));
  const std::string virus_file = page()->List()->RowAt(row_of_subject("Virus found")).record.path;
  EXPECT_TRUE(wait_until([&] { return read_text(virus_file).find("ReadByUser") != std::string::npos; }, Ms(5000)));
  const std::string marked = read_text(virus_file);
  EXPECT_NE(marked.find("[Extra]"), std::string::npos) << marked;
  EXPECT_NE(marked.find("-1"), std::string::npos) << marked;

  // The task alert: the result's summary under its lines.
  select_only(row_of_subject("Inventory"));
  ASSERT_TRUE(wait_gui([&] { return detail_has("No Products Installed."); }, 20000)) << server.server->output();
  EXPECT_TRUE(detail_has(" see the result"));
  EXPECT_TRUE(detail_has(std::string(36, '-')));
  QApplication::processEvents();
  EXPECT_TRUE(frame_->grab().save(QString::fromStdString(shot_dir + "/alerts_page_task.png")));

  // Mark as Unread bolds the read one again.
  select_only(row_of_subject("Virus found"));
  {
    QSignalSpy done(page(), &CPageAlerts::ordersFinished);
    ASSERT_TRUE(frame_->OnCommand(1900));
    ASSERT_TRUE(done.wait(15000));
  }
  EXPECT_TRUE(bold(row_of_subject("Virus found")));

  // Delete Selected removes the server's file.
  const int update_row = row_of_subject("Update done");
  const std::string update_file = page()->List()->RowAt(update_row).record.path;
  select_only(update_row);
  {
    QSignalSpy done(page(), &CPageAlerts::ordersFinished);
    ASSERT_TRUE(frame_->OnCommand(1980));
    ASSERT_TRUE(done.wait(15000));
  }
  EXPECT_FALSE(fs::exists(update_file));
  EXPECT_EQ(page()->List()->RowCount(), 3);

  // The second machine's alerts only (the Clients page's filter, then 413's jump).
  ctx.alert_client_filter = {second_id};
  ASSERT_TRUE(refresh());
  ASSERT_EQ(page()->List()->RowCount(), 1);
  EXPECT_EQ(page()->List()->RowAt(0).record.subject, "Second machine");

  // Delete All without a filter: the server's alerts are gone and the next refresh lists nothing.
  {
    QSignalSpy loaded(page(), &CPageAlerts::loadFinished);
    ASSERT_TRUE(frame_->OnCommand(33006));
    ASSERT_TRUE(loaded.wait(30000));
  }
  EXPECT_EQ(page()->List()->RowCount(), 3);
  {
    QSignalSpy loaded(page(), &CPageAlerts::loadFinished);
    ASSERT_TRUE(page()->OnCommand(336));
    ASSERT_TRUE(loaded.wait(30000));
  }
  ASSERT_TRUE(wait_until([&] { return alert_files().empty(); }, Ms(20000))) << server.server->output();
  ASSERT_TRUE(refresh());
  EXPECT_EQ(page()->List()->RowCount(), 0);
}

}  // namespace
}  // namespace vr::e2e
