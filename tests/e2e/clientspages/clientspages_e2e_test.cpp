// The Clients and Groups pages end to end on 127.132.x: vrserver, the server
// machine's file serving, three vragents and the console's machine with its own
// agent. The console runs in this process, offscreen: its endpoint on the
// console machine, its dispatcher, logged in with the empty password, and the
// Clients tab view with the two pages. The scenario lists the three agents
// "Online", makes group "Lab" from the add-to-group dialog's "New Group" with
// one client, sees "Lab (1)" on the Groups page and in the server's files
// (vrdat dump), deletes a client, and saves screenshots of both pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/proto/messages.h"
#include "console/clients/CPageClients.h"
#include "console/clients/CPageGroups.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/shell/pages/client_rows.h"
#include "console/app/clients_tab.h"
#include "console/shell/ui/testing/recording_frame.h"
#include "console/shell/widgets/AddClientsToGroupDlg.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "tests/e2e/harness/console_scenario.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using console::CPageClients;
using console::CPageGroups;
using console::TreeListModel;

// 127.132.201-204.x, varied with the process id so runs from two build trees do
// not meet (the unit tests of this block use other third parts only by chance).
const LoopbackBlock kNet{132, static_cast<uint8_t>(201 + ::getpid() % 4)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgents[] = {kNet.host(3), kNet.host(4), kNet.host(5)};

// The frame double with a status bar a person would see in the screenshots.
class ShownFrame : public console::testing::RecordingFrame {
 public:
  explicit ShownFrame(QStatusBar* bar) : bar_(bar) {}
  void SetStatusText(const QString& text) override {
    RecordingFrame::SetStatusText(text);
    bar_->showMessage(text);
  }

 private:
  QStatusBar* bar_;
};

class ClientsPagesE2E : public ConsolePagesScenario {
 protected:
  ClientsPagesE2E() : ConsolePagesScenario("vr_e2e_clientspages", kServer, kConsole) {}

  std::unique_ptr<Process> start(const std::string& name, const std::vector<std::string>& args, uint32_t addr,
                                 Env extra = {}) {
    return start_on_machine(tmp_, name, args, addr, extra);
  }
  std::string dump(const std::string& file) {
    return run_tool(bin_path("vrdat"), {"dump", server_home_ + "/" + file}).output;
  }
  // The console's rows: name -> the texts of the given column.
  std::map<std::string, std::string> column(TreeListModel* m, int col) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < m->TopLevelCount(); ++i) {
      out[m->CellText(m->TopLevel(i), 0).toStdString()] = m->CellText(m->TopLevel(i), col).toStdString();
    }
    return out;
  }
  bool idle(CPageClients* p) { return QTest::qWaitFor([p] { return !p->Busy(); }, 30000); }

};

