// The console's Task Templates page end to end on 127.222.x: vrserver with the
// file serving of its folder, two vragents registered with it, and the console
// in this process offscreen with its frame and Tasks tab as vrconsole wires
// them (the wizard's sheet replaced by a recording one).
//
// The page lists the server's templates by their groups; New Task fetches the
// chosen template from the server and opens the wizard on it; Duplicate makes
// "Scan_1.tsi" beside "Scan.tsi" and selects its row; Rename reaches the
// template's [Script] Name (vrini get); Delete removes the file from the
// server's "Task Templates".
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTreeView>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/testing/recording_new_task_wizard.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/tasks/CPageTaskTemplates.h"
#include "console/tasks/sheet_wizard.h"
#include "console/tasks/tasks_tab.h"
#include "tests/e2e/harness/console_machine.h"
#include "tests/e2e/harness/console_scenario.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using console::CPageTaskTemplates;

// 127.222.<1..100>.x, varied with the process id so runs from two build trees
// do not meet.
const LoopbackBlock kNet{222, static_cast<uint8_t>(1 + ::getpid() % 100)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgents[] = {kNet.host(3), kNet.host(4)};

class TemplatesPageE2E : public ConsoleFrameScenario {
 protected:
  TemplatesPageE2E() : ConsoleFrameScenario("vr_e2e_templatespage", kServer, kConsole) {}

  CPageTaskTemplates* page() const { return shown_page<CPageTaskTemplates>(0); }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& row : page()->List()->Rows()) out.push_back(row.name);
    return out;
  }
  int row_of(const std::string& name) const {
    const auto& rows = page()->List()->Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }
  void select_only(const std::string& name) {
    const int row = row_of(name);
    ASSERT_GE(row, 0) << name;
    page()->ListView()->selectionModel()->select(page()->List()->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Runs a page command; true once its orders came back and the list came again.
  bool order_and_reload(int command) {
    QSignalSpy orders(page(), &CPageTaskTemplates::ordersFinished);
    QSignalSpy loaded(page(), &CPageTaskTemplates::loadFinished);
    if (!page()->OnCommand(command)) return false;
    return orders.wait(30000) && (loaded.count() > 0 || loaded.wait(30000)) && loaded.last().at(0).toBool();
  }
  std::string script_name(const std::string& file) {
    const ToolResult r = run_tool(bin_path("vrini"), {"get", file, "Script", "Name"});
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return r.exit_code == 0 ? out : "(failed: " + r.output + ")";
  }

  std::unique_ptr<console::TasksPagesEnv> env_;
};

TEST_F(TemplatesPageE2E, TheServersTemplatesAreListedDuplicatedRenamedAndDeleted) {
  const std::string folder = server_home_ + "/Task Templates/";
  fs::create_directories(folder);
  ASSERT_TRUE(write_file_atomic(folder + "Scan.tsi", "[Task]\nName\t= scan\nType\t= run\n[Script]\nName\t= Full scan\n"
                                                     "[Display]\nGroup\t= Security\n"));
  ASSERT_TRUE(write_file_atomic(folder + "Audit.tsi", "[Task]\nName\t= audit\nType\t= run\n[Script]\nName\t= Audit\n"
                                                      "[Display]\nGroup\t= Security\\Weekly\n"));
  ASSERT_TRUE(write_file_atomic(folder + "Update.tsi", "[Task]\nName\t= update\nType\t= run\n[Script]\n"
                                                       "Name\t= Update now\n"));
  const uint32_t fetchers[] = {kConsole, kAgents[0], kAgents[1]};
  const ServerMachine server = start_server_machine(tmp_, server_home_, kServer, fetchers);
  ASSERT_TRUE(server.ok());
  std::vector<std::unique_ptr<Process>> agents;
  for (uint32_t a : kAgents) {
    agents.push_back(start_agent_machine(tmp_, a, kServer, "TP-"));
    ASSERT_TRUE(agents.back()) << addr_text(a);
  }
  ASSERT_EQ(wait_for_agent_ids(tmp_, kAgents, Ms(30000)).size(), 2u);

  ASSERT_TRUE(LogIn());
  console::ConsoleContext& ctx = console_.ctx();
  // New Task as vrconsole starts it: the template fetched on a worker, then
  // the wizard (here one that records what it was opened on).
  console::testing::RecordingNewTaskWizard wizard(&ctx.new_task_wizard_flag);
  env_ = std::make_unique<console::TasksPagesEnv>(console::TasksPagesEnv{
      ctx, bridge_, bridge_.WaitDialog(), answering(QMessageBox::Yes), &bridge_.TasksPage()});
  env_->start_wizard = [&ctx, &wizard, this](const std::string& file_name) {
    return ctx.workers().start("template wizard", [&ctx, &wizard, this, file_name](std::stop_token stop) {
      console::ServerRequests requests(ctx, bridge_, {}, stop);
      (void)console::LaunchTemplateWizard(ctx, bridge_, requests, wizard, file_name);
    });
  };
  OpenFrame(
      [this](console::FrameHooks& hooks) {
        hooks.tasks_tab = [this](console::CFrameServices* services, QWidget* parent) {
          return console::MakeTasksTab(*env_, services, parent);
        };
      },
      QSize(1280, 760));
  frame_->ShowPane(console::Pane::kTaskTemplates);
  ASSERT_NE(page(), nullptr);
  page()->SetCopyNameDialog([](QWidget*, const QString& proposed) { return std::optional<QString>(proposed); });

  // The server's templates by their groups.
  ASSERT_TRUE(wait_gui([&] { return !page()->Loading() && page()->List()->RowCount() > 0; }, 30000))
      << frame_->StatusPane()->text().toStdString() << "\n" << read_text(server_home_ + "/vrserver.log");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Update now", "Security", "Full scan", "Weekly", "Audit"}));
  EXPECT_EQ(page()->List()->Row(row_of("Full scan")).file_name, folder + "Scan.tsi");
  EXPECT_EQ(frame_->StatusPane()->text().toStdString(), "3 task templates.");

  // New Task: the template fetched from the server, the wizard opened on it.
  select_only("Audit");
  ASSERT_TRUE(page()->OnCommand(console::kCmdTemplateNewTask));
  ASSERT_TRUE(wait_gui([&] { return wizard.runs().size() == 1; }, 30000));
  EXPECT_TRUE(wizard.runs()[0].request.targets_page);
  EXPECT_NE(wizard.runs()[0].template_text.find("Name\t= Audit"), std::string::npos)
      << wizard.runs()[0].template_text;

  // Duplicate: the server's first copy, selected once the list is in again.
  select_only("Full scan");
  ASSERT_TRUE(order_and_reload(console::kCmdTemplateDuplicate)) << read_text(server_home_ + "/vrserver.log");
  ASSERT_TRUE(fs::exists(folder + "Scan_1.tsi"));
  EXPECT_EQ(script_name(folder + "Scan_1.tsi"), "Full scan (Copy 1)");
  std::vector<int> selected = page()->SelectedRows();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(page()->List()->Row(selected[0]).file_name, folder + "Scan_1.tsi");
  EXPECT_EQ(page()->List()->Row(selected[0]).name, "Full scan (Copy 1)");

  // Rename: the template's [Script] Name on the server.
  QSignalSpy renamed(page(), &CPageTaskTemplates::ordersFinished);
  page()->OnLabelEdited(row_of("Update now"), QStringLiteral("  Update all  "));
  ASSERT_TRUE(renamed.wait(30000));
  EXPECT_EQ(script_name(folder + "Update.tsi"), "Update all");
  EXPECT_GE(row_of("Update all"), 0);

  // Delete: the copy's file leaves the server's folder and the list.
  select_only("Full scan (Copy 1)");
  ASSERT_TRUE(order_and_reload(console::kCmdTemplateDelete));
  EXPECT_FALSE(fs::exists(folder + "Scan_1.tsi"));
  EXPECT_TRUE(fs::exists(folder + "Scan.tsi"));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Update all", "Security", "Full scan", "Weekly", "Audit"}));
  QApplication::processEvents();
  frame_->grab().save(QString::fromStdString(console::testing::screenshot_dir() + "/templates_page_e2e.png"));
}

}  // namespace
}  // namespace vr::e2e
