// The console's Scheduled Tasks page end to end on 127.191.x: a real vrserver
// with a "run" template in its "Task Templates/", two agents, the console's
// machine with its agent (it serves the console's task files to the server),
// and the console in this process with its Tasks tab offscreen.
//
// New Scheduled Task shows the Task Templates page and the new-task wizard
// then starts on "Scheduled for later"; the daily task it makes is listed
// "Daily". Run Task(s) reaches both agents and their results arrive at the
// server and the console. An hourly task due in seconds fires and its row
// follows the server's 9091 (a new id, an hour on). Rename and Delete reach
// the server's scheduler.dat (vrdat dump).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/console_ui_bridge.h"
#include "console/shell/ui/testing/recording_frame.h"
#include "console/shell/widgets/CClientsTreeCtrl.h"
#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/RenameTaskDlg.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/tasks/CPageSchedTasks.h"
#include "console/tasks/CWizSheet.h"
#include "console/tasks/task_detail_rows.h"
#include "console/tasks/sheet_wizard.h"
#include "console/tasks/task_detail_files.h"
#include "console/tasks/tasks_tab.h"
#include "server/sched/scheduler.h"
#include "tests/e2e/harness/console_scenario.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using console::CPageSchedTasks;

// 127.191.1-200.x, varied with the process id so runs from two build trees do not meet.
const LoopbackBlock kNet{191, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgentA = kNet.host(3);
const uint32_t kAgentB = kNet.host(4);
// The hourly task is due this many seconds after the wizard is opened for it:
// room to finish the wizard and reload the list before it fires.
constexpr int kHourlyDueS = 20;

// The new-task wizard as the administrator fills it for a scheduled task:
// the targets, a name, a repetition and a start.
class ScheduleWizard : public console::NewTaskWizard {
 public:
  explicit ScheduleWizard(console::WizardServices& services) : services_(services) {
    services_.created = [this](console::CreationOutcome outcome) { outcome_ = outcome; };
  }
  std::vector<uint32_t> targets;
  std::string name;
  int repetition = 0;  // kind - 1
  QDateTime start;
  bool started_scheduled = false;  // the schedule page came up on "Scheduled for later"
  std::optional<console::CreationOutcome> outcome_;

  void RunWizard(const console::NewTaskWizardRequest& request) override {
    outcome_.reset();
    console::CWizSheet sheet(services_, request);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    sheet.next();  // the task's options as the template has them
    sheet.next();
    ASSERT_EQ(sheet.currentPage(), sheet.TargetsPage());
    console::CClientsTreeCtrl* tree = sheet.TargetsPage()->Tree();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
      for (int c = 0; c < tree->topLevelItem(g)->childCount(); ++c) {
        QTreeWidgetItem* item = tree->topLevelItem(g)->child(c);
        const uint32_t id = item->data(0, Qt::UserRole).toUInt();
        const bool wanted = std::find(targets.begin(), targets.end(), id) != targets.end();
        if (wanted != (console::CSelectionTreeCtrl::GetCheckState(item) == 2)) tree->ToggleItem(item);
      }
    }
    emit tree->clickedOrKeyPressed();
    sheet.next();
    console::CWizPageSched* sched = sheet.SchedPage();
    ASSERT_EQ(sheet.currentPage(), sched);
    started_scheduled = sched->Scheduled()->isChecked();
    sched->Scheduled()->click();
    sched->Name()->setText(QString::fromStdString(name));
    sched->Repetition()->setCurrentIndex(repetition);
    sched->Date()->setDate(start.date());
    sched->Time()->setTime(start.time());
    sheet.next();
    ASSERT_EQ(sheet.currentPage(), sheet.FinalPage());
    sheet.button(QWizard::FinishButton)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return outcome_.has_value(); }, 60000));
  }

 private:
  console::WizardServices& services_;
};

class SchedPageE2E : public ConsoleScenario {
 protected:
  // The console's folder lies in what its machine's agent serves: the server
  // fetches the console's task files from there.
  SchedPageE2E() : ConsoleScenario("vr_e2e_schedpage", kServer, kConsole, ConsoleMachine::Folder::kInAgentHome) {}
  void TearDown() override {
    view_.reset();
    EXPECT_TRUE(console_.Stop());
  }

