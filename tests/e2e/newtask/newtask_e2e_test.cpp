// The new-task wizard end to end on 127.173.<pid>.x: a real vrserver with a
// "run" template in its "Task Templates/", two agents, the console's machine
// with its agent serving the console's folder (where the server fetches the
// task file from), and the console in this process, offscreen and logged in.
// LaunchTemplateWizard fetches the template and opens the sheet, which the test
// drives page by page: an immediate task for both agents (the answer's result
// 0, the console's record under the server's task id, both results in the
// server's "Task Results" and fetched by the console after 8190), its options
// saved as the template's defaults (the ".ts_" in the server's "Task
// Templates/" with the copy's bytes), then a weekly task that runs when the
// client comes online (kind 0x28 in scheduler.dat).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/widgets/CClientsTreeCtrl.h"
#include "console/shell/task_tree/CTaskSettingsTree.h"
#include "console/tasks/CWizSheet.h"
#include "console/tasks/sheet_wizard.h"
#include "tests/e2e/harness/console_scenario.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

const LoopbackBlock kNet{173, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgentA = kNet.host(3);
const uint32_t kAgentB = kNet.host(4);

// Whether a file of that exact name lies anywhere below `dir`.
bool has_file_named(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name) return true;
  }
  return false;
}

// How the test plays the administrator in the sheet.
struct Choices {
  std::vector<uint32_t> targets;
  bool save_as_default = false;
  bool scheduled = false;
  int repetition = 0;
  bool run_when_online = false;
  std::string name;
};

// A NewTaskWizard that drives the sheet through its pages and finishes it.
class DrivenWizard : public console::NewTaskWizard {
 public:
  explicit DrivenWizard(console::WizardServices& services) : services_(services) {
    services_.created = [this](console::CreationOutcome outcome) { outcome_ = outcome; };
  }
  Choices choices;
  std::optional<console::CreationOutcome> outcome_;
  std::string copy_path, defaults_path;
  int pages = 0;

  // With VR_SCREENSHOT_DIR set, each page is saved as "newtask_e2e_<n>_<page>.png".
  void shoot(console::CWizSheet& sheet, const char* page) {
    const char* dir = std::getenv("VR_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    QApplication::processEvents();
    const std::string path = std::string(dir) + "/newtask_e2e_" + std::to_string(runs) + "_" + page + ".png";
    EXPECT_TRUE(sheet.grab().save(QString::fromStdString(path)));
  }
  int runs = 0;

  void RunWizard(const console::NewTaskWizardRequest& request) override {
    outcome_.reset();
    ++runs;
    console::CWizSheet sheet(services_, request);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    sheet.next();
    ASSERT_EQ(sheet.currentPage(), sheet.TaskPage());
    ASSERT_TRUE(sheet.TaskPage()->Tree()->isVisible());
    sheet.TaskPage()->SaveAsDefault()->setChecked(choices.save_as_default);
    shoot(sheet, "options");
    sheet.next();
    ASSERT_NE(sheet.TargetsPage(), nullptr);
    ASSERT_EQ(sheet.currentPage(), sheet.TargetsPage());
    console::CClientsTreeCtrl* tree = sheet.TargetsPage()->Tree();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
      for (int c = 0; c < tree->topLevelItem(g)->childCount(); ++c) {
        QTreeWidgetItem* item = tree->topLevelItem(g)->child(c);
        const uint32_t id = item->data(0, Qt::UserRole).toUInt();
        const bool wanted = std::find(choices.targets.begin(), choices.targets.end(), id) != choices.targets.end();
        if (wanted != (console::CSelectionTreeCtrl::GetCheckState(item) == 2)) tree->ToggleItem(item);
      }
    }
    emit tree->clickedOrKeyPressed();
    ASSERT_TRUE(sheet.button(QWizard::CommitButton)->isEnabled());
    shoot(sheet, "targets");
    sheet.next();
    console::CWizPageSched* sched = sheet.SchedPage();
    ASSERT_EQ(sheet.currentPage(), sched);
    (choices.scheduled ? sched->Scheduled() : sched->Immediately())->click();
    sched->Name()->setText(QString::fromStdString(choices.name));
    sched->Repetition()->setCurrentIndex(choices.repetition);
    sched->RunWhenOnline()->setChecked(choices.run_when_online);
    shoot(sheet, "schedule");
    sheet.next();
    ASSERT_EQ(sheet.currentPage(), sheet.FinalPage());
    // The server's clock is asked for a scheduled task: the summary shows once its answer came.
    ASSERT_EQ(sheet.FinalPage()->ClockPending(), choices.scheduled);
    ASSERT_TRUE(QTest::qWaitFor([&sheet] { return !sheet.FinalPage()->ClockPending(); }, 30000));
    shoot(sheet, "summary");
    copy_path = sheet.Run().copy_path;
    defaults_path = sheet.Run().defaults_path;
    pages = 5;
    sheet.button(QWizard::FinishButton)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return outcome_.has_value(); }, 60000));
  }

 private:
  console::WizardServices& services_;
};

// The console's machine: its agent serves the folder the console lives in.
class NewTaskE2E : public ConsolePagesScenario {
 protected:
  NewTaskE2E() : ConsolePagesScenario("vr_e2e_newtask", kServer, kConsole, ConsoleMachine::Folder::kInAgentHome) {}
};

