// The report wizard end to end on loopback machines 127.165.<pid>.x: a real
// server, two agents on simulated Windows machines that ran the template's
// task, and the console in this process (offscreen) on a machine whose agent
// serves the console's folder. The wizard walks its pages against the server
// and orders a report; the create-report dialog ends with its seven steps
// done and a local copy equal to the server's report; the Reports page's sink
// learns the new report and gets the server's folder list with it; the same
// name is refused by the server's check; the download dialog fetches the
// report again; the retention dialog, reached through the main window's 33008,
// sets the server's [RspCleaner] Days.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QCheckBox>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "console/reports/CCreateReportDlg.h"
#include "console/reports/CLogWizardSheet.h"
#include "console/reports/CReportDownloadDlg.h"
#include "console/reports/CRspSettingsDlg.h"
#include "console/reports/report_jobs.h"
#include "console/reports/tests/report_test_support.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/widgets/CClientsTreeCtrl.h"
#include "console/shell/widgets/CSelectionTreeCtrl.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"
#include "tests/e2e/harness/winupdate_network.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using namespace vr::console;
using console::testing::QtReportsUi;
using console::testing::RecordingSink;
using console::testing::SpinUntil;

const LoopbackBlock kNet{165, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kFirst = kNet.host(3);
const uint32_t kSecond = kNet.host(4);

QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text) {
  const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

// Where a picture of a dialog goes (VR_SHOT_DIR), when asked for.
void Keep(QWidget* w, const char* name) {
  const char* dir = std::getenv("VR_SHOT_DIR");
  if (dir == nullptr || *dir == 0) return;
  (void)w->grab().save(QString::fromUtf8(dir) + "/" + name, "PNG");
}

class RepJobE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }
  TempDir tmp_{"vr_e2e_reportwiz"};
  Machines machines_{tmp_};
};

