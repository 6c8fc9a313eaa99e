// The administrator's daily work on the main job's network, run as a newcomer
// runs it: scripts/demo.sh without a display on the address block 127.203
// (VR_DEMO_NET), with the console on the demo's console machine.
//
// - A report made with the report wizard from the demo's results: the
//   console in this process (offscreen) picks the "Run a script" template and
//   every client; the server builds the report from the three results and
//   the Reports page shows it with the three machines.
// - The demo's window (offscreen, on the block 127.204): its scripted user
//   logs in and leaves the window to the person; a settings export ordered
//   from the console's machine restarts the server through the settings
//   tool, and the demo runs on with the new server (agents, window and
//   backup kept), which it stops at its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QLineEdit>
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>
#include <cstdlib>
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
  // The demo started without a display, its main road run; it waits for Ctrl-C.
  void SetUp() override { StartDemo(kDemoNet, {{"DISPLAY", ""}}); }
  void StartDemo(const std::string& net, Env env) {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    env["TMPDIR"] = tmp_.path();
    env["VR_DEMO_NET"] = net;
    demo_ = Process::start({"/bin/bash", {VR_DEMO_SCRIPT, bin_dir()}, env, "", tmp_.sub("demo.out")});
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

// The demo's window and a server restart it did not ask for, on a block of
// its own: the console's window runs offscreen (a display named, the
// offscreen platform chosen).
constexpr const char* kWindowNet = "127.204";
const LoopbackBlock kWindowBlock{204, 0};

// The pid of the server the settings tool started ("(pid N)" of impexp.log), 0 when none.
pid_t RestartedServer(const std::string& impexp_log) {
  const std::string marker = "impexp: server started: ";
  const size_t at = impexp_log.rfind(marker);
  if (at == std::string::npos) return 0;
  const size_t pid_at = impexp_log.find("(pid ", at);
  if (pid_at == std::string::npos) return 0;
  return static_cast<pid_t>(std::strtol(impexp_log.c_str() + pid_at + 5, nullptr, 10));
}

bool Alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

class DailyWorkDemoWindow : public DailyWorkDemo {
 protected:
  void SetUp() override {
    StartDemo(kWindowNet, {{"DISPLAY", ":offscreen"}, {"QT_QPA_PLATFORM", "offscreen"}});
  }
  void TearDown() override {
    DailyWorkDemo::TearDown();
    // A server the demo failed to stop does not outlive the test.
    if (Alive(restarted_)) ::kill(restarted_, SIGKILL);
  }
  pid_t restarted_ = 0;
};

TEST_F(DailyWorkDemoWindow, TheWindowIsLeftToThePersonAndTheDemoFollowsARestartedServer) {
  const uint32_t server = kWindowBlock.host(1);
  const uint32_t console = kWindowBlock.host(2);
  const std::string window_out = work_ + "/console-window/console.out";

  // The scripted user logs in and leaves: what follows is the person's.
  ASSERT_TRUE(wait_for_text(window_out, "vrconsole: connected", Ms(60000))) << read_text(window_out);
  ASSERT_TRUE(wait_for_text(window_out, "vrconsole: user leaves", Ms(30000))) << read_text(window_out);

  // Tools > Import/Export Settings > Export, as the window sends it from the
  // console's machine: the server starts the settings tool and ends.
  Env from_console{{"VR_MACHINE_ADDR", addr_text(console)}};
  ASSERT_EQ(vrpeer_send(server, 8200, 8922, {"strz:000004E3 1"}, from_console), "1") << demo_->output();
  ASSERT_TRUE(wait_until(
      [&] {
        return demo_->output().find("== the server runs again") != std::string::npos ||
               demo_->output().find("did not start a server") != std::string::npos || !demo_->running();
      },
      Ms(90000)))
      << demo_->output();
  const std::string impexp_log = read_text(home_ + "/impexp.log");
  restarted_ = RestartedServer(impexp_log);
  ASSERT_NE(demo_->output().find("== the server runs again (pid " + std::to_string(restarted_) + ")"),
            std::string::npos)
      << demo_->output() << "\n--- impexp.log\n" << impexp_log;
  ASSERT_TRUE(demo_->running()) << demo_->output();
  EXPECT_TRUE(Alive(restarted_));

  // The backup is kept in the server's folder, which is still there.
  const std::string archive = ini_value(home_ + "/vrserver.ini", "Export", "ArchiveName");
  ASSERT_NE(archive, "(none)") << impexp_log;
  EXPECT_TRUE(fs::exists(archive)) << archive;
  // No agent was stopped, and the window logs in to the new server again.
  EXPECT_EQ(demo_->output().find("stopping an agent"), std::string::npos) << demo_->output();
  const std::string login = "console " + addr_text(console) + " logged in";
  // The new server's own start line (after the demo saw its pid), then the login after it.
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string log = read_text(home_ + "/vrserver.log");
        const size_t restart = log.rfind("VRSERVER: server started");
        return Count(log, "VRSERVER: server started") == 2 && log.find(login, restart) != std::string::npos;
      },
      Ms(90000)))
      << read_text(home_ + "/vrserver.log") << "\n--- window\n" << read_text(window_out);
  // The new server answers on its port (8924, ping) from another machine.
  EXPECT_EQ(vrpeer_send(server, 8200, 8924, {}, {{"VR_MACHINE_ADDR", addr_text(kWindowBlock.host(9))}}), "1");
  // Nothing was answered for the person after the scripted user left.
  const std::string steps = read_text(window_out);
  EXPECT_EQ(steps.find("vrconsole: box", steps.find("vrconsole: user leaves")), std::string::npos) << steps;

  // Ctrl-C: the demo stops the server it followed and removes its folder.
  ASSERT_TRUE(demo_->signal(SIGINT));
  ASSERT_TRUE(demo_->wait_exit(Ms(60000)).has_value()) << demo_->output();
  EXPECT_NE(demo_->output().find("stopping the server (SIGTERM to " + std::to_string(restarted_) + ")"),
            std::string::npos)
      << demo_->output();
  EXPECT_FALSE(Alive(restarted_));
  EXPECT_FALSE(fs::exists(work_)) << work_;
}

}  // namespace
}  // namespace vr::e2e
