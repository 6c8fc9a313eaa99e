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
#include "console/shell/core/server_requests.h"
#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/tasks/CPageActiveTasks.h"
#include "console/tasks/tasks_tab.h"
#include "tests/e2e/harness/console_scenario.h"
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

class ActiveTasksPageE2E : public ConsoleFrameScenario {
 protected:
  // The console's folder lies in what its machine's agent serves: the server
  // fetches the console's files (the task file, the deletion list) from there.
  ActiveTasksPageE2E()
      : ConsoleFrameScenario("vr_e2e_activetasks", kServer, kConsole, ConsoleMachine::Folder::kInAgentHome) {}

  CPageActiveTasks* page() const { return shown_page<CPageActiveTasks>(1); }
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

  Machines machines_{tmp_};
  std::unique_ptr<console::TasksPagesEnv> env_;
};

TEST_F(ActiveTasksPageE2E, ATaskRunsOnFourMachinesAndThePageFollowsIt) {
  fs::create_directories(server_home_ + "/Task Templates");
  const std::string script = server_home_ + "/Task Templates/pagetask.sh";
  ASSERT_TRUE(write_file_atomic(script, "#!/bin/sh\necho \"page task on $VR_MACHINE_ADDR\" > pagetask.out\nexit 0\n"));
  const uint32_t fetchers[] = {kConsole, kAgents[0], kAgents[1], kAgents[2], kSilent};
  const ServerMachine server = start_server_machine(tmp_, server_home_, kServer, fetchers);
  ASSERT_TRUE(server.ok());
  // The console's machine: its agent serves the console's task file to the server.
  ASSERT_TRUE(console_.StartAgent("AT-"));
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
  const std::vector<uint32_t> ids = wait_for_agent_ids(tmp_, kAgents, Ms(30000));
  ASSERT_EQ(ids.size(), 3u);

  ASSERT_TRUE(LogIn());
  console::ConsoleContext& ctx = console_.ctx();

  env_ = std::make_unique<console::TasksPagesEnv>(console::TasksPagesEnv{
      ctx, bridge_, bridge_.WaitDialog(), answering(QMessageBox::Yes), &bridge_.TasksPage()});
  OpenFrame(
      [this](console::FrameHooks& hooks) {
        hooks.tasks_tab = [this](console::CFrameServices* services, QWidget* parent) {
          return console::MakeTasksTab(*env_, services, parent);
        };
        hooks.refresh_active_tasks = [this] { console::RefreshActiveTasks(frame_->Views().tasks); };
      },
      QSize(1280, 760));
  frame_->ShowPane(console::Pane::kActiveTasks);
  ASSERT_NE(page(), nullptr);
  // The client list, as the console reads it after its login: the rows name their clients.
  ASSERT_EQ(console::ServerRequests(ctx, bridge_).RequestMachinesList(), 1);
  ASSERT_TRUE(wait_gui([&] { return !page()->Loading(); }, 30000));
  EXPECT_EQ(page()->List()->RowCount(), 0);

  // The console's task file: the script on the three agents and the silent machine.
  const std::string& console_dir = console_.folder();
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
