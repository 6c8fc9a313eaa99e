// The Reports page end to end on loopback machines 127.187.<pid>.x: a real
// server, the console's machine with its agent, and two agents on simulated
// Windows machines that never checked for updates, so that their results
// carry the update chart and the "winupdate.tsi" resolver. The console runs in
// this process (offscreen) with the page's views. Create report (108) orders
// a report of the newest results; it is selected in "default" and shown by
// sections, computers and charts; the charts export as an HTML page with its
// "NAME files/chart1.bmp"; the print holds the title and a computer. "Audit"
// is made, the report moved into it and deleted there (the server's folders
// looked at), "default" emptied and "Audit" deleted. The resolver lists the
// template under the catalogue's spelling, and Run task opens the new-task
// wizard (a recording double) with both machines in [Destination].
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/proto/messages.h"
#include "console/reports/CCreateReportDlg.h"
#include "console/reports/CPageReports.h"
#include "console/reports/CReportFilesView.h"
#include "console/reports/CReportFoldersView.h"
#include "console/reports/CReportListCtrl.h"
#include "console/reports/CReportResolverDlg.h"
#include "console/reports/CReportView.h"
#include "console/reports/charts/ChartReportView.h"
#include "console/reports/report_jobs.h"
#include "console/reports/tests/report_test_support.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/testing/recording_new_task_wizard.h"
#include "console/shell/widgets/CAListCtrl.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"
#include "tests/e2e/harness/winupdate_network.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using namespace vr::console;
using console::testing::QtReportsUi;
using console::testing::SpinUntil;

const LoopbackBlock kNet{187, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kFirst = kNet.host(3);
const uint32_t kSecond = kNet.host(4);

// Where a picture of a view goes (VR_SHOT_DIR), when asked for.
void Keep(QWidget* w, const char* name) {
  const char* dir = std::getenv("VR_SHOT_DIR");
  if (dir == nullptr || *dir == 0) return;
  (void)w->grab().save(QString::fromUtf8(dir) + "/" + name, "PNG");
}

std::string PdfText(const std::string& pdf) {
  const std::string txt = pdf + ".txt";
  if (std::system(("pdftotext -layout '" + pdf + "' '" + txt + "'").c_str()) != 0) return {};
  return read_text(txt);
}

int RepFiles(const std::string& folder) {
  std::error_code ec;
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder, ec)) n += e.path().extension() == ".rep";
  return n;
}

class RepPageE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }
  TempDir tmp_{"vr_e2e_reportspage"};
};

