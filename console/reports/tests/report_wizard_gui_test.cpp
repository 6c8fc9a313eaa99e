// The report wizard, the create-report and download dialogs and the retention
// dialog offscreen, against a scripted server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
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
#include "console/reports/report_step_model.h"
#include "console/reports/tests/report_test_support.h"
#include "console/shell/core/testing/records.h"
#include "console/shell/core/testing/scripted_server_fixture.h"
#include "console/shell/widgets/CClientsTreeCtrl.h"

namespace vr::console {
namespace {

using testing::answer;
using testing::ScriptedServerFixture;
using testing::silent;
using testing::QtReportsUi;
using testing::SpinUntil;

// Drives the report dialogs through their real widgets while a scripted server supplies the
// answers. A test queues those answers, turns pages or presses buttons, then reads the widgets,
// the payloads the server received and the texts in boxes_. Every dialog gets the box function
// from Env(), so its messages land in boxes_ instead of in a window. Downloads and clean-ups go on
// after the call that starts them, so the tests wait with SpinUntil, which also lets the calls
// queued by qt_ui_ run.
class RepJobWizard : public ScriptedServerFixture {
 protected:
  // Set in the constructor so that both values are in place before the base SetUp() runs.
  RepJobWizard() {
    address_block_ = 164;
    dispatcher_ui_ = &qt_ui_;
  }
  // The base goes first because the rest works on ctx_. The server name ends up in local file
  // names, such as default_srv_big.rep in the cancel test.
  void SetUp() override {
    ScriptedServerFixture::SetUp();
    ctx_->set_server_name("srv");
    std::filesystem::create_directories(ctx_->results_folder());
    jobs_ = std::make_unique<ReportJobs>(*ctx_, qt_ui_, qt_ui_.link);
  }
  // Calls still queued for the GUI are delivered while jobs_ is alive. The jobs then go before the
  // base takes down what they were built on.
  void TearDown() override {
    QApplication::processEvents();
    jobs_.reset();
    ScriptedServerFixture::TearDown();
  }
  ReportWizardEnv Env() {
    ReportWizardEnv env{*jobs_, short_waits(), {}};
    // Keeps the message text and answers OK at once, so no test waits for a click. The function
    // captures the fixture, so a dialog holding it must not outlive the test.
    env.box = [this](QWidget*, const QString& text, const QString&, MessageIcon, QMessageBox::StandardButtons) {
      boxes_.push_back(text.toStdString());
      return static_cast<int>(QMessageBox::Ok);
    };
    return env;
  }
  // serve_file() returns the path of the served file, and the answer to the request is built from
  // that path.
  void ServeCatalogue(const std::string& text) {
    script(proto::kMsgGetTaskTemplates,
           answer(serve_file("cat.xtmp", "taskstemplates.dat", std::vector<uint8_t>(text.begin(), text.end()))));
  }
  void ServeClients() {
    using testing::machine;
    // Records that must stay out of the tree: one deleted, one completely deleted and, in the list
    // below, one with id 0. The last argument of machine() is the group: alpha and beta are in 5,
    // while loner has 0 and lands under Others.
    auto deleted = machine(14, "deleted", 4, 0, 5);
    deleted.deleted = 1;
    auto gone = machine(15, "gone", 5, 0, 0);
    gone.completely_deleted = 1;
    script(proto::kMsgGetClients,
           answer(serve_file("m.xtmp", "machines.dat",
                             machines_file({machine(11, "alpha", 1, 5, 5), machine(12, "beta", 2, 0, 5),
                                            machine(0, "noid", 3, 0, 5), deleted, gone,
                                            machine(13, "loner", 6, 0, 0)}))));
    // The groups are put straight into the client tables, not served. No client belongs to group
    // 6, which gives the test a group that can be checked and still selects nobody.
    ctx_->tables.update([&](ClientTables& t) { t.groups = {testing::group(5, "Sales"), testing::group(6, "Empty")}; });
  }
  // Files gives the number of [TemplateN] sections. The first entry has a full path with a space
  // in it and a group; the second has a bare file name and no group.
  static std::string Catalogue() {
    return "[Templates]\nFiles\t= 2\n"
           "[Template0]\nFileName\t= /srv/Task Templates/scan.tsi\nScriptName\t= Virus scan\nGroupName\t= Checks\n"
           "[Template1]\nFileName\t= inv.tsi\nScriptName\t= Inventory\n";
  }
  // The tree item whose text is `text` (first found).
  static QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text) {
    // MatchRecursive is needed to reach items below the top level. Null means absent, which the
    // clients test relies on for the hidden records.
    const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  }
  static QAbstractButton* Next(QWizard& w) {
    // QWizard shows Commit in place of Next on a commit page, so the button that leads on depends
    // on the current page.
    return w.currentPage()->isCommitPage() ? w.button(QWizard::CommitButton) : w.button(QWizard::NextButton);
  }

