// The console window's Clients page following the machines end to end, on
// 127.129.x: vrserver, the server machine's file serving, two vragents (one
// with a simulated product) and the console's machine with its own agent. The
// console runs in this process offscreen as vrconsole builds it: its endpoint
// and dispatcher, the window bridge, the main frame with the Clients view. After
// one refresh the page is never refilled: an agent that stops shows "Offline"
// and one that starts again "Online" (108050 / 108040 through the dispatcher),
// a product alert changes the client's icon (8092, then 8091), and the
// client-list export written from the window carries the engines version.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <future>
#include <map>
#include <string>

#include "console/clients/CPageClients.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/shell/pages/client_rows.h"
#include "console/shell/core/client_list_export.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "tests/e2e/harness/clients_frame_scenario.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using console::CPageClients;

// 127.129.201-204.x, varied with the process id so runs from two build trees do
// not meet.
const LoopbackBlock kNet{129, static_cast<uint8_t>(201 + ::getpid() % 4)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kWithProduct = kNet.host(3);
const uint32_t kPlain = kNet.host(4);

class ClientsFeedE2E : public ClientsFrameScenario {
 protected:
  ClientsFeedE2E() : ClientsFrameScenario("vr_e2e_clientsfeed", kServer, kConsole) {}

  CPageClients* page() const { return shown_page<CPageClients>(0); }
  // The page's rows: computer name -> the text of `col`, or the image (-1).
  std::map<std::string, std::string> column(int col) const {
    std::map<std::string, std::string> out;
    console::TreeListModel* m = page()->Tree()->Model();
    for (int i = 0; i < m->TopLevelCount(); ++i) {
      const QModelIndex row = m->TopLevel(i);
      out[m->CellText(row, 0).toStdString()] =
          col < 0 ? std::to_string(m->Image(row)) : m->CellText(row, col).toStdString();
    }
    return out;
  }
  std::string cell(const std::string& name, int col) { return column(col)[name]; }

};

TEST_F(ClientsFeedE2E, TheClientsPageFollowsTheMachinesWithoutARefill) {
  const ServerMachine server = start_server_machine(tmp_, server_home_, kServer, kConsole);
  ASSERT_TRUE(server.ok()) << (server.server ? server.server->output() : "");
  // The console's machine and the console logged in, as vrconsole wires it.
  ASSERT_TRUE(console_.StartAgent("DESK-"));
  ASSERT_TRUE(LogIn());
  console::ConsoleContext& ctx = console_.ctx();
  OpenClientsFrame(console::DefaultMessageBox(), QSize(1024, 600));
  frame_->ActivateTabView(0);
  ASSERT_NE(page(), nullptr);

  // The agents: one with a product that has signatures.
  const std::string product_root = tmp_.sub("root-" + addr_text(kWithProduct));
  fs::create_directories(product_root);
  const ToolResult planted =
      run_tool(bin_path("vrproduct-sim"), {"plant", "--root", product_root, "--state", "mixed", "--product",
                                           "Vestrel Desktop", "--signatures", "424242", "--engines", "7.1.0.42"});
  ASSERT_EQ(planted.exit_code, 0) << planted.output;
  auto with_product = start_agent_machine(tmp_, kWithProduct, kServer, "LAB-");
  auto plain = start_agent_machine(tmp_, kPlain, kServer, "LAB-");
  ASSERT_TRUE(with_product && plain);
  const std::string pc1 = "LAB-" + addr_text(kWithProduct), pc2 = "LAB-" + addr_text(kPlain);

  // One refresh (as after the login) lists the three machines online with the engines.
  const bool listed = wait_until(
      [&] {
        page()->OnRefresh();
        if (!wait_gui([&] { return !page()->Busy(); }, 30000)) return false;
        auto status = column(console::kClientStatus);
        auto engines = column(console::kClientEngines);
        return status.size() == 3 && status[pc1] == "Online" && status[pc2] == "Online" &&
               engines[pc1] == "7.1.0.42 (424242 signatures)";
      },
      Ms(30000));
  ASSERT_TRUE(listed) << server.server->output();
  EXPECT_TRUE(wait_gui([&] { return !ctx.client_poll_running.load(); }, 30000));
  EXPECT_EQ(cell(pc2, -1), std::to_string(console::kClientImageOnline));

  // From here on nothing refills the page. The plain machine's agent stops.
  ASSERT_EQ(plain->stop(Ms(15000)), 0);
  ASSERT_TRUE(wait_gui([&] { return cell(pc2, console::kClientStatus) == "Offline"; }, 20000))
      << server.server->output();
  EXPECT_EQ(cell(pc2, -1), std::to_string(console::kClientImageOffline));
  EXPECT_EQ(frame_->StatusPane()->text().toStdString(), "3 clients (2 online, 1 offline).");
  // It starts again.
  plain = start_on_machine(tmp_, "vragent", {"debug"}, kPlain,
                           {{"VR_HOME", agent_home_of(tmp_, kPlain)}, {"VR_SYSTEMCTL", ""}});
  ASSERT_TRUE(plain);
  ASSERT_TRUE(wait_gui([&] { return cell(pc2, console::kClientStatus) == "Online"; }, 20000));
  EXPECT_EQ(cell(pc2, -1), std::to_string(console::kClientImageOnline));
  EXPECT_EQ(frame_->StatusPane()->text().toStdString(), "3 clients (3 online, 0 offline).");

  // A critical product alert on the first machine: its icon shows it.
  const ToolResult raised = run_tool(
      bin_path("vrproduct-sim"),
      {"alert", "--root", product_root, "--level", "critical", "--subject", "Virus found"},
      machine_env(tmp_, kWithProduct));
  ASSERT_EQ(raised.exit_code, 0) << raised.output;
  ASSERT_TRUE(wait_gui(
      [&] {
        const std::string image = cell(pc1, -1);
        return image == "3" || image == "4" || image == "5";
      },
      20000))
      << "image " << cell(pc1, -1) << "\n" << server.server->output();

  // The client list written from the window, as its Export command does (on a worker).
  const std::string exported = tmp_.sub("clients.txt");
  auto written =
      std::async(std::launch::async, [&] { return console::WriteClientListText(exported, ctx, bridge_); });
  ASSERT_TRUE(
      wait_gui([&] { return written.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
  EXPECT_EQ(written.get(), console::kClientListWritten);
  const std::string text = read_text(exported);
  EXPECT_NE(text.find("7.1.0.42 (424242 signatures)"), std::string::npos) << text;

  const std::string shot = console::testing::screenshot_dir() + "/clients_feed.png";
  EXPECT_TRUE(frame_->grab().save(QString::fromStdString(shot)));
}

}  // namespace
}  // namespace vr::e2e