  CPageSchedTasks* page() const { return qobject_cast<CPageSchedTasks*>(view_->PageSchedTasks()); }
  bool reload() {
    QSignalSpy done(page(), &CPageSchedTasks::loadFinished);
    page()->RefreshSchedTasks();
    return done.wait(30000) && done.at(0).at(0).toBool();
  }
  int row_named(const std::string& name) const {
    const auto& rows = page()->List()->Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }
  void select_only(int row) {
    page()->ListView()->selectionModel()->select(page()->List()->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  std::string scheduler_dump() {
    const ToolResult r = run_tool(bin_path("vrdat"), {"dump", server_home_ + "/scheduler.dat", "--kind", "scheduler"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
  }
  // The dump's line of the task, empty when it has none.
  std::string dump_line(uint32_t task_id) {
    const std::string dump = scheduler_dump();
    const size_t at = dump.find("\t" + hex_id(task_id) + "\t");
    if (at == std::string::npos) return {};
    const size_t start = dump.rfind('\n', at) + 1;
    return dump.substr(start, dump.find('\n', at) - start);
  }

  Machines machines_{tmp_};
  console::testing::RecordingConsoleUi wizard_ui_;
  console::CConsoleUiBridge bridge_;
  console::testing::RecordingFrame frame_;
  std::unique_ptr<console::TasksPagesEnv> env_;
  std::unique_ptr<console::CTabTasks> view_;
};

TEST_F(SchedPageE2E, ScheduledTasksAreMadeRunRenamedAndDeletedFromThePage) {
  const std::string run_template =
      write_run_template(server_home_, "sched.sh", "scheduled",
                         "[Options]\nParent\t= null\nName\t= Options\nType\t= label\nState\t= 1\nValue\t= \"\"\n"
                         "[Verbose]\nParent\t= Options\nName\t= Verbose output\nType\t= check\nState\t= 1\nValue\t= \"\"\n"
                         // The item type of the target lists the wizard writes.
                         "[PathListItem_Template]\nType\t= path\n");
  ASSERT_FALSE(run_template.empty());

  auto server = machines_.start_server(kServer, server_home_);
  ASSERT_TRUE(server);
  const uint32_t fetchers[] = {kConsole, kAgentA, kAgentB};
  auto server_files = machines_.serve_files(kServer, server_home_, fetchers);
  ASSERT_TRUE(server_files);
  ASSERT_TRUE(console_.StartAgent("DESK-"));
  const uint32_t agents[] = {kAgentA, kAgentB};
  std::vector<std::unique_ptr<Process>> running;
  const std::vector<uint32_t> ids = start_registered_agents(tmp_, agents, kServer, "SP-", Ms(30000), &running);
  ASSERT_EQ(ids.size(), 2u);

  ASSERT_TRUE(console_.LogIn(bridge_));
  console::ConsoleContext& ctx = console_.ctx();
  fs::create_directories(ctx.results_folder());
  console::ServerRequests requests(ctx, wizard_ui_);
  ASSERT_TRUE(ListClients(requests, ctx, ids, Ms(30000)));

  env_ = std::make_unique<console::TasksPagesEnv>(console::TasksPagesEnv{
      ctx, bridge_, nullptr,
      [](QWidget*, const QString&, const QString&, console::MessageIcon, QMessageBox::StandardButtons) {
        return static_cast<int>(QMessageBox::Yes);
      },
      &bridge_.TasksPage()});
  view_.reset(console::MakeTasksTab(*env_, &frame_));
  ASSERT_TRUE(view_->Create());
  view_->resize(1100, 650);
  view_->show();
  ASSERT_TRUE(view_->SetActivePage(2));
  ASSERT_TRUE(reload());
  EXPECT_EQ(page()->List()->RowCount(), 0);

  // New Scheduled Task: the Task Templates page, then the template's wizard on a schedule.
  ASSERT_TRUE(page()->OnCommand(213));
  EXPECT_EQ(view_->GetActiveIndex(), 0);
  console::WizardServices services(ctx, wizard_ui_);
  ScheduleWizard wizard(services);
  wizard.targets = ids;
  wizard.name = "daily";
  wizard.repetition = 4;  // Daily
  wizard.start = QDateTime::currentDateTime().addDays(1);
  ASSERT_EQ(console::LaunchTemplateWizard(ctx, wizard_ui_, requests, wizard, run_template),
            console::kTemplateWizardRan);
  EXPECT_TRUE(wizard.started_scheduled);
  ASSERT_EQ(*wizard.outcome_, console::CreationOutcome::kAnswered);
  ASSERT_EQ(ctx.new_task.last_result(), 0u);

  ASSERT_TRUE(view_->SetActivePage(2));
  ASSERT_TRUE(reload());
  const int daily_row = row_named("daily");
  ASSERT_GE(daily_row, 0);
  EXPECT_EQ(console::SchedTaskCellText(page()->List()->Row(daily_row), console::kSchedColRepeat), "Daily");
  const uint32_t daily_id = page()->List()->Row(daily_row).task_id;

  // Its detail: the settings and both targets by name.
  {
    QSignalSpy shown(page(), &CPageSchedTasks::detailShown);
    select_only(daily_row);
    ASSERT_TRUE(shown.wait(30000));
    EXPECT_EQ(shown.at(0).at(0).toInt(), console::kResultShown);
    std::vector<std::string> names;
    console::ListPaneModel* rows = page()->Detail()->Rows();
    for (int r = 0; r < rows->RowCount(); ++r) names.push_back(rows->CellText(r, 0).toStdString());
    for (uint32_t a : agents) {
      const std::string target = "          - SP-" + addr_text(a) + " [" + addr_text(a) + "]";
      EXPECT_NE(std::find(names.begin(), names.end(), target), names.end())
          << target << "\n" << read_text(ctx.temp_folder() + console::TaskDescriptionName(daily_id));
    }
  }

  // Run Task(s): both agents run it and their results come back.
  {
    QSignalSpy orders(page(), &CPageSchedTasks::ordersFinished);
    ASSERT_TRUE(page()->OnCommand(208));
    ASSERT_TRUE(orders.wait(30000));
  }
  for (uint32_t id : ids) {
    char suffix_text[16];
    std::snprintf(suffix_text, sizeof suffix_text, "%08x.rsp", id);
    const std::string suffix = suffix_text;
    auto has_result = [&](const std::string& dir) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.size() == 20 && n.compare(8, suffix.size(), suffix) == 0) return true;
      }
      return false;
    };
    ASSERT_TRUE(wait_until([&] { return has_result(server_home_ + "/Task Results"); }, Ms(60000)))
        << hex_id(id) << "\n" << read_text(server_home_ + "/vrserver.log");
    EXPECT_TRUE(wait_until([&] { return has_result(ctx.results_folder()); }, Ms(30000))) << read_text(ctx.log_path());
  }
  // The daily task stays scheduled.
  ASSERT_TRUE(reload());
  ASSERT_GE(row_named("daily"), 0);
  ASSERT_EQ(page()->List()->Row(row_named("daily")).task_id, daily_id);

  // An hourly task due in seconds: it fires, and its row follows 9091.
  ASSERT_TRUE(page()->OnCommand(213));
  wizard.name = "hourly";
  wizard.repetition = 1;  // Every hour
  wizard.start = QDateTime::currentDateTime().addSecs(kHourlyDueS);
  ASSERT_EQ(console::LaunchTemplateWizard(ctx, wizard_ui_, requests, wizard, run_template),
            console::kTemplateWizardRan);
  ASSERT_EQ(*wizard.outcome_, console::CreationOutcome::kAnswered);
  ASSERT_TRUE(view_->SetActivePage(2));
  ASSERT_TRUE(reload());
  const int hourly_row = row_named("hourly");
  ASSERT_GE(hourly_row, 0);
  const console::SchedTaskRow first = page()->List()->Row(hourly_row);
  auto moment = [](const console::SchedTaskRow& r) {
    return QDateTime(QDate(static_cast<int>(r.year), static_cast<int>(r.month), static_cast<int>(r.day)),
                     QTime(static_cast<int>(r.hour), static_cast<int>(r.minute), static_cast<int>(r.second)));
  };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const int row = row_named("hourly");
        return row >= 0 && page()->List()->Row(row).task_id != first.task_id;
      },
      static_cast<int>((Ms(kHourlyDueS * 1000 + sched::kSchedRecheckMs) + kClockSlack).count())))
      << read_text(server_home_ + "/vrserver.log");
  const console::SchedTaskRow moved = page()->List()->Row(row_named("hourly"));
  const qint64 step = moment(first).secsTo(moment(moved));
  EXPECT_GE(step, 3600) << moved.next_run;
  EXPECT_LE(step, 3600 + 120) << moved.next_run;
  EXPECT_FALSE(dump_line(moved.task_id).empty());
  EXPECT_TRUE(dump_line(first.task_id).empty());

  // Rename reaches scheduler.dat.
  select_only(row_named("daily"));
  ASSERT_TRUE(page()->OnCommand(210));
  ASSERT_NE(page()->RenameDialog(), nullptr);
  page()->RenameDialog()->NameEdit()->setText(QStringLiteral("nightly scan"));
  {
    QSignalSpy loaded(page(), &CPageSchedTasks::loadFinished);
    page()->RenameDialog()->accept();
    ASSERT_TRUE(loaded.wait(30000));
  }
  ASSERT_TRUE(wait_until([&] { return dump_line(daily_id).find("\tnightly scan\t") != std::string::npos; }, Ms(10000)))
      << scheduler_dump();
  ASSERT_GE(row_named("nightly scan"), 0);

  // Delete (the box answers Yes) removes it from scheduler.dat; the hourly task stays.
  select_only(row_named("nightly scan"));
  {
    QSignalSpy loaded(page(), &CPageSchedTasks::loadFinished);
    ASSERT_TRUE(page()->OnCommand(209));
    ASSERT_TRUE(loaded.wait(30000));
  }
  EXPECT_TRUE(wait_until([&] { return dump_line(daily_id).empty(); }, Ms(10000))) << scheduler_dump();
  EXPECT_EQ(row_named("nightly scan"), -1);
  EXPECT_GE(row_named("hourly"), 0);
  QApplication::processEvents();
  EXPECT_TRUE(view_->grab().save(QString::fromStdString(console::testing::screenshot_dir() + "/sched_tasks_page.png")));

  for (auto& a : running) EXPECT_EQ(a->stop(Ms(20000)), 0) << a->output();
  EXPECT_EQ(server->stop(Ms(20000)), 0) << server->output();
  server_files->stop(Ms(5000));
}

}  // namespace
}  // namespace vr::e2e