TEST_F(RepPageE2E, AReportMadeShownPrintedMovedDeletedAndResolved) {
  QtReportsUi ui;
  WinUpdateNetwork net(tmp_, kServer, kConsole, {kFirst, kSecond});
  ASSERT_NO_FATAL_FAILURE(net.Start(ui));
  ConsoleContext& ctx = net.ctx();
  const std::string& home = net.home();
  const std::vector<uint32_t>& ids = net.ids();

  // The console's clients, as its Clients page would have them.
  int listed = 0;
  std::thread lister([&] {
    ServerRequests requests(ctx, ui, {});
    listed = requests.RequestMachinesList();
  });
  ASSERT_TRUE(SpinUntil([&] { return !ctx.tables.snapshot().clients.empty(); }, 30000));
  lister.join();
  ASSERT_EQ(listed, 1);

  auto jobs = std::make_unique<ReportJobs>(ctx, ui, ui.link);
  std::vector<std::string> boxes;
  MessageBoxFn box = [&boxes](QWidget*, const QString& text, const QString&, MessageIcon,
                              QMessageBox::StandardButtons) {
    boxes.push_back(text.toStdString());
    return static_cast<int>(QMessageBox::Yes);
  };
  console::testing::RecordingNewTaskWizard wizard;
  auto views = std::make_unique<ReportsPageViews>(*jobs, box, &wizard);
  QWidget window;
  window.resize(1000, 700);
  auto* page = new CPageReports(*views, &window);
  ASSERT_TRUE(page->Create(141, &window));
  page->resize(1000, 700);
  window.show();
  CReportFoldersView* folders = views->Folders();
  CReportFilesView* list = views->Files();
  CReportView* report = views->Report();

  // 108: a report of the newest result of each machine.
  ReportWizardAnswers answers;
  answers.template_path = home + "/Task Templates/WinUpdate.tsi";
  answers.machines = ids;
  answers.start = {0, 0, 0, 1, 1, 2000};
  answers.end = {23, 59, 59, 31, 12, 2099};
  answers.multiple_results = false;
  answers.name = "wu";
  answers.description = "Updates";
  int orders = 0;
  folders->start_wizard = [&] {
    ++orders;
    auto* dialog = new CCreateReportDlg(*jobs, answers);
    dialog->SetMessageBox(box);
    dialog->Start();
  };
  ASSERT_TRUE(folders->OnCommand(CReportFoldersView::kCmdCreate));
  EXPECT_EQ(orders, 1);
  // A second 108 while the report is being made does nothing.
  ASSERT_TRUE(folders->OnCommand(CReportFoldersView::kCmdCreate));
  EXPECT_EQ(orders, 1);
  // The administrator closes the progress dialog once it is done; the report
  // is then selected in "default" and shown once the list holds it.
  ASSERT_TRUE(SpinUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<CCreateReportDlg*>(w);
      if (dialog != nullptr && dialog->isVisible() && dialog->Finished() && !dialog->Job().WorkerRunning()) {
        Keep(dialog, "reportspage-progress.png");
        dialog->reject();
      }
    }
    return !report->ShownPath().empty();
  }, 90000))
      << (boxes.empty() ? read_text(home + "/vrserver.log") : boxes.back());
  EXPECT_EQ(list->Folder(), "default");
  EXPECT_TRUE(folders->FolderItem("default")->isSelected());
  ASSERT_GE(list->RowOf("wu.rep"), 0);
  EXPECT_EQ(list->List()->topLevelItem(list->RowOf("wu.rep"))->text(6).toStdString(), "local");
  const std::string first = "WU-" + addr_text(kFirst), second = "WU-" + addr_text(kSecond);
  auto listed_text = [&] {
    std::string all;
    QAbstractItemModel* m = report->List()->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      for (int c = 0; c < m->columnCount(); ++c) all += m->index(r, c).data().toString().toStdString() + "|";
      all += "\n";
    }
    return all;
  };
  EXPECT_NE(listed_text().find(first), std::string::npos) << listed_text();
  const std::string kept = tmp_.sub("kept.rep");
  ASSERT_TRUE(fs::copy_file(report->ShownPath(), kept));
  Keep(&window, "reportspage-sections.png");
  ASSERT_TRUE(report->OnCommand(CReportView::kCmdComputers));
  EXPECT_NE(listed_text().find(second), std::string::npos);
  Keep(&window, "reportspage-computers.png");
  ASSERT_TRUE(report->Action(CReportView::kCmdCharts)->isEnabled());
  ASSERT_TRUE(report->OnCommand(CReportView::kCmdCharts));
  EXPECT_EQ(report->Charts()->chart_count(), 1);
  Keep(&window, "reportspage-charts.png");

  // The charts as an HTML page with their images beside it.
  ui.save_path = tmp_.sub("export") + ".html";
  ASSERT_TRUE(report->OnCommand(CReportView::kCmdExport));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "The chart was successfully exported.");
  EXPECT_NE(read_text(ui.save_path).find("export files/chart1.bmp"), std::string::npos) << read_text(ui.save_path);
  EXPECT_TRUE(fs::exists(tmp_.sub("export files") + "/chart1.bmp"));

  // Printed: the title and a computer.
  const std::string pdf = tmp_.sub("printed.pdf");
  report->ask_printer = [&pdf](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  };
  ASSERT_TRUE(report->OnCommand(CReportView::kCmdComputers));
  ASSERT_TRUE(report->OnCommand(CReportView::kCmdPrint));
  const std::string printed = PdfText(pdf);
  EXPECT_NE(printed.find("Updates"), std::string::npos) << printed;  // the description under the title
  EXPECT_NE(printed.find(first), std::string::npos) << printed;

  // The resolver: the catalogue's "WinUpdate.tsi" for the report's
  // "winupdate.tsi"; Run task with both machines.
  bool picked = false;
  QTimer pick;
  QObject::connect(&pick, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<CReportResolverDlg*>(w);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      picked = true;
      EXPECT_EQ(dialog->Tasks()->topLevelItemCount(), 1);
      EXPECT_EQ(dialog->Computers()->topLevelItemCount(), 2);
      Keep(dialog, "reportspage-resolver.png");
      dialog->RunButton()->click();
    }
  });
  pick.start(50);
  ASSERT_TRUE(report->OnCommand(CReportView::kCmdResolve));
  pick.stop();
  EXPECT_TRUE(picked) << (boxes.empty() ? "" : boxes.back());
  ASSERT_TRUE(SpinUntil([&] { return !wizard.runs().empty(); }, 30000));
  const auto run = wizard.runs().front();
  EXPECT_EQ(fs::path(run.request.template_path).filename().string(), "WinUpdate.tsi");
  EXPECT_NE(run.template_text.find(hex_id(ids[0])), std::string::npos) << run.template_text;
  EXPECT_NE(run.template_text.find(hex_id(ids[1])), std::string::npos) << run.template_text;

  // "Audit": made, the report moved in, then deleted there.
  const std::string reports = home + "/Task Results/report";
  folders->ask_name = [](QWidget*, std::string* n, bool) {
    *n = "Audit";
    return true;
  };
  int answered = 0;
  QObject::connect(folders, &CReportFoldersView::requestDone, [&answered](int, int status) {
    answered += status != 0 ? 1 : 100;
  });
  ASSERT_TRUE(folders->OnCommand(CReportFoldersView::kCmdNew));
  ASSERT_TRUE(SpinUntil([&] { return answered > 0; }, 20000));
  ASSERT_EQ(answered, 1);
  ASSERT_TRUE(fs::is_directory(reports + "/Audit"));
  ASSERT_NE(folders->FolderItem("Audit"), nullptr);
  folders->setCurrentItem(folders->FolderItem("default"));
  QTreeWidgetItem* row = list->List()->topLevelItem(list->RowOf("wu.rep"));
  row->setCheckState(0, Qt::Checked);
  int audit = -1;
  for (size_t i = 0; i < folders->Rows().size(); ++i) {
    if (folders->Rows()[i].name == "Audit") audit = static_cast<int>(i);
  }
  ASSERT_GE(audit, 0);
  ASSERT_TRUE(list->OnCommand(CReportFilesView::kCmdMoveFirst + audit));
  ASSERT_TRUE(SpinUntil([&] { return fs::exists(reports + "/Audit/wu.rep"); }, 20000));
  EXPECT_EQ(RepFiles(reports), 0);
  // The server's refresh brings the list with the report in "Audit".
  ASSERT_TRUE(SpinUntil([&] {
    QTreeWidgetItem* a = folders->FolderItem("Audit");
    return a != nullptr && a->text(0) == QStringLiteral("Audit (1)");
  }, 20000));
  folders->setCurrentItem(folders->FolderItem("Audit"));
  ASSERT_EQ(list->List()->topLevelItemCount(), 1);
  list->List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
  ASSERT_TRUE(list->OnCommand(CReportFilesView::kCmdDelete));
  ASSERT_TRUE(SpinUntil([&] { return !fs::exists(reports + "/Audit/wu.rep"); }, 20000));

  // "default" emptied (a report planted there first), "Audit" deleted.
  ASSERT_TRUE(fs::copy_file(kept, reports + "/planted.rep"));
  folders->setCurrentItem(folders->FolderItem("default"));
  answered = 0;
  ASSERT_TRUE(folders->OnCommand(CReportFoldersView::kCmdEmpty));
  ASSERT_TRUE(SpinUntil([&] { return answered > 0; }, 20000));
  // The server empties it on a thread of its own.
  EXPECT_TRUE(SpinUntil([&] { return RepFiles(reports) == 0; }, 20000));
  folders->setCurrentItem(folders->FolderItem("Audit"));
  answered = 0;
  ASSERT_TRUE(folders->OnCommand(CReportFoldersView::kCmdDelete));
  ASSERT_TRUE(SpinUntil([&] { return answered > 0; }, 20000));
  EXPECT_TRUE(SpinUntil([&] { return !fs::exists(reports + "/Audit"); }, 20000));
  EXPECT_TRUE(SpinUntil([&] { return folders->FolderItem("Audit") == nullptr; }, 20000));

  delete page;
  views.reset();
  jobs.reset();
  net.Stop();
}

}  // namespace
}  // namespace vr::e2e
