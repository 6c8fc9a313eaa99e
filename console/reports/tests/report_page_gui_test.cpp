// The Reports page offscreen against a scripted server: the folders tree and
// its commands, the files list, the report view's pages, printing and export,
// the resolver dialog, and the views kept across page rebuilds.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QFontMetrics>
#include <QApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/proto/payloads.h"
#include "common/ini/ini_tree.h"
#include "common/proto/messages.h"
#include "console/reports/CPageReports.h"
#include "console/reports/CReportFilesView.h"
#include "console/reports/CReportFoldersView.h"
#include "console/reports/CReportListCtrl.h"
#include "console/reports/CReportResolverDlg.h"
#include "console/reports/CReportView.h"
#include "console/reports/charts/ChartReportView.h"
#include "console/reports/report_jobs.h"
#include "console/reports/tests/report_test_support.h"
#include "console/shell/core/testing/scripted_server_fixture.h"
#include "console/shell/widgets/CAListCtrl.h"
#include "console/shell/widgets/CAStatic.h"

namespace vr::console {
namespace {

using testing::QtReportsUi;
using testing::ScriptedServerFixture;
using testing::silent;
using testing::SpinUntil;

// Test paths are made by plain joining, so both fixture macros have to end with a path separator.
// The strings below depend on this one, which is initialized first because it stands first in the
// file.
const std::string kFixtures = VR_REPORT_FIXTURES;
const std::string kWeekly = kFixtures + "weekly.rep";     // a resolver template, no charts
// Adjacent literals are joined when compiling, so the macro has to expand to a string literal, not
// to an expression.
const std::string kCharts = VR_CHART_FIXTURES "charts.rep";  // two charts

// Text of a PDF (pdftotext).
std::string PdfText(const std::string& pdf) {
  // The text goes beside the PDF and is overwritten on each call, so one path can be printed and
  // read again within a test.
  const std::string txt = pdf + ".txt";
  // The quotes keep a path with blanks as one word for the shell; -layout keeps a label and its
  // value on one line, as on the page.
  const std::string cmd = "pdftotext -layout '" + pdf + "' '" + txt + "'";
  // A failed conversion gives an empty text. Checks that a word is absent would pass on it, so
  // callers first look for a word that must be there.
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(txt);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own ReportJobs and set of page views over the base fixture's context.
// Whatever would wait for a user is replaced by a hook: message boxes are recorded, the wizard is
// counted, and the tests set the name, printer and download hooks themselves. Tests then drive the
// views through OnCommand() and read the widgets back.
class RepPageGui : public ScriptedServerFixture {
 protected:
  // These base members are set in the constructor because the framework runs it before SetUp(),
  // where the base class does its own set-up. In the body qt_ui_ is already built, so its address
  // can be handed over.
  RepPageGui() {
    address_block_ = 183;
    dispatcher_ui_ = &qt_ui_;
  }
  // The base goes first since every later line uses ctx_. The jobs come before the views, which
  // are built on a reference to them.
  void SetUp() override {
    ScriptedServerFixture::SetUp();
    // The server name becomes part of a local copy's file name, as in "default_srv_weekly.rep", so
    // tests that place such files rely on it.
    ctx_->set_server_name("srv");
    std::filesystem::create_directories(ctx_->results_folder());
    std::filesystem::create_directories(ctx_->temp_folder());
    jobs_ = std::make_unique<ReportJobs>(*ctx_, qt_ui_, qt_ui_.link);
    views_ = std::make_unique<ReportsPageViews>(*jobs_, Box());
    views_->Folders()->start_wizard = [this] { ++wizards_; };
  }
  // Tears down in the reverse order of SetUp(): the views go while the jobs they refer to still
  // exist, and the context behind both goes last.
  void TearDown() override {
    views_.reset();
    // Events still queued are delivered here, after the views are gone but while the jobs can
    // still receive them.
    QApplication::processEvents();
    jobs_.reset();
    ScriptedServerFixture::TearDown();
  }
  // Answers Yes to any question, so a confirmation neither blocks a test nor stops a command. The
  // function holds this fixture's pointer and must not outlive it.
  MessageBoxFn Box() {
    return [this](QWidget*, const QString& text, const QString&, MessageIcon, QMessageBox::StandardButtons) {
      boxes_.push_back(text.toStdString());
      return static_cast<int>(QMessageBox::Yes);
    };
  }
  // A '-' entry belongs to the nearest '+' entry before it: "default" has two reports, "Audit" one
  // and "Zeta" none. The folders are out of order on purpose for the tree to sort, and a test that
  // relies on labels or counts has to change with this list.
  static proto::ReportFolderList List() {
    proto::ReportFolderList list;
    list.folder = "/srv/reports";
    list.separator = '/';
    list.entries = {{'+', "Zeta"}, {'+', "default"}, {'-', "weekly.rep"}, {'-', "other.rep"},
                    {'+', "Audit"}, {'-', "a1.rep"}};
    return list;
  }
  // Reads only the children of the root item. An empty tree has no root, and the result is then
  // empty instead of a crash.
  std::vector<std::string> TreeLabels() const {
    std::vector<std::string> out;
    QTreeWidgetItem* root = views_->Folders()->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) out.push_back(root->child(i)->text(0).toStdString());
    return out;
  }

  QtReportsUi qt_ui_;
  std::unique_ptr<ReportJobs> jobs_;
  std::unique_ptr<ReportsPageViews> views_;
  // Texts in the order shown, not cleared during a test, so the sizes expected below are running
  // totals.
  std::vector<std::string> boxes_;
  int wizards_ = 0;
};

TEST_F(RepPageGui, TreeAndFilesFromAFolderList) {
  CReportFoldersView* folders = views_->Folders();
  // Both testers are attached before the list is loaded, so they watch the models being filled.
  // Fatal mode aborts at the first inconsistent change instead of letting a broken model pass.
  QAbstractItemModelTester tree_tester(folders->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester files_tester(views_->Files()->List()->model(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
  // A local copy of one report of "default": its row shows the header.
  ASSERT_TRUE(std::filesystem::copy_file(kWeekly, ctx_->results_folder() + "default_srv_weekly.rep"));
  folders->LoadFolderList(List());
  // "default" leads although "Audit" sorts before it, the others follow by name, and a folder
  // without reports has no number.
  EXPECT_EQ(TreeLabels(), (std::vector<std::string>{"default (2)", "Audit (1)", "Zeta"}));
  EXPECT_EQ(folders->topLevelItem(0)->text(0).toStdString(), "Report folders");
  (void)folders->OnCommand(CReportFoldersView::kCmdCounts);
  // The command switched the counts off and relabelled the rows in place, with no new list from
  // the server.
  EXPECT_EQ(TreeLabels(), (std::vector<std::string>{"default", "Audit", "Zeta"}));

  // Making a folder current is what fills the files list; nothing else loads it here.
  folders->setCurrentItem(folders->FolderItem("default"));
  CAListCtrl* list = views_->Files()->List();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // Rows are looked up by name because the list sorts its rows, so the server's order says nothing
  // about them.
  const int weekly = views_->Files()->RowOf("weekly.rep");
  const int other = views_->Files()->RowOf("other.rep");
  ASSERT_GE(weekly, 0);
  ASSERT_GE(other, 0);
  // The title has angle brackets and an ampersand, which must arrive as plain characters and not
  // be read as markup.
  EXPECT_EQ(list->topLevelItem(weekly)->text(1).toStdString(), "Weekly scan <all offices> & labs");
  EXPECT_EQ(list->topLevelItem(weekly)->text(3).toStdString(), "06/01/2007");
  EXPECT_EQ(list->topLevelItem(weekly)->text(6).toStdString(), "local");
  // Columns 1 to 5 come from the report's header, which can be read only from a local copy.
  for (int c = 1; c <= 5; ++c) EXPECT_EQ(list->topLevelItem(other)->text(c).toStdString(), "---") << c;
  EXPECT_EQ(list->topLevelItem(other)->text(6).toStdString(), "remote");

  // Opening the local copy shows it; the other one is downloaded first.
  std::vector<std::string> downloads;
  // Records the path asked for and reports failure, so the view must stay empty afterwards. The
  // path has no folder part because reports of "default" lie directly in the server's report
  // folder.
  views_->Files()->download = [&](const std::string& remote, const std::string&) {
    downloads.push_back(remote);
    return false;
  };
  list->setCurrentItem(list->topLevelItem(other));
  (void)views_->Files()->OnCommand(CReportFilesView::kCmdOpen);
  EXPECT_EQ(downloads, (std::vector<std::string>{"/srv/reports/other.rep"}));
  EXPECT_TRUE(views_->Report()->ShownPath().empty());
  // Without this the first row could stay selected and the next open command would act on it too.
  list->clearSelection();
  list->setCurrentItem(list->topLevelItem(weekly));
  (void)views_->Files()->OnCommand(CReportFilesView::kCmdOpen);
  EXPECT_EQ(views_->Report()->ShownPath(), ctx_->results_folder() + "default_srv_weekly.rep");
  // The label shows the report's own name, not the longer name of the local copy.
  EXPECT_EQ(views_->Report()->Label(0)->GetSecondText().toStdString(), "weekly.rep");
}

// A report listed before its copy is here shows "---"; once opened, its
// header's date and size texts are shown whole, not cut to the width of "---".
TEST_F(RepPageGui, DailyWorkDownloadedReportsColumnsFitTheirTexts) {
  CReportFoldersView* folders = views_->Folders();
  folders->LoadFolderList(List());
  folders->setCurrentItem(folders->FolderItem("default"));
  CAListCtrl* list = views_->Files()->List();
  // Plays a download that works by copying the weekly fixture to the local path asked for, so
  // "other.rep" gets that report's header.
  views_->Files()->download = [](const std::string&, const std::string& local) {
    return std::filesystem::copy_file(kWeekly, local);
  };
  const int other = views_->Files()->RowOf("other.rep");
  ASSERT_GE(other, 0);
  list->setCurrentItem(list->topLevelItem(other));
  (void)views_->Files()->OnCommand(CReportFilesView::kCmdOpen);
  // Has to hold before the widths are measured: with "---" still in the cells, the width checks
  // below would pass without proving anything.
  ASSERT_EQ(list->topLevelItem(other)->text(3).toStdString(), "06/01/2007");
  // The list's own font is used, and the bare text width is the lower bound; cell margins would
  // only add to it.
  const QFontMetrics metrics(list->font());
  for (int column : {3, 4, 5}) {  // From, To, Size
    const QString text = list->topLevelItem(other)->text(column);
    EXPECT_GE(list->columnWidth(column), metrics.horizontalAdvance(text)) << text.toStdString();
  }
}

TEST_F(RepPageGui, FolderCommandsSendOnlyWhatTheyMust) {
  script(proto::kMsgReportNewFolder, silent(1));
  script(proto::kMsgReportRenameFolder, silent(1));
  script(proto::kMsgReportDeleteFolder, silent(1));
  CReportFoldersView* folders = views_->Folders();
  folders->LoadFolderList(List());
  std::string answer;
  // Takes the place of the name dialog. It reads `answer` by reference, so setting that variable
  // before a command chooses what the user types.
  folders->ask_name = [&answer](QWidget*, std::string* name, bool) {
    *name = answer;
    return true;
  };
  int done = 0;
  // Requests finish later through the event loop, so the tests wait on this counter before they
  // look at payloads or at the changed tree.
  QObject::connect(folders, &CReportFoldersView::requestDone, [&done](int, int) { ++done; });
  // A listed name is refused before anything is sent.
  answer = "Audit";
  (void)folders->OnCommand(CReportFoldersView::kCmdNew);
  // The refusal is decided locally and shown at once, so no waiting is needed here.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Invalid folder name : folder exists!");
  answer = "Weekly";
  (void)folders->OnCommand(CReportFoldersView::kCmdNew);
  ASSERT_TRUE(SpinUntil([&] { return done == 1; }));
  EXPECT_EQ(last_payload(proto::kMsgReportNewFolder), testing::text_with_nul("Weekly"));
  // The new folder is put in its sorted place, before "Zeta", and without a number as it holds no
  // reports.
  EXPECT_EQ(TreeLabels(), (std::vector<std::string>{"default (2)", "Audit (1)", "Weekly", "Zeta"}));

  // A rename to the same name or to a listed one sends nothing.
  folders->setCurrentItem(folders->FolderItem("Audit"));
  answer = "Audit";
  (void)folders->OnCommand(CReportFoldersView::kCmdRename);
  answer = "Zeta";
  (void)folders->OnCommand(CReportFoldersView::kCmdRename);
  // Just one more box for two attempts: the unchanged name is passed over silently, while the
  // listed name is refused with a message.
  EXPECT_EQ(boxes_.size(), 2u);
  answer = "Checks";
  (void)folders->OnCommand(CReportFoldersView::kCmdRename);
  ASSERT_TRUE(SpinUntil([&] { return done == 2; }));
  // Three rename commands were given by now and only "Checks" reached the server.
  EXPECT_EQ(count(proto::kMsgReportRenameFolder), 1);
  proto::RenameFolder renamed;
  ASSERT_TRUE(proto::decode_rename_folder(last_payload(proto::kMsgReportRenameFolder), &renamed));
  EXPECT_EQ(renamed, (proto::RenameFolder{"Audit", "Checks"}));
  // The renamed folder keeps its report, hence the (1), and moves to the place of its new name.
  EXPECT_EQ(TreeLabels(), (std::vector<std::string>{"default (2)", "Checks (1)", "Weekly", "Zeta"}));

  // "default" is neither renamed nor deleted.
  folders->setCurrentItem(folders->FolderItem("default"));
  (void)folders->OnCommand(CReportFoldersView::kCmdRename);
  (void)folders->OnCommand(CReportFoldersView::kCmdDelete);
  // Still the one rename from before. The missing delete does not come from a declined question
  // either, since Box() answers Yes.
  EXPECT_EQ(count(proto::kMsgReportRenameFolder), 1);
  EXPECT_EQ(count(proto::kMsgReportDeleteFolder), 0);
}

TEST_F(RepPageGui, CreateReportIdlesWhileAJobRuns) {
  // Marks the jobs as busy until DialogGone(), so the two calls must be paired. The command is
  // ignored in between, not queued: after the second try the count is 1, not 2.
  jobs_->DialogShown();
  (void)views_->Folders()->OnCommand(CReportFoldersView::kCmdCreate);
  EXPECT_EQ(wizards_, 0);
  jobs_->DialogGone();
  (void)views_->Folders()->OnCommand(CReportFoldersView::kCmdCreate);
  EXPECT_EQ(wizards_, 1);
}

TEST_F(RepPageGui, ChartsOnlyForReportsWithCharts) {
  CReportView* view = views_->Report();
  view->resize(800, 500);
  view->ShowReport(kWeekly, "weekly.rep");
  // The two fixtures are opposites: weekly.rep names a resolver template and has no charts,
  // charts.rep has charts and no template. Each therefore enables one action and disables the
  // other.
  EXPECT_FALSE(view->Action(CReportView::kCmdCharts)->isEnabled());
  EXPECT_TRUE(view->Action(CReportView::kCmdResolve)->isEnabled());
  (void)view->OnCommand(CReportView::kCmdCharts);
  // Calling the handler directly goes past the disabled action, so the command itself has to
  // refuse as well.
  EXPECT_EQ(view->Page(), kReportPageSections);

  view->ShowReport(kCharts, "charts.rep");
  EXPECT_TRUE(view->Action(CReportView::kCmdCharts)->isEnabled());
  EXPECT_FALSE(view->Action(CReportView::kCmdResolve)->isEnabled());
  (void)view->OnCommand(CReportView::kCmdCharts);
  EXPECT_EQ(view->Page(), kReportPageCharts);
  EXPECT_EQ(view->Charts()->chart_count(), 2);
  // isHidden() tells whether the widget itself was hidden; isVisible() would be false for every
  // child here, because the window is not shown.
  EXPECT_TRUE(view->List()->isHidden());
  // A report shown on the charts page returns to the sections.
  view->ShowReport(kWeekly, "weekly.rep");
  EXPECT_EQ(view->Page(), kReportPageSections);
  EXPECT_FALSE(view->List()->isHidden());
  EXPECT_TRUE(view->Charts()->isHidden());
  // The toolbar has to follow a page change that came from loading a report and not from a click.
  EXPECT_TRUE(view->Action(CReportView::kCmdSections)->isChecked());
  (void)view->OnCommand(CReportView::kCmdComputers);
  EXPECT_EQ(view->Page(), kReportPageComputers);
  view->ClearReport();
  EXPECT_FALSE(view->Action(CReportView::kCmdPrint)->isEnabled());
}

TEST_F(RepPageGui, PrintSummaryHoldsHeaderAndSummaryOnly) {
  CReportView* view = views_->Report();
  view->ShowReport(kWeekly, "weekly.rep");
  const std::string pdf = ctx_->temp_folder() + "printed.pdf";
  // Takes the place of the print dialog: true means the user pressed Print, and the settings made
  // here are those the dialog would have left in the printer.
  view->ask_printer = [&pdf](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  };
  (void)view->OnCommand(CReportView::kCmdPrintSummary);
  const std::string summary = PdfText(pdf);
  // These two words must be found first, as the absence checks below would also pass on an empty
  // text.
  EXPECT_NE(summary.find("Weekly scan"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Files scanned"), std::string::npos) << summary;
  // The details are left out: the item "Infected files" and its values.
  EXPECT_EQ(summary.find("Infected"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("eicar"), std::string::npos) << summary;
  (void)view->OnCommand(CReportView::kCmdPrintAll);
  // The same file was printed over, so this text shows only what the second command printed.
  const std::string all = PdfText(pdf);
  EXPECT_NE(all.find("Infected"), std::string::npos) << all;
  EXPECT_NE(all.find("eicar"), std::string::npos) << all;
}

TEST_F(RepPageGui, ExportSaysDoneOnlyWhenWrittenWhole) {
  CReportView* view = views_->Report();
  view->ShowReport(kWeekly, "weekly.rep");
  const std::string target = ctx_->temp_folder() + "out.html";
  qt_ui_.save_path = target;
  (void)view->OnCommand(CReportView::kCmdExportAll);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "The report was exported succesfully.");
  // Kept to prove further down that a failed export leaves an earlier file untouched.
  const auto first = read_file(target);
  ASSERT_TRUE(first);
  // A folder that cannot be written: 723, nothing claimed.
  qt_ui_.save_path = ctx_->temp_folder() + "no/such/dir/out.html";
  (void)view->OnCommand(CReportView::kCmdExportSummary);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1], "Error opening HTML file!");
  EXPECT_EQ(read_file(target), first);
}

TEST_F(RepPageGui, ResolverLists) {
  std::unique_ptr<IniTreeDb> cat = IniTreeDb::FromText(
      "/nonexistent/c.dat",
      "[Templates]\nFiles=2\n[Template0]\nFileName=x/Scan.TSK\nScriptName=Virus scan\n"
      "[Template1]\nFileName=y\\fix.tsk\nScriptName=Fix\n");
  // The last two values are the machine id and the position of the template in the report: "ws01"
  // and "lab" belong to position 0, "ws02" to position 1.
  std::vector<ReportResolverComputer> computers = {
      {"ws01", {10, 0, 0, 1}, 11, 0}, {"ws02", {10, 0, 0, 2}, 12, 1}, {"lab", {10, 0, 0, 3}, 13, 0}};
  // The catalogue has Scan.TSK but no none.tsk, so of the three names the report gives, two can
  // become rows.
  CReportResolverDlg dialog(ReadResolverCatalogue(*cat), {"scan.tsk", "scan.tsk", "none.tsk"}, computers,
                            ctx_->temp_folder(), Box());
  QAbstractItemModelTester tasks(dialog.Tasks()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester comps(dialog.Computers()->model(),
                                 QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(dialog.Fill());
  ASSERT_EQ(dialog.Tasks()->topLevelItemCount(), 2);  // named twice: two rows
  ASSERT_EQ(dialog.Computers()->topLevelItemCount(), 2);
  // The first task is current after Fill(), so its computers are "ws01" and "lab"; "ws02" is
  // passed over and "lab" becomes the second row.
  EXPECT_EQ(dialog.Computers()->topLevelItem(1)->text(1).toStdString(), "10.0.0.3");
  // Computers start checked, so the button first offers the opposite.
  EXPECT_EQ(dialog.SelectAllButton()->text().toStdString(), "Unselect All");
  // One computer left is enough to run. The button offers "Unselect All" only while every box is
  // checked.
  dialog.Computers()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  EXPECT_TRUE(dialog.RunButton()->isEnabled());
  EXPECT_EQ(dialog.SelectAllButton()->text().toStdString(), "Select All");
  dialog.Computers()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(dialog.RunButton()->isEnabled());
  dialog.SelectAllButton()->click();
  EXPECT_TRUE(dialog.RunButton()->isEnabled());
  // The second row: the report's second position, no computers of its own.
  dialog.Tasks()->setCurrentItem(dialog.Tasks()->topLevelItem(1));
  // "ws02" is the one computer at position 1. Changing the task refills this list.
  EXPECT_EQ(dialog.Computers()->topLevelItemCount(), 1);
  dialog.Tasks()->setCurrentItem(dialog.Tasks()->topLevelItem(0));
  // Called directly instead of running the dialog, so no event loop is needed and the result can
  // be read right after.
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.ChosenTemplate(), "Scan.TSK");  // the catalogue's spelling
  // Going back to the first task listed its computers again with both checked, so the ids of
  // "ws01" and "lab" come back in row order.
  EXPECT_EQ(dialog.ChosenMachines(), (std::vector<uint32_t>{11, 13}));

  // "other.tsk" is not in the catalogue, so no row can be built: Fill() says so in a box and
  // returns false, which tells the caller not to open the dialog.
  CReportResolverDlg none(ReadResolverCatalogue(*cat), {"other.tsk"}, computers, ctx_->temp_folder(), Box());
  EXPECT_FALSE(none.Fill());
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back(), "No valid resolver templates found! Please install templates and try again!");
}

TEST_F(RepPageGui, ViewsOutliveThePages) {
  views_->Folders()->LoadFolderList(List());
  QSplitter* splitter = views_->Splitter();
  // The second round proves that the splitter given back by one page can be taken by the next.
  for (int round = 0; round < 2; ++round) {
    QWidget tab;
    auto* page = new CPageReports(*views_, &tab);
    ASSERT_TRUE(page->Create(141, &tab));
    EXPECT_EQ(splitter->parentWidget(), page);
    EXPECT_FALSE(splitter->isHidden());
    delete page;
    // Qt deletes a widget's children with it, so the page must let go of the splitter before it
    // dies; otherwise every view would be lost with the first page.
    EXPECT_EQ(splitter->parentWidget(), nullptr);
    // A widget without a parent is a window of its own, so it has to be hidden or it would stay on
    // the desktop.
    EXPECT_TRUE(splitter->isHidden());
  }
  // The tree was kept: the list is still there.
  EXPECT_EQ(TreeLabels().size(), 3u);
  // Folder lists still reach the tree while no page shows.
  EXPECT_EQ(jobs_->Sink(), views_->Folders());
}


// ---- printing: one print path for the window and vrreport ----

// The height of each word of a PDF (its first box, pdftotext -bbox), in points.
std::map<std::string, double> WordHeights(const std::string& pdf) {
  QProcess tool;
  tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QString::fromStdString(pdf), QStringLiteral("-")});
  // Also false when the tool could not be started, so a missing pdftotext gives an empty map,
  // which the caller has to check for.
  if (!tool.waitForFinished(60000)) return {};
  const QString text = QString::fromUtf8(tool.readAllStandardOutput());
  // Only the top, the bottom and the word are captured; the horizontal limits are matched to get
  // past them.
  static const QRegularExpression word(
      QStringLiteral(R"re(<word xMin="[-\d.]+" yMin="([-\d.]+)" xMax="[-\d.]+" yMax="([-\d.]+)">([^<]*)</word>)re"));
  std::map<std::string, double> heights;
  for (auto it = word.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    // emplace() does nothing for a word already stored, which is what keeps the first box. A word
    // from 100.0 down to 110.5 is stored as 10.5.
    heights.emplace(m.captured(3).toStdString(), m.captured(2).toDouble() - m.captured(1).toDouble());
  }
  return heights;
}

// The page count of a PDF (pdfinfo); 0 when it cannot be read.
int PdfPages(const std::string& pdf) {
  QProcess tool;
  tool.start(QStringLiteral("pdfinfo"), {QString::fromStdString(pdf)});
  if (!tool.waitForFinished(60000)) return 0;
  static const QRegularExpression pages(QStringLiteral(R"(Pages:\s+(\d+))"));
  // With no match the captured text is empty and toInt() makes it 0, so unreadable output and a
  // missing file look the same to the caller.
  return pages.match(QString::fromUtf8(tool.readAllStandardOutput())).captured(1).toInt();
}

// vrreport run on `args`; its exit status (-1 when it did not run).
int RunVrreport(const QStringList& args) {
  const char* bin = std::getenv("VR_BIN_DIR");
  // The caller expects 0, so a run without this variable fails the test and does not skip it.
  if (bin == nullptr) return -1;
  return QProcess::execute(QString::fromUtf8(bin) + QStringLiteral("/vrreport"), args);
}

// One way of printing from the window, to be compared with what the command line tool prints for
// the same report.
struct PrintCase {
  const char* name;
  int dialog_dpi;  // the resolution the print dialog leaves the printer at; 0 as set up
  bool charts;     // the charts page (vrreport charts-pdf) instead of the page by items (vrreport pdf)
};

// The test framework finds this by overload and shows the case's name; without it a failure would
// print the raw bytes of the struct.
void PrintTo(const PrintCase& c, std::ostream* out) { *out << c.name; }

class DailyWorkReportPrint : public RepPageGui, public ::testing::WithParamInterface<PrintCase> {
 protected:
  // Prints the report page shown in the view from the window, the dialog
  // choosing the PDF file `pdf` (and `dpi` when not 0).
  void PrintFromWindow(int command, const std::string& pdf, int dpi) {
    CReportView* view = views_->Report();
    // The hook stays in the view after this call and holds `pdf` by reference, so the caller's
    // string must live as long as the view can print.
    view->ask_printer = [&pdf, dpi](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf));
      if (dpi != 0) printer.setResolution(dpi);
      return true;
    };
    // A failed ASSERT leaves only this helper; the calling test goes on and then fails on the
    // missing PDF.
    ASSERT_TRUE(view->OnCommand(command));
  }
};

// The text of a report printed from the window is as high as vrreport prints
// it, whatever resolution the print dialog chose, and readable: a 12-pixel
// text of the page is 9 points, its box about 10.5 points high.
TEST_P(DailyWorkReportPrint, TextAsHighAsVrreportPrintsIt) {
  const PrintCase& c = GetParam();
  const std::string report = c.charts ? kCharts : kWeekly;
  const std::string tool_pdf = ctx_->temp_folder() + "tool.pdf", window_pdf = ctx_->temp_folder() + "window.pdf";
  // The server name given to the tool is the one SetUp() gives the context, so both pages can show
  // the same name.
  ASSERT_EQ(RunVrreport({QString::fromUtf8(c.charts ? "charts-pdf" : "pdf"), QString::fromStdString(report),
                         QString::fromStdString(tool_pdf), QStringLiteral("--server"), QStringLiteral("srv")}),
            0);

  CReportView* view = views_->Report();
  view->resize(800, 500);
  view->ShowReport(report, std::filesystem::path(report).filename().string());
  if (c.charts) {
    ASSERT_TRUE(view->OnCommand(CReportView::kCmdCharts));
  }
  // The charts case prints the page now shown, so the switch above has to come first; the other
  // case prints the whole report by items.
  PrintFromWindow(c.charts ? CReportView::kCmdPrint : CReportView::kCmdPrintAll, window_pdf, c.dialog_dpi);

  const std::map<std::string, double> tool = WordHeights(tool_pdf), window = WordHeights(window_pdf);
  ASSERT_FALSE(tool.empty());
  size_t shared = 0;
  // Words found on one side only are skipped, as the two PDFs need not agree in every text. What
  // matters is the height of those they share.
  for (const auto& [word, height] : window) {
    const auto same = tool.find(word);
    if (same == tool.end()) continue;
    ++shared;
    EXPECT_NEAR(height, same->second, 0.05) << "\"" << word << "\"";
  }
  // Without this minimum two PDFs with no word in common would pass, since the loop would compare
  // nothing.
  EXPECT_GE(shared, 10u);
  ASSERT_EQ(window.count("description"), 1u);  // "Report description", 12 pixels
  // 12 pixels at 96 to the inch are 12 * 72 / 96 = 9 points. Were a pixel printed as a whole
  // point, the box would be about 14 points high, outside the 9 to 12 allowed here.
  EXPECT_NEAR(window.at("description"), 10.5, 1.5);
  ASSERT_EQ(window.count("Duridovada"), 1u);  // the page's heading, 20 pixels
  // By the same rule 20 pixels are 15 points, and the taller box may be 15 to 20.
  EXPECT_NEAR(window.at("Duridovada"), 17.5, 2.5);
}

// The case names become part of the test names, so they may hold only letters and digits. The
// resolutions lie far below and far above screen density, where a scale taken from the printer
// would show at once.
INSTANTIATE_TEST_SUITE_P(Dialog, DailyWorkReportPrint,
                         ::testing::Values(PrintCase{"AsSetUp", 0, false}, PrintCase{"At72Dpi", 72, false},
                                           PrintCase{"At1200Dpi", 1200, false},
                                           PrintCase{"ChartsAt1200Dpi", 1200, true}),
                         [](const ::testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

// A report whose texts from agents are 300 KB long prints each of them cut,
// with the mark, on a few pages (whole, they filled hundreds).
TEST_F(RepPageGui, DailyWorkHugeTextsPrintCut) {
  std::string text = *read_text_file(kWeekly);
  const std::string huge(300 * 1024, 'x');
  // The quotes belong to the search text, so a whole value is replaced and the report stays well
  // formed. Only the first place of each value changes.
  for (const std::string value : {"\"C:\\temp\\eicar.com\"", "\"<never scanned>\""}) {
    const size_t at = text.find(value);
    ASSERT_NE(at, std::string::npos) << value;
    text.replace(at, value.size(), "\"" + huge + "\"");
  }
  const std::string report = ctx_->temp_folder() + "huge.rep", pdf = ctx_->temp_folder() + "huge.pdf";
  ASSERT_TRUE(write_file_atomic(report, text));
  CReportView* view = views_->Report();
  view->ShowReport(report, "huge.rep");
  view->ask_printer = [&pdf](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  };
  ASSERT_TRUE(view->OnCommand(CReportView::kCmdPrintAll));
  const int pages = PdfPages(pdf);
  // PdfPages() gives 0 when there is no readable PDF, so this catches a print that failed; the
  // upper limit is the real check for cut texts.
  EXPECT_GE(pages, 1);
  EXPECT_LE(pages, 5);
  const std::string printed = PdfText(pdf);
  // An ellipsis right after an "x" is the mark at the end of a cut text.
  EXPECT_NE(printed.find("x\u2026"), std::string::npos);
  EXPECT_NE(printed.find("Scan time"), std::string::npos) << "the rows after the huge ones are printed";
}

}  // namespace
}  // namespace vr::console
