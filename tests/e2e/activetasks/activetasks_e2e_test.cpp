// The console's Active Tasks page end to end on 127.174.x: vrserver with the
// file serving of its folder, three vragents, a fake agent that takes its task
// and never answers ("fakeagent --silent"), the console's machine with its
// agent (it serves the console's task file), and the console in this process
// offscreen with its frame and Tasks tab as vrconsole wires them.
//
// The console orders a script run now on the four machines (9010); the server's
// launch notice (8960) starts the page's refresh timer and the four rows come
// without a refresh by hand; the three agents' rows turn "Finished" as their
// results come back (8179); a finished row shows its result below the list;
// the silent machine's row stays "Trying to start..." until Delete Selected
// removes it from the server's table (vrdat dump activetasks.sav).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/base/file_util.h"
#include "common/proto/payloads.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/console_ui_bridge.h"
#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/tasks/CPageActiveTasks.h"
#include "console/tasks/tasks_tab.h"
#include "tests/e2e/harness/console_machine.h"
#include "tests/e2e/harness/machines.h"
#include "tools/fakeagent/console_requests.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using console::CPageActiveTasks;

// 127.174.201-204.x, varied with the process id so runs from two build trees do
// not meet.
const LoopbackBlock kNet{174, static_cast<uint8_t>(201 + ::getpid() % 4)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgents[] = {kNet.host(3), kNet.host(4), kNet.host(5)};
const uint32_t kSilent = kNet.host(10);
constexpr uint32_t kSilentId = 0xA0B0C0;

class ActiveTasksPageE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }
  void TearDown() override {
    bridge_.SetFrame(nullptr);
    frame_.reset();
    EXPECT_TRUE(console_.Stop());
  }

  CPageActiveTasks* page() const {
    auto* view = frame_ ? frame_->RightView() : nullptr;
    return view ? qobject_cast<CPageActiveTasks*>(view->GetPage(1)) : nullptr;
  }
  bool wait_gui(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }
  int row_of(uint32_t machine) const {
    const auto& rows = page()->List()->Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].machine_id == machine) return static_cast<int>(i);
    }
    return -1;
  }
  std::string status_of(uint32_t machine) const {
    const int row = row_of(machine);
    return row < 0 ? std::string() : console::ActiveTaskCellText(page()->List()->Row(row), console::kTaskColStatus);
  }
  void select_only(int row) {
    page()->ListView()->selectionModel()->select(page()->List()->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  std::vector<std::string> detail_column(int column) {
    std::vector<std::string> out;
    console::ListPaneModel* rows = page()->Detail()->Rows();
    for (int r = 0; r < rows->RowCount(); ++r) out.push_back(rows->CellText(r, column).toStdString());
    return out;
  }

  TempDir tmp_{"vr_e2e_activetasks"};
  Machines machines_{tmp_};
  std::string server_home_ = tmp_.sub("server");
  console::CConsoleUiBridge bridge_;
  InProcessConsole console_;
  std::unique_ptr<console::TasksPagesEnv> env_;
  std::unique_ptr<console::CMainFrame> frame_;
};

TEST_F(ActiveTasksPageE2E, ATaskRunsOnFourMachinesAndThePageFollowsIt) {
  fs::create_directories(server_home_ + "/Task Templates");
  const std::string script = server_home_ + "/Task Templates/pagetask.sh";
  ASSERT_TRUE(write_file_atomic(script, "#!/bin/sh\necho \"page task on $VR_MACHINE_ADDR\" > pagetask.out\nexit 0\n"));
  auto server = machines_.start_server(kServer, server_home_);
  ASSERT_TRUE(server);
  const std::vector<uint32_t> fetchers = {kConsole, kAgents[0], kAgents[1], kAgents[2], kSilent};
  auto server_files = machines_.serve_files(kServer, server_home_, fetchers);
  ASSERT_TRUE(server_files);
  // The console's machine: its agent serves the console's task file to the server.
  auto console_agent = start_agent_machine(tmp_, kConsole, kServer, "AT-");
  ASSERT_TRUE(console_agent);
  std::vector<std::unique_ptr<Process>> agents;
  for (uint32_t a : kAgents) {
    agents.push_back(start_agent_machine(tmp_, a, kServer, "AT-"));
    ASSERT_TRUE(agents.back()) << addr_text(a);
  }
  auto silent = machines_.start("fakeagent",
                                {"--server", addr_text(kServer), "--base", addr_text(kSilent), "--count", "1",
                                 "--root", tmp_.sub("fake"), "--first-id", "A0B0C0", "--silent"},
                                kSilent);
  ASSERT_TRUE(silent);
  ASSERT_TRUE(wait_for_text(silent->output_path(), "ready 1", Ms(15000))) << silent->output();
  std::vector<uint32_t> ids;
  ASSERT_TRUE(wait_until(
      [&] {
        ids.clear();
        for (uint32_t a : kAgents) {
          if (const uint32_t id = agent_stored_id(agent_home_of(tmp_, a))) ids.push_back(id);
        }
        return ids.size() == 3;
      },
      Ms(30000)));

  // The console's folder lies in what its machine's agent serves: the server
  // fetches the console's files (the task file, the deletion list) from there.
  ASSERT_TRUE(console_.Start(agent_home_of(tmp_, kConsole) + "/console", kConsole, kServer, bridge_));
  console::ConsoleContext& ctx = console_.ctx();

  env_ = std::make_unique<console::TasksPagesEnv>(console::TasksPagesEnv{
      ctx, bridge_, bridge_.WaitDialog(),
      [](QWidget*, const QString&, const QString&, console::MessageIcon, QMessageBox::StandardButtons) {
        return static_cast<int>(QMessageBox::Yes);
      },
      &bridge_.TasksPage()});
  frame_ = std::make_unique<console::CMainFrame>(&ctx, tmp_.sub("root-" + addr_text(kConsole)));
  frame_->SetBoxHook([](const QString&, const QString&, QMessageBox::StandardButtons) {
    return std::optional<int>(QMessageBox::Ok);
  });
  bridge_.SetFrame(frame_.get());
  frame_->Hooks().tasks_tab = [this](console::CFrameServices* services, QWidget* parent) {
    return console::MakeTasksTab(*env_, services, parent);
  };
  frame_->Hooks().refresh_active_tasks = [this] { console::RefreshActiveTasks(frame_->Views().tasks); };
  frame_->setWindowState(Qt::WindowNoState);
  frame_->resize(1280, 760);
  frame_->show();
  frame_->ShowPane(1, 1);
  ASSERT_NE(page(), nullptr);
  // The client list, as the console reads it after its login: the rows name their clients.
  ASSERT_EQ(console::ServerRequests(ctx, bridge_).RequestMachinesList(), 1);
  ASSERT_TRUE(wait_gui([&] { return !page()->Loading(); }, 30000));
  EXPECT_EQ(page()->List()->RowCount(), 0);

  // The console's task file: the script on the three agents and the silent machine.
  const std::string console_dir = agent_home_of(tmp_, kConsole) + "/console";
  fs::create_directories(console_dir);
  const std::string task_file = console_dir + "/pagetask.tsk";
  std::string destination;
  int n = 0;
  for (uint32_t id : {ids[0], ids[1], ids[2], kSilentId}) {
    char line[32];
    std::snprintf(line, sizeof line, "%04d\t= %s\n", n++, hex_id(id).c_str());
    destination += line;
  }
  ASSERT_TRUE(write_file_atomic(
      task_file, "[Task]\nName\t= \"page task\"\nType\t= run\nqCommID\t= 8100\nTimeout\t= 60\n"
                 "Template\t= \"Run a script\"\n[Data]\nRun\t= pagetask.sh\nExecType\t= 0\n"
                 "[LocalData]\nqCommID\t= 8100\n[Dependencies]\n0000\t= " + script + "\n"
                 "[Destination]\n" + destination));
  // 9010 from the console: a run-once event flagged to run now.
  const auto create = proto::encode_sched_create(fakeagent::run_now_request(task_file, "page task", std::time(nullptr)));
  ASSERT_EQ(QcommSend(ctx.endpoint.load(), kServer, proto::kServerPort, proto::kMsgSchedCreate,
                      static_cast<uint32_t>(create.size()), create.data()),
            1);

  // The launch's 8960 starts the refresh timer: the four rows come by themselves.
  ASSERT_TRUE(wait_gui([&] { return page()->List()->RowCount() == 4; }, 60000))
      << frame_->StatusPane()->text().toStdString() << "\n" << read_text(server_home_ + "/vrserver.log");
  // The agents' results turn their rows "Finished".
  ASSERT_TRUE(wait_gui(
      [&] {
        return std::all_of(ids.begin(), ids.end(), [&](uint32_t id) { return status_of(id) == "Finished"; });
      },
      60000))
      << read_text(server_home_ + "/vrserver.log");
  EXPECT_EQ(status_of(kSilentId), "Trying to start...");
  EXPECT_EQ(page()->List()->Counts().finished, 3);
  EXPECT_EQ(bridge_.TasksPage().Counters().finished, 3);
  for (size_t i = 0; i < ids.size(); ++i) {
    const console::ActiveTaskRow& row = page()->List()->Row(row_of(ids[i]));
    EXPECT_NE(console::ActiveTaskCellText(row, console::kTaskColEnd), "unknown");
    EXPECT_EQ(row.client, "AT-" + addr_text(kAgents[i]));
  }

  // A finished row shows its result below the list.
  {
    QSignalSpy shown(page(), &CPageActiveTasks::detailShown);
    select_only(row_of(ids[1]));
    ASSERT_TRUE(shown.wait(30000));
    EXPECT_EQ(shown.at(0).at(0).toInt(), console::kResultShown);
  }
  const auto values = detail_column(1);
  EXPECT_NE(std::find(values.begin(), values.end(), addr_text(kAgents[1])), values.end());
  EXPECT_TRUE(std::any_of(values.begin(), values.end(),
                          [](const std::string& v) { return v.find("Successful") != std::string::npos; }));
  QApplication::processEvents();
  const std::string shot_dir = console::testing::screenshot_dir();
  EXPECT_TRUE(frame_->grab().save(QString::fromStdString(shot_dir + "/active_tasks_result.png")));

  // Delete Selected removes the silent machine's entry from the server's table.
  select_only(row_of(kSilentId));
  {
    QSignalSpy loaded(page(), &CPageActiveTasks::loadFinished);
    ASSERT_TRUE(frame_->OnCommand(155));
    ASSERT_TRUE(loaded.wait(30000));
  }
  EXPECT_EQ(row_of(kSilentId), -1);
  EXPECT_EQ(page()->List()->RowCount(), 3);
  const ToolResult dump = run_tool(bin_path("vrdat"), {"dump", server_home_ + "/activetasks.sav"});
  ASSERT_EQ(dump.exit_code, 0) << dump.output;
  EXPECT_EQ(dump.output.find("\t" + hex_id(kSilentId) + "\t"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("\t" + hex_id(ids[0]) + "\t"), std::string::npos) << dump.output;
}

}  // namespace
}  // namespace vr::e2e
