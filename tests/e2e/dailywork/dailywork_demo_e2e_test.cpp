// The administrator's daily work on the main job's network, run as a newcomer
// runs it: scripts/demo.sh without a display on the address block 127.203
// (VR_DEMO_NET), with the console on the demo's console machine.
//
// - A report made with the report wizard from the demo's results: the
//   console in this process (offscreen) picks the "Run a script" template and
//   every client; the server builds the report from the three results and
//   the Reports page shows it with the three machines.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QLineEdit>
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "console/reports/CCreateReportDlg.h"
#include "console/reports/CLogWizardSheet.h"
#include "console/reports/CPageReports.h"
#include "console/reports/CReportListCtrl.h"
#include "console/reports/CReportView.h"
#include "console/reports/report_jobs.h"
#include "console/reports/tests/report_test_support.h"
#include "console/shell/widgets/CClientsTreeCtrl.h"
#include "console/shell/widgets/CSelectionTreeCtrl.h"
#include "tests/e2e/harness/console_machine.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using namespace vr::console;
using console::testing::QtReportsUi;
using console::testing::SpinUntil;

// The demo's network: VR_DEMO_NET's two bytes, the server on .0.1 and the
// console's machine on .0.2.
constexpr const char* kDemoNet = "127.203";
const LoopbackBlock kNet{203, 0};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
// The demo's three agents, the machines its main road ran the template on.
const std::vector<std::string> kRoadMachines = {"DEMO-PC2", "DEMO-PC3", "DEMO-PC4"};

QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text) {
  const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

class DailyWorkDemo : public ::testing::Test {
 protected:
  // The demo started, its main road run; it waits for Ctrl-C.
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    demo_ = Process::start({"/bin/bash",
                            {VR_DEMO_SCRIPT, bin_dir()},
                            {{"TMPDIR", tmp_.path()}, {"VR_DEMO_NET", kDemoNet}, {"DISPLAY", ""}},
                            "",
                            tmp_.sub("demo.out")});
    ASSERT_TRUE(demo_);
    ASSERT_TRUE(wait_until(
        [&] { return demo_->output().find("== running") != std::string::npos || !demo_->running(); },
        Ms(150000)))
        << demo_->output();
    ASSERT_TRUE(demo_->running()) << demo_->output();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp_.path(), ec)) {
      if (e.path().filename().string().rfind("vr-demo.", 0) == 0) work_ = e.path().string();
    }
    ASSERT_FALSE(work_.empty()) << demo_->output();
    home_ = work_ + "/server";
  }
  void TearDown() override {
    if (demo_ && demo_->running()) {
      demo_->signal(SIGINT);
      (void)demo_->wait_exit(Ms(30000));
    }
  }

  TempDir tmp_{"vr_e2e_dailywork_demo"};
  std::unique_ptr<Process> demo_;
  std::string work_, home_;
};