TEST_F(ClientsPagesE2E, ClientsAreListedGroupedAndDeleted) {
  const ServerMachine machine = start_server_machine(tmp_, server_home_, kServer, kConsole);
  ASSERT_TRUE(machine.ok()) << (machine.server ? machine.server->output() : "");

  // The console's machine: its agent, then the console logged in.
  ASSERT_TRUE(console_.StartAgent("DESK-"));
  ASSERT_TRUE(LogIn());
  console::ConsoleContext& ctx = console_.ctx();

  // The local products of two machines: one with signatures, one without.
  const std::pair<uint32_t, const char*> products[] = {{kAgents[0], "424242"}, {kAgents[1], "0"}};
  for (const auto& [addr, signatures] : products) {
    const std::string root = tmp_.sub("root-" + addr_text(addr));
    fs::create_directories(root);
    const ToolResult planted =
        run_tool(bin_path("vrproduct-sim"), {"plant", "--root", root, "--state", "mixed", "--product",
                                             "Vestrel Desktop", "--signatures", signatures, "--engines", "7.1.0.42"});
    ASSERT_EQ(planted.exit_code, 0) << planted.output;
  }
  std::vector<std::unique_ptr<Process>> agents;
  for (uint32_t a : kAgents) {
    agents.push_back(start_agent_machine(tmp_, a, kServer, "LAB-"));
    ASSERT_TRUE(agents.back()) << addr_text(a);
  }

  // The pages in a window with a status bar.
  window_ = std::make_unique<QMainWindow>();
  console::testing::MessageRecorder boxes;
  boxes.answer = QMessageBox::Yes;
  console::ClientsPagesEnv env{ctx, ui_, nullptr, boxes.fn(), {}, {}, {}};
  ShownFrame frame(window_->statusBar());
  auto* view = console::MakeClientsTab(env, &frame, window_.get());
  window_->setCentralWidget(view);
  ASSERT_TRUE(view->Create());
  window_->resize(1100, 520);
  window_->show();
  auto* clients = qobject_cast<CPageClients*>(view->PageClients());
  auto* groups = qobject_cast<CPageGroups*>(view->PageGroups());
  ASSERT_TRUE(clients && groups);
  TreeListModel* rows = clients->Tree()->Model();

  // The three agents appear "Online" once they have registered and reported.
  std::map<std::string, std::string> status;
  const bool online = wait_until(
      [&] {
        clients->OnRefresh();
        if (!idle(clients)) return false;
        status = column(rows, console::kClientStatus);
        for (uint32_t a : kAgents) {
          if (status["LAB-" + addr_text(a)] != "Online") return false;
        }
        // The antivirus statistics of the two products have arrived too.
        return column(rows, console::kClientEngines)["LAB-" + addr_text(kAgents[1])] != "N/A";
      },
      Ms(40000));
  ASSERT_TRUE(online) << dump("machines.dat");
  EXPECT_EQ(column(rows, console::kClientParentServer)["LAB-" + addr_text(kAgents[0])], addr_text(kServer));
  EXPECT_EQ(column(rows, console::kClientIp)["LAB-" + addr_text(kAgents[1])], addr_text(kAgents[1]));
  EXPECT_EQ(column(rows, console::kClientGroup)["LAB-" + addr_text(kAgents[2])], "No group");
  const auto engines = column(rows, console::kClientEngines);
  EXPECT_EQ(engines.at("LAB-" + addr_text(kAgents[0])), "7.1.0.42 (424242 signatures)");
  EXPECT_EQ(engines.at("LAB-" + addr_text(kAgents[1])), "7.1.0.42 (N/A signatures)");
  EXPECT_EQ(engines.at("LAB-" + addr_text(kAgents[2])), "N/A");

  // "Lab" from the add-to-group dialog's New Group, with the first agent in it.
  env.pick_group = [](QWidget*, const std::vector<proto::GroupRecord>&, uint32_t*) {
    return console::AddClientsToGroupDlg::kNewGroup;
  };
  env.edit_group = [](QWidget*, bool, QString* name, QString* description) {
    *name = "Lab";
    *description = "the test bench";
    return true;
  };
  const std::string first = "LAB-" + addr_text(kAgents[0]);
  rows->CheckWhere([&](quint64 at) { return clients->RecordOf(rows->FindTopLevel(at))->name == first; });
  clients->OnAddToGroup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !clients->Busy() && !groups->Busy(); }, 30000));
  ASSERT_TRUE(idle(clients));
  EXPECT_EQ(column(rows, console::kClientGroup)[first], "Lab");
  EXPECT_NE(dump("groups.dat").find("\tLab\tthe test bench"), std::string::npos) << dump("groups.dat");
  const std::string machines = dump("machines.dat");
  const auto line_of = [](const std::string& text, const std::string& name) {
    const auto at = text.find("\t" + name + "\t");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  EXPECT_NE(line_of(machines, first).find("\t1\tonline"), std::string::npos) << machines;  // group id 1
  rows->SetAllChecked(false);
  clients->ShowClientCounts();
  for (int col : {0, 7}) emit clients->Tree()->header()->sectionHandleDoubleClicked(col);  // fit the columns
  save("clients_page.png");

  ASSERT_TRUE(view->SetActivePage(1));
  TreeListModel* tree = groups->Tree()->Model();
  ASSERT_EQ(tree->TopLevelCount(), 1);
  EXPECT_EQ(tree->CellText(tree->TopLevel(0), 0).toStdString(), "Lab (1)");
  ASSERT_EQ(tree->rowCount(tree->TopLevel(0)), 1);
  EXPECT_EQ(tree->CellText(tree->index(0, 0, tree->TopLevel(0)), 0).toStdString(), first);
  groups->Tree()->expandAll();
  groups->Tree()->setCurrentIndex(tree->index(0, 0, tree->TopLevel(0)));
  save("groups_page.png");

  // A deleted client leaves the page and is marked deleted on the server.
  ASSERT_TRUE(view->SetActivePage(0));
  ASSERT_TRUE(idle(clients));  // the refill of leaving the page has ended
  const std::string gone = "LAB-" + addr_text(kAgents[2]);
  rows->CheckWhere([&](quint64 at) { return clients->RecordOf(rows->FindTopLevel(at))->name == gone; });
  clients->OnDeleteClients();
  ASSERT_TRUE(idle(clients));
  EXPECT_EQ(column(rows, 0).count(gone), 0u);
  const std::string after = dump("machines.dat");
  const std::string gone_line = line_of(after, gone);
  ASSERT_FALSE(gone_line.empty()) << after;
  // Columns after the name: address, group, state, countdown, deleted.
  std::vector<std::string> cells;
  for (size_t from = 1, to; from <= gone_line.size(); from = to + 1) {
    to = gone_line.find('\t', from);
    if (to == std::string::npos) to = gone_line.size();
    cells.push_back(gone_line.substr(from, to - from));
  }
  ASSERT_GE(cells.size(), 6u) << gone_line;
  EXPECT_EQ(cells[5], "1") << gone_line;
  const std::string log = read_text(ctx.log_path());
  EXPECT_NE(log.find("Client " + gone + " (" + addr_text(kAgents[2]) + ") was DELETED."), std::string::npos) << log;
  EXPECT_NE(log.find("Added GROUP Lab (the test bench)."), std::string::npos) << log;
}

}  // namespace
}  // namespace vr::e2e