TEST_F(RepJobE2E, TheWizardOrdersAReportThatTheConsoleKeeps) {
  // The network, the console in this process (its folder served by its
  // machine's agent) and the template's task run on both machines, now.
  QtReportsUi ui;
  const uint32_t agents[] = {kFirst, kSecond};
  WinUpdateNetwork net(tmp_, kServer, kConsole, {kFirst, kSecond});
  ASSERT_NO_FATAL_FAILURE(net.Start(ui));
  ConsoleContext& ctx = net.ctx();
  const std::string& home = net.home();

  auto jobs = std::make_unique<ReportJobs>(ctx, ui, ui.link);
  RecordingSink sink;
  jobs->SetSink(&sink);
  std::vector<std::string> boxes;
  ReportWizardEnv env{*jobs, {}, {}};
  env.box = [&boxes](QWidget*, const QString& text, const QString&, MessageIcon, QMessageBox::StandardButtons) {
    boxes.push_back(text.toStdString());
    return static_cast<int>(QMessageBox::Ok);
  };

  // The wizard, page by page.
  ReportWizardAnswers answers;
  {
    CLogWizardSheet sheet(env);
    sheet.show();
    sheet.next();
    QTreeWidget* templates = sheet.TemplatePage()->Tree();
    QTreeWidgetItem* item = Find(templates, "Windows Update");
    ASSERT_NE(item, nullptr) << "templates: " << templates->topLevelItemCount();
    templates->setCurrentItem(item);
    Keep(&sheet, "reportwiz-template.png");
    sheet.next();
    ASSERT_EQ(sheet.currentId(), CLogWizardSheet::kClients) << (boxes.empty() ? "" : boxes.back());
    CClientsTreeCtrl* clients = sheet.ClientsPage()->Tree();
    for (const uint32_t a : agents) {
      QTreeWidgetItem* c = Find(clients, QString::fromStdString("WU-" + addr_text(a)));
      ASSERT_NE(c, nullptr) << addr_text(a);
      CSelectionTreeCtrl::SetCheckState(c, 2);
    }
    emit clients->clickedOrKeyPressed();
    Keep(&sheet, "reportwiz-clients.png");
    sheet.button(QWizard::CommitButton)->click();
    ASSERT_EQ(sheet.currentId(), CLogWizardSheet::kSettings);
    Keep(&sheet, "reportwiz-period.png");
    sheet.next();
    ASSERT_EQ(sheet.currentId(), CLogWizardSheet::kFinal);
    sheet.FinalPage()->Name()->setText("wizrep");
    Keep(&sheet, "reportwiz-name.png");
    sheet.button(QWizard::FinishButton)->click();
    ASSERT_EQ(sheet.result(), QDialog::Accepted) << (boxes.empty() ? "" : boxes.back());
    answers = sheet.Answers();
  }
  EXPECT_EQ(answers.template_path, home + "/Task Templates/WinUpdate.tsi");
  EXPECT_EQ(answers.machines.size(), 2u);

  // The create-report dialog: seven steps done, the copy kept.
  QPointer<CCreateReportDlg> dialog = new CCreateReportDlg(*jobs, answers);
  dialog->SetMessageBox(env.box);
  dialog->Start();
  ASSERT_TRUE(SpinUntil([&] { return dialog && (dialog->Finished() || !boxes.empty()); }, 60000))
      << read_text(home + "/vrserver.log");
  ASSERT_TRUE(boxes.empty()) << boxes.back();
  for (const auto& row : dialog->Job().Steps().rows()) EXPECT_EQ(row.image, kStepDoneImage) << row.action;
  SpinUntil([&] { return !dialog->Job().WorkerRunning(); }, 10000);
  Keep(dialog, "reportwiz-progress-end.png");
  const std::string saved = home + "/Task Results/report/wizrep.rep";
  const std::string copy = ctx.results_folder() + "default_" + addr_text(kServer) + "_wizrep.rep";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(read_text(copy), read_text(saved));
  EXPECT_NE(read_text(saved).find("TotalValid = 2"), std::string::npos) << read_text(saved);
  dialog->reject();
  ASSERT_TRUE(SpinUntil([&] { return dialog.isNull(); }, 10000));
  EXPECT_EQ(sink.created, std::vector<std::string>{"wizrep.rep"});
  // The server's 10078 after the report: the folder list with it.
  ASSERT_TRUE(SpinUntil([&] { return !sink.lists.empty(); }, 30000));
  const auto& entries = sink.lists.back().entries;
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0], (proto::ReportFolderEntry{'+', "default"}));
  EXPECT_EQ(entries[1], (proto::ReportFolderEntry{'-', "wizrep.rep"}));

  // The same name again: the server's check keeps the wizard on its last page.
  {
    CLogWizardSheet sheet(env);
    sheet.FinalPage()->Name()->setText("wizrep");
    EXPECT_FALSE(sheet.FinalPage()->validatePage());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("another report with that name"), std::string::npos);
  }

  // The download dialog fetches the report again.
  fs::remove(copy);
  const auto local = jobs->LocalCopyPath("default", "wizrep.rep");
  ASSERT_TRUE(local);
  {
    CReportDownloadDlg download(*jobs, sink.lists.back().folder + "/wizrep.rep", *local);
    download.SetMessageBox(env.box);
    ASSERT_TRUE(download.Begin());
    download.show();
    ASSERT_TRUE(SpinUntil([&] { return !download.Running(); }, 30000));
    EXPECT_EQ(download.result(), QDialog::Accepted);
    EXPECT_EQ(read_text(*local), read_text(saved));
  }

  // 33008 through the main window: 30 days, the server deletes -> 16414.
  {
    CMainFrame frame(&ctx, machines_.root(kConsole));
    bool shown = false;
    frame.Hooks().retention_settings = [&](QWidget* parent) {
      // The administrator's part, once the dialog is up: 30 days, the server deletes.
      auto* poll = new QTimer(parent);
      QObject::connect(poll, &QTimer::timeout, [&, poll, parent] {
        CRspSettingsDlg* settings = parent->findChild<CRspSettingsDlg*>();
        if (settings == nullptr || !settings->isVisible()) return;
        poll->deleteLater();
        settings->SetMessageBox(env.box);
        settings->DaysEdit()->setText("30");
        settings->ServerDeletes()->setChecked(true);
        Keep(settings, "reportwiz-retention.png");
        shown = true;
        settings->accept();
      });
      poll->start(50);
      StartRetentionSettings(ctx, ui, parent,
                             [](const QString& text, const QString&) { ADD_FAILURE() << text.toStdString(); });
    };
    ASSERT_TRUE(frame.OnCommand(33008));
    ASSERT_TRUE(SpinUntil([&] { return shown; }, 20000));
    auto days = [&] {
      auto ini = IniTreeDb::Load(home + "/vrserver.ini");
      std::string v;
      return ini && ini->GetValue("RspCleaner", "Days", v) == 1 ? v : std::string();
    };
    EXPECT_TRUE(SpinUntil([&] { return days() == "16414"; }, 20000)) << days();
  }

  jobs.reset();
  net.Stop();
}

}  // namespace
}  // namespace vr::e2e