TEST_F(DailyWorkDemo, TheWizardsReportOfTheDemosResultsOpensInTheReportsPage) {
  // The console on the demo's console machine, its folder below that
  // machine's agent, which serves it to the server.
  QtReportsUi ui;
  const std::string folder = work_ + "/console-agent/console-e2e";
  fs::create_directories(folder + "/Task Results");
  InProcessConsole console;
  ASSERT_TRUE(console.Start(folder, kConsole, kServer, ui));
  ConsoleContext& ctx = console.ctx();
  auto jobs = std::make_unique<ReportJobs>(ctx, ui, ui.link);
  std::vector<std::string> boxes;
  MessageBoxFn box = [&boxes](QWidget*, const QString& text, const QString&, MessageIcon,
                              QMessageBox::StandardButtons) {
    boxes.push_back(text.toStdString());
    return static_cast<int>(QMessageBox::Ok);
  };
  // The Reports page, which shows a report the wizard's job made.
  auto views = std::make_unique<ReportsPageViews>(*jobs, box, nullptr);
  auto window = std::make_unique<QWidget>();
  window->resize(1000, 700);
  auto* page = new CPageReports(*views, window.get());
  ASSERT_TRUE(page->Create(141, window.get()));
  page->resize(1000, 700);
  window->show();
  CReportView* report = views->Report();

  // Reports > New Report: "Run a script", every client, the default period
  // and mode, the name "daily".
  ReportWizardEnv env{*jobs, {}, box};
  ReportWizardAnswers answers;
  {
    CLogWizardSheet sheet(env);
    sheet.show();
    sheet.next();
    QTreeWidget* templates = sheet.TemplatePage()->Tree();
    QTreeWidgetItem* item = Find(templates, QStringLiteral("Run a script"));
    ASSERT_NE(item, nullptr) << "templates: " << templates->topLevelItemCount();
    templates->setCurrentItem(item);
    sheet.next();
    ASSERT_EQ(sheet.currentId(), CLogWizardSheet::kClients) << (boxes.empty() ? "" : boxes.back());
    CClientsTreeCtrl* clients = sheet.ClientsPage()->Tree();
    int checked = 0;
    for (int g = 0; g < clients->topLevelItemCount(); ++g) {
      QTreeWidgetItem* group = clients->topLevelItem(g);
      for (int c = 0; c < group->childCount(); ++c, ++checked) CSelectionTreeCtrl::SetCheckState(group->child(c), 2);
    }
    EXPECT_EQ(checked, 5);  // the two machines of the server and the console, the three agents
    emit clients->clickedOrKeyPressed();
    sheet.button(QWizard::CommitButton)->click();
    ASSERT_EQ(sheet.currentId(), CLogWizardSheet::kSettings);
    sheet.next();
    ASSERT_EQ(sheet.currentId(), CLogWizardSheet::kFinal);
    sheet.FinalPage()->Name()->setText(QStringLiteral("daily"));
    sheet.button(QWizard::FinishButton)->click();
    ASSERT_EQ(sheet.result(), QDialog::Accepted) << (boxes.empty() ? "" : boxes.back());
    answers = sheet.Answers();
  }
  EXPECT_EQ(answers.template_path, home_ + "/Task Templates/Run a script.tsi");

  // The progress dialog, as Finish opens it: every step done, no box (a
  // template whose results lie elsewhere gives "There are no response files!").
  QPointer<CCreateReportDlg> dialog = new CCreateReportDlg(*jobs, answers);
  dialog->SetMessageBox(box);
  dialog->Start();
  ASSERT_TRUE(SpinUntil([&] { return !boxes.empty() || (dialog && dialog->Finished()); }, 60000))
      << read_text(home_ + "/vrserver.log");
  ASSERT_TRUE(boxes.empty()) << boxes.back();
  const std::string saved = read_text(home_ + "/Task Results/report/daily.rep");
  EXPECT_NE(saved.find("TotalValid = 3\n"), std::string::npos) << saved;
  SpinUntil([&] { return !dialog->Job().WorkerRunning(); }, 10000);
  dialog->reject();

  // The Reports page shows it, a row per machine the template ran on.
  ASSERT_TRUE(SpinUntil([&] { return !report->ShownPath().empty(); }, 30000))
      << (boxes.empty() ? read_text(home_ + "/vrserver.log") : boxes.back());
  ASSERT_TRUE(report->OnCommand(CReportView::kCmdComputers));
  std::string listed;
  QAbstractItemModel* rows = report->List()->model();
  for (int r = 0; r < rows->rowCount(); ++r) listed += rows->index(r, 0).data().toString().toStdString() + "\n";
  for (const std::string& machine : kRoadMachines) EXPECT_NE(listed.find(machine), std::string::npos) << listed;

  // The page goes before its views, the views before the report work, and
  // all of them before the console they use.
  window.reset();
  views.reset();
  jobs.reset();
  EXPECT_TRUE(console.Stop());
}

}  // namespace
}  // namespace vr::e2e