TEST_F(NewTaskE2E, TemplateWizardCreatesAnImmediateAndAWeeklyTask) {
  const std::string& home = server_home_;
  const std::string templates = home + "/Task Templates/";
  ASSERT_FALSE(write_run_template(
                   home, "wizard.sh", "wizard task",
                   "[Options]\nParent\t= null\nName\t= Options\nType\t= label\nState\t= 0\nValue\t= \"\"\nExpand\t= 1\n"
                   "[Verbose]\nParent\t= Options\nName\t= Verbose output\nType\t= check\nState\t= 0\nValue\t= \"\"\n")
                   .empty());

  const uint32_t fetchers[] = {kConsole, kAgentA, kAgentB};
  const ServerMachine server = start_server_machine(tmp_, home, kServer, fetchers);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(console_.StartAgent("DESK-"));
  const uint32_t agents[] = {kAgentA, kAgentB};
  std::vector<std::unique_ptr<Process>> running;
  const std::vector<uint32_t> ids = start_registered_agents(tmp_, agents, kServer, "RUN-", Ms(30000), &running);
  ASSERT_EQ(ids.size(), 2u);

  ASSERT_TRUE(LogIn());
  console::ConsoleContext& ctx = console_.ctx();
  // The folder the console keeps fetched results in (the program makes it at start).
  fs::create_directories(ctx.results_folder());
  console::ServerRequests requests(ctx, ui_);
  // The client list holds both agents once they registered.
  ASSERT_TRUE(ListClients(requests, ctx, ids, Ms(30000)));

  console::WizardServices services(ctx, ui_);
  DrivenWizard wizard(services);
  wizard.choices.targets = ids;
  wizard.choices.save_as_default = true;
  wizard.choices.name = "now";
  ASSERT_EQ(console::LaunchTemplateWizard(ctx, ui_, requests, wizard, templates + "run.tsi"),
            console::kTemplateWizardRan);
  ASSERT_EQ(wizard.pages, 5);
  ASSERT_EQ(*wizard.outcome_, console::CreationOutcome::kAnswered);
  EXPECT_EQ(ctx.new_task.last_result(), 0u);
  EXPECT_EQ(wizard.copy_path, ctx.temp_folder() + "run.tsk");
  uint32_t task_id = 0;
  {
    ASSERT_EQ(ctx.sched_tasks.snapshot().size(), 1u);
    task_id = ctx.sched_tasks.snapshot()[0].task_id;
    EXPECT_EQ(ctx.sched_tasks.snapshot()[0].flags, 0xC10u);
  }
  // Both results at the server under the answer's task id, and fetched by the console.
  for (uint32_t id : ids) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x%08x.rsp", task_id, id);
    ASSERT_TRUE(wait_until([&] { return has_file_named(home + "/Task Results", name); }, Ms(60000)))
        << name << "\n" << read_text(home + "/vrserver.log");
    EXPECT_TRUE(wait_until([&] { return has_file_named(ctx.results_folder(), name); }, Ms(30000)))
        << name << "\n" << read_text(ctx.log_path());
  }
  // The options went to the server as the template's defaults.
  ASSERT_EQ(wizard.defaults_path, ctx.temp_folder() + "run.ts_");
  ASSERT_TRUE(wait_until([&] { return fs::exists(templates + "run.ts_"); }, Ms(20000)));
  EXPECT_EQ(read_text(templates + "run.ts_"), read_text(wizard.defaults_path));

  // A weekly task that waits for offline clients: kind 0x28 in scheduler.dat.
  wizard.choices.save_as_default = false;
  wizard.choices.scheduled = true;
  wizard.choices.repetition = 7;
  wizard.choices.run_when_online = true;
  wizard.choices.name = "weekly";
  ASSERT_EQ(console::LaunchTemplateWizard(ctx, ui_, requests, wizard, templates + "run.tsi"),
            console::kTemplateWizardRan);
  ASSERT_EQ(*wizard.outcome_, console::CreationOutcome::kAnswered);
  EXPECT_EQ(ctx.new_task.last_result(), 0u);
  uint32_t weekly_id = 0;
  {
    ASSERT_EQ(ctx.sched_tasks.snapshot().size(), 2u);
    weekly_id = ctx.sched_tasks.snapshot()[1].task_id;
    EXPECT_EQ(ctx.sched_tasks.snapshot()[1].kind, 0x28u);
  }
  EXPECT_NE(weekly_id, task_id);
  std::string dump;
  ASSERT_TRUE(wait_until(
      [&] {
        const ToolResult r = run_tool(bin_path("vrdat"), {"dump", home + "/scheduler.dat", "--kind", "scheduler"});
        dump = r.output;
        return r.exit_code == 0 && dump.find("weekly") != std::string::npos;
      },
      Ms(20000)))
      << dump;
  char row[32];
  std::snprintf(row, sizeof row, "%08x", weekly_id);
  const size_t at = dump.find("weekly");
  const size_t line_start = dump.rfind('\n', at) + 1;
  const std::string line = dump.substr(line_start, dump.find('\n', at) - line_start);
  EXPECT_NE(line.find("\t40\t0xC01\t"), std::string::npos) << line;
  EXPECT_NE(dump.find(row), std::string::npos) << dump;

  for (auto& a : running) EXPECT_EQ(a->stop(Ms(20000)), 0) << a->output();
  EXPECT_EQ(console_.agent()->stop(Ms(20000)), 0);
  EXPECT_EQ(server.server->stop(Ms(20000)), 0) << server.server->output();
  server.files->stop(Ms(5000));
}

}  // namespace
}  // namespace vr::e2e