  // Declared before jobs_, and so destroyed after it: the jobs were built with this object and its
  // link.
  QtReportsUi qt_ui_;
  std::unique_ptr<ReportJobs> jobs_;
  std::vector<std::string> boxes_;
};

// Walks all four pages in order and checks Answers() once a page has been left, when its choices
// have been taken over.
TEST_F(RepJobWizard, PagesCollectTheAnswersAndCheckTheName) {
  ServeCatalogue(Catalogue());
  ServeClients();
  CLogWizardSheet sheet(Env());
  sheet.show();
  sheet.next();  // the template page: the catalogue asked of the server
  ASSERT_EQ(sheet.currentId(), CLogWizardSheet::kTemplate);
  EXPECT_EQ(count(proto::kMsgGetTaskTemplates), 1);
  QTreeWidget* templates = sheet.TemplatePage()->Tree();
  // Watches the model during the selections below; in Fatal mode an inconsistent model ends the
  // test at the change that caused it.
  QAbstractItemModelTester template_tester(templates->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_FALSE(Next(sheet)->isEnabled());
  QTreeWidgetItem* group = Find(templates, "Checks");
  ASSERT_NE(group, nullptr);
  templates->setCurrentItem(group);
  EXPECT_FALSE(Next(sheet)->isEnabled()) << "a folder is no template";
  templates->setCurrentItem(Find(templates, "Virus scan"));
  ASSERT_TRUE(Next(sheet)->isEnabled());
  sheet.next();  // the clients fetched
  ASSERT_EQ(sheet.currentId(), CLogWizardSheet::kClients);
  // The path arrives as the catalogue gave it, with its folder and the space.
  EXPECT_EQ(sheet.Answers().template_path, "/srv/Task Templates/scan.tsi");

  CClientsTreeCtrl* clients = sheet.ClientsPage()->Tree();
  QAbstractItemModelTester clients_tester(clients->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(clients->topLevelItemCount(), 3);  // Sales, Empty, Others
  // alpha and beta. The records noid and deleted are also in group 5, so a missing filter would
  // make this 3 or 4.
  EXPECT_EQ(clients->topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(clients->topLevelItem(2)->text(0), "Others");
  EXPECT_EQ(clients->topLevelItem(2)->childCount(), 1);
  for (const char* absent : {"noid", "deleted", "gone"}) EXPECT_EQ(Find(clients, absent), nullptr) << absent;
  // A checked group without clients keeps Next off.
  CSelectionTreeCtrl::SetCheckState(clients->topLevelItem(1), 2);
  // The boxes are checked from code, so the test sends the signal that stands for a click or a
  // key, and the page looks at the selection again.
  emit clients->clickedOrKeyPressed();
  EXPECT_FALSE(Next(sheet)->isEnabled());
  CSelectionTreeCtrl::SetCheckState(Find(clients, "beta"), 2);
  CSelectionTreeCtrl::SetCheckState(Find(clients, "loner"), 2);
  emit clients->clickedOrKeyPressed();
  ASSERT_TRUE(Next(sheet)->isEnabled());
  sheet.next();
  ASSERT_EQ(sheet.currentId(), CLogWizardSheet::kSettings);
  // 12 is beta from Sales and 13 is loner from Others. The group Empty is still checked but adds
  // no id, and alpha is left out although its group mate is chosen.
  EXPECT_EQ(sheet.Answers().machines, (std::vector<uint32_t>{12, 13}));
  EXPECT_FALSE(sheet.button(QWizard::BackButton)->isEnabled()) << "the clients page is not asked again";

  sheet.SettingsPage()->From()->setDateTime(QDateTime(QDate(2007, 1, 1), QTime(0, 0, 0)));
  sheet.SettingsPage()->To()->setDateTime(QDateTime(QDate(2007, 1, 31), QTime(23, 59, 59)));
  sheet.SettingsPage()->Single()->setChecked(true);
  // A single report needs no start, so the field is disabled, yet the date set before still goes
  // into the proposed name below.
  EXPECT_FALSE(sheet.SettingsPage()->From()->isEnabled());
  sheet.next();
  ASSERT_EQ(sheet.currentId(), CLogWizardSheet::kFinal);
  EXPECT_FALSE(sheet.Answers().multiple_results);
  // Each half is hour, minute, second, day, month and year without separators: 00:00:00 on
  // 01.01.2007 gives 00000001012007, and 23:59:59 on 31.01.2007 gives 23595931012007.
  EXPECT_EQ(sheet.FinalPage()->Name()->text(), "vrlog_00000001012007_23595931012007");
  EXPECT_EQ(sheet.FinalPage()->Description()->text(), "Vestrel report file");
  // Back and forward again: the user's name and description are replaced.
  sheet.FinalPage()->Name()->setText("mine");
  sheet.FinalPage()->Description()->setText("my text");
  sheet.back();
  sheet.next();
  EXPECT_EQ(sheet.FinalPage()->Name()->text(), "vrlog_00000001012007_23595931012007");
  EXPECT_EQ(sheet.FinalPage()->Description()->text(), "Vestrel report file");

  // The name rule, then the server's check.
  sheet.FinalPage()->Name()->setText("bad name");
  EXPECT_FALSE(sheet.FinalPage()->validatePage());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("Invalid report name. Name must"), std::string::npos);
  // The name rule is applied first, so a malformed name costs no request.
  EXPECT_EQ(count(proto::kMsgReportFileExists), 0);
  sheet.FinalPage()->Name()->setText("january");
  // Each validatePage() with a well-formed name asks the server again, so the script decides the
  // next result: 1 blocks the page, 0 and -1 let it pass.
  script(proto::kMsgReportFileExists, silent(1));
  EXPECT_FALSE(sheet.FinalPage()->validatePage()) << "a report of that name exists";
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_NE(boxes_[1].find("another report with that name"), std::string::npos);
  // The user types the bare name; the question carries it with ".rep" added and a closing NUL.
  EXPECT_EQ(testing::text_with_nul("january.rep"), last_payload(proto::kMsgReportFileExists));
  script(proto::kMsgReportFileExists, silent(0));
  EXPECT_TRUE(sheet.FinalPage()->validatePage());
  script(proto::kMsgReportFileExists, silent(-1));
  EXPECT_TRUE(sheet.FinalPage()->validatePage()) << "no answer: the maker checks later";
  EXPECT_EQ(sheet.Answers().name, "january");
  // Still the two earlier boxes: neither a free name nor a missing answer bothers the user.
  EXPECT_EQ(boxes_.size(), 2u);
}

// Three wizards in turn, each with its own failure. They share boxes_, so the checks look at the
// last text and not at the count.
TEST_F(RepJobWizard, AFoldersOnlyCatalogueAndFailedRequests) {
  // Templates without a file make no items: only folders remain.
  ServeCatalogue("[Templates]\nFiles\t= 1\n[Template0]\nScriptName\t= Nothing\nGroupName\t= Empty\n");
  CLogWizardSheet sheet(Env());
  sheet.show();
  sheet.next();
  QTreeWidget* templates = sheet.TemplatePage()->Tree();
  // The wildcard with the recursive flag visits items at every depth, so a nested folder is tried
  // as well.
  for (QTreeWidgetItem* item : templates->findItems("*", Qt::MatchWildcard | Qt::MatchRecursive)) {
    templates->setCurrentItem(item);
    EXPECT_FALSE(Next(sheet)->isEnabled()) << item->text(0).toStdString();
  }
  // The catalogue refused: the box and an empty tree.
  script(proto::kMsgGetTaskTemplates, silent(0));
  CLogWizardSheet again(Env());
  again.show();
  again.next();
  EXPECT_EQ(again.TemplatePage()->Tree()->topLevelItemCount(), 0);
  ASSERT_FALSE(boxes_.empty());
  EXPECT_NE(boxes_.back().find("Error loading task templates"), std::string::npos);
  // The clients refused: the template page stays.
  ServeCatalogue(Catalogue());
  script(proto::kMsgGetClients, silent(0));
  CLogWizardSheet third(Env());
  third.show();
  third.next();
  // A real template has to be selected first, or the page would stay for that reason and the
  // failed client request would prove nothing.
  third.TemplatePage()->Tree()->setCurrentItem(Find(third.TemplatePage()->Tree(), "Inventory"));
  third.next();
  // The clients are fetched on the way out of the template page, so a refusal leaves the wizard
  // where it was.
  EXPECT_EQ(third.currentId(), CLogWizardSheet::kTemplate);
  EXPECT_NE(boxes_.back().find("Error loading clients"), std::string::npos);
}

// A complete set of answers, so the create dialog can run without the wizard. The times are hour,
// minute, second, day, month, year; the name "big" leads to the file big.rep.
ReportWizardAnswers Answers() {
  ReportWizardAnswers a;
  a.template_path = "scan.tsi";
  a.machines = {11};
  a.start = {0, 0, 0, 1, 1, 2007};
  a.end = {23, 59, 59, 31, 1, 2007};
  a.name = "big";
  a.description = "x";
  return a;
}

// The cancel has to land in the middle of a transfer, so the test waits for each stage before it
// goes on to the next.
TEST_F(RepJobWizard, CancelDuringTheDownloadNeverStallsTheGuiThread) {
  script(proto::kMsgReportMake, silent(1));
  // 24 << 20 is 25165824 bytes, enough to give the test time to catch the download while it runs.
  const std::string packed = serve_file("big.rep.xip", "big.rep", std::vector<uint8_t>(24 << 20, 'r'));
  // The dialog deletes itself once it has closed, and the QPointer turns null at that moment. The
  // test must not delete it and has to check the pointer before use.
  QPointer<CCreateReportDlg> dialog = new CCreateReportDlg(*jobs_, Answers());
  dialog->SetMessageBox(Env().box);
  QAbstractItemModelTester tester(dialog->Steps(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  dialog->Start();
  // The make order must have reached the server before the test sends the message that the report
  // is packed.
  ASSERT_TRUE(SpinUntil([&] { return count(proto::kMsgReportMake) == 1; }));
  EXPECT_TRUE(jobs_->ProgressDialogOpen());
  // A GUI timer measures the longest gap between its ticks from here on.
  QElapsedTimer since;
  since.start();
  qint64 longest = 0;
  QTimer tick;
  // restart() returns the milliseconds since the last tick and starts again from zero. Ticks
  // normally come about 10 ms apart; a GUI thread blocked for 700 ms would show up as one gap of
  // 700 and break the limit of 500.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, since.restart());
  });
  tick.start(10);
  (void)send_to_console(proto::kMsgReportPacked, testing::text_with_nul(packed));
  // Both conditions are needed: the worker is alive and the download is the active step. The
  // pointer is tested first in case the dialog has already gone.
  ASSERT_TRUE(SpinUntil([&] { return dialog && dialog->Job().WorkerRunning() &&
                                     dialog->Job().Steps().rows()[kStepDownloading].image == kStepActiveImage; }));
  // The gap is counted afresh from the cancel, while longest keeps the worst value seen so far.
  since.restart();
  dialog->reject();
  ASSERT_TRUE(SpinUntil([&] { return dialog.isNull(); }));
  EXPECT_LT(longest, 500);
  // A cancel is the user's own choice, so it brings no error box, and no report is left under its
  // final name.
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(jobs_->ProgressDialogOpen());
  EXPECT_FALSE(std::filesystem::exists(ctx_->results_folder() + "default_srv_big.rep"));
}

TEST_F(RepJobWizard, TheDownloadDialogFetchesOrSaysWhy) {
  const std::vector<uint8_t> bytes(300000, 'q');
  const std::string remote = serve_file("plain.rep.xip", "plain.rep", bytes);
  const auto local = jobs_->LocalCopyPath("weekly", "plain.rep");
  ASSERT_TRUE(local);
  // A folder name of ".." would lead out of the results folder and gives no path.
  EXPECT_FALSE(jobs_->LocalCopyPath("..", "plain.rep"));
  {
    CReportDownloadDlg dialog(*jobs_, remote, *local);
    dialog.SetMessageBox(Env().box);
    ASSERT_TRUE(dialog.Begin());
    dialog.show();
    ASSERT_TRUE(SpinUntil([&] { return !dialog.Running(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Percent()->text(), "100 %");
    // The size is compared with the served file, not with the 300000 bytes handed to serve_file().
    EXPECT_EQ(read_file(*local)->size(), std::filesystem::file_size(remote));
  }
  {
    // A failed transfer: the box, Rejected, no file.
    CReportDownloadDlg dialog(*jobs_, served_ + "/missing.xip", ctx_->results_folder() + "x.rep");
    dialog.SetMessageBox(Env().box);
    // Begin() succeeds even for a missing remote file; the failure shows only when the transfer
    // has run, in the result and the box.
    ASSERT_TRUE(dialog.Begin());
    ASSERT_TRUE(SpinUntil([&] { return !dialog.Running(); }));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back(), "Error during download!");
    EXPECT_FALSE(std::filesystem::exists(ctx_->results_folder() + "x.rep"));
  }
}

TEST_F(RepJobWizard, RetentionDialogChecksBothCountsBeforeSaving) {
  ctx_->ini = IniTreeDb::FromText(ctx_->ini_path(), "[RSP]\nDelete = 0\n");
  ASSERT_TRUE(ctx_->ini);
  // The fields are days, server deletes, alert days and local delete. The last is true here while
  // the ini says 0, so the unchecked box below proves that the ini decides.
  RetentionValues server{90, true, 20, true};
  // Results kept for two servers and one left from before results were kept
  // per server: the old ones go from every folder, today's stay.
  char today[48];
  {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // The date is taken in UTC and written as month/day/year, the form of the old files'
    // 01/15/2020.
    ASSERT_NE(gmtime_r(&now, &t), nullptr);
    std::snprintf(today, sizeof today, "%02d/%02d/%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  }
  const std::string results = ctx_->results_folder();
  const std::vector<std::string> old_results = {results + "0000000100000001.rsp",
                                                results + "0A000001/0000000200000002.rsp",
                                                results + "0A000002/0000000200000002.rsp"};
  const std::vector<std::string> new_results = {results + "0000000300000003.rsp",
                                                results + "0A000002/0000000300000003.rsp"};
  for (const auto& f : old_results) {
    std::filesystem::create_directories(std::filesystem::path(f).parent_path());
    ASSERT_TRUE(write_file_atomic(f, std::string_view("[General]\nDate = 01/15/2020\n")));
  }
  // Must follow the loop above, which created the folder 0A000002 for its old file; this loop
  // makes none.
  for (const auto& f : new_results) {
    ASSERT_TRUE(write_file_atomic(f, "[General]\nDate = " + std::string(today) + "\n"));
  }
  {
    CRspSettingsDlg dialog(*ctx_, server);
    dialog.SetMessageBox(Env().box);
    EXPECT_FALSE(dialog.LocalDelete()->isChecked()) << "from [RSP] Delete";
    EXPECT_TRUE(dialog.ServerDeletes()->isChecked());
    EXPECT_NE(dialog.Explanation()->text().indexOf("older than 90 day(s)"), -1);
    dialog.DaysEdit()->setText("30");
    dialog.AlertDaysEdit()->setText("abc");
    dialog.accept();
    EXPECT_EQ(dialog.result(), 0) << "stays open";
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "Invalid days number! Please enter a valid entry...");
    std::string days;
    // GetValue() gives 1 for a value that is found. The 30 days were valid by themselves, yet one
    // bad count keeps both from being saved.
    EXPECT_NE(ctx_->ini->GetValue("RSP", "Days", days), 1) << "nothing saved";
    dialog.AlertDaysEdit()->setText("365");
    dialog.LocalDelete()->setChecked(true);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The days and the delete flag share one word: 30 + 16384 = 16414.
    EXPECT_EQ(ServerRetentionWord(dialog.Values()), 30u | 0x4000u);
    EXPECT_EQ(dialog.CleanDays(), 30);
  }
  // The old files may still be there when accept() returns, so the test waits for the last of them
  // to go.
  EXPECT_TRUE(SpinUntil([&] {
    return std::none_of(old_results.begin(), old_results.end(),
                        [](const std::string& f) { return std::filesystem::exists(f); });
  }));
  for (const auto& f : new_results) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  // Loaded again from disk, so the values are known to be in the file and not just in memory.
  auto saved = IniTreeDb::Load(ctx_->ini_path());
  ASSERT_TRUE(saved);
  std::string days, del, alerts;
  ASSERT_EQ(saved->GetValue("RSP", "Days", days), 1);
  ASSERT_EQ(saved->GetValue("RSP", "Delete", del), 1);
  ASSERT_EQ(saved->GetValue("RSP", "AlertDays", alerts), 1);
  EXPECT_EQ(days + " " + del + " " + alerts, "30 1 365");
}

}  // namespace
}  // namespace vr::console
