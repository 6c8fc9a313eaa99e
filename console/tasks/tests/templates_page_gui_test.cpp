// The Task Templates page on screen (offscreen) against a scripted server
// peer: the list from the catalogue under QAbstractItemModelTester, a failed
// load, the wizards of the selected templates, and the server's answers to
// delete (8911), duplicate (8921, 8919) and rename (8920).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/template_payloads.h"
#include "console/shell/pages/testing/page_server_fixture.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/testing/recording_frame.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/tasks/CPageTaskTemplates.h"
#include "console/tasks/tasks_tab.h"

namespace vr::console {
namespace {

std::string s(const QString& text) { return text.toStdString(); }
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
// Appends one zero byte, so "Scan.tsi" becomes 9 bytes. The delete, next-copy and package-path
// payloads carry this end mark, while the rename request does not.
std::vector<uint8_t> WithNul(const std::string& text) {
  std::vector<uint8_t> v(text.begin(), text.end());
  v.push_back(0);
  return v;
}

// Ends in a slash, because file names are appended to it directly. The same prefix builds the
// catalogue and the paths expected in requests, so the two must stay equal byte for byte.
const std::string kFolder = "/srv/Task Templates/";

// A catalogue of (file, name, group) entries.
std::string Catalogue(const std::vector<std::vector<std::string>>& entries) {
  // The count comes from the entries and the sections are numbered from 0: five entries give
  // "Files = 5" and [Template0] to [Template4].
  std::string text = "[Templates]\nFiles\t= " + std::to_string(entries.size()) + "\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    text += "[Template" + std::to_string(i) + "]\nFileName\t= " + kFolder + entries[i][0] +
            "\nScriptName\t= " + entries[i][1] + "\n";
    // An entry of two strings gets no GroupName key at all, which puts the template at the top
    // level of the list, as with "Update".
    if (entries[i].size() > 2) text += "GroupName\t= " + entries[i][2] + "\n";
  }
  return text;
}

// Rows: Update | Security | Audit | Scan | Daily | Deep | Tools | Inventory
const std::vector<std::vector<std::string>> kTemplates = {{"Update.tsi", "Update"},
                                                          {"Audit.tsi", "Audit", "Security"},
                                                          {"Scan.tsi", "Scan", "Security"},
                                                          {"Deep.tsi", "Deep", "Security\\Daily"},
                                                          {"Inventory.tsi", "Inventory", "Tools"}};

// Fixture that puts a real Tasks view in front of the scripted server and replaces what would need
// a user: the wizard start, the message boxes and the copy-name dialog are recorded instead of
// shown. A test sets the server's answers with Serve() or On(), then drives the page by Load(),
// Select() and Order(), and reads the result from the rows, the boxes, the frame's calls and the
// requests received.
class TemplatesPageGui : public testing::PageServerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole(221, 0x47));
    // The environment refers to the fixture's own members, such as ctx_ and wait_, and the view is
    // built on it. It therefore has to exist before the view and outlast it.
    tasks_env_ = std::make_unique<TasksPagesEnv>(TasksPagesEnv{*ctx_, ui_, &wait_, boxes_.fn(), nullptr});
    // Records the file name and reports success, so no wizard opens. The lock pairs with the one
    // in Wizards(), which hands out a copy.
    tasks_env_->start_wizard = [this](const std::string& file_name) {
      std::lock_guard<std::mutex> l(mutex_);
      wizards_.push_back(file_name);
      return true;
    };
    view_.reset(MakeTasksTab(*tasks_env_, &frame_));
    ASSERT_TRUE(view_->Create());
    view_->resize(800, 500);
    view_->show();
    // The cast gives null if the page is of another class, and the assertion then stops the test
    // before page_ is used.
    page_ = qobject_cast<CPageTaskTemplates*>(view_->PageTaskTemplates());
    ASSERT_NE(page_, nullptr);
    // The templates page has to be the current one: OnCommand() returns false while another page
    // is active, and the commands in the tests would do nothing.
    ASSERT_EQ(view_->GetActivePage(), page_);
    RequestWaits waits;
    // Shorter than the 15000 ms the tests wait for a signal, yet longer than the 1500 ms for which
    // one test holds back the server's answer.
    waits.list_ms = 5000;
    page_->SetWaits(waits);
    // Stands in for the dialog: it notes each proposed name, then accepts it, or returns
    // copy_name_ when a test has set one. A proposed_ that has not grown therefore proves that the
    // dialog was not reached.
    page_->SetCopyNameDialog([this](QWidget*, const QString& proposed) -> std::optional<QString> {
      proposed_.push_back(s(proposed));
      if (copy_name_.empty()) return proposed;
      return QString::fromStdString(copy_name_);
    });
    Serve(kTemplates);
  }
  void TearDown() override {
    // The view goes before the console is stopped, so no page is left to react while the
    // connection goes down.
    view_.reset();
    StopConsole();
  }

  // Changes what the server gives from the next request on and does not touch the list shown. A
  // test has to call Load(), or give an order that reloads, before the new rows appear.
  void Serve(const std::vector<std::vector<std::string>>& entries) {
    const std::string text = Catalogue(entries);
    server_->ServeFile(proto::kMsgGetTaskTemplates, proto::kMsgGetTaskTemplates, "taskstemplates.dat",
                       std::vector<uint8_t>(text.begin(), text.end()), 1);
  }
  bool Load() {
    // The spy is set up before the command so that it cannot miss the signal. The result is false
    // both for a load that failed and for one that did not finish in time; a test that must tell
    // these apart uses its own spy.
    QSignalSpy done(page_, &CPageTaskTemplates::loadFinished);
    (void)page_->OnCommand(kCmdTemplateRefresh);
    return done.wait(15000) && done.at(0).at(0).toBool();
  }
  // Runs a page command and waits for its answers from the server.
  bool Order(int command) {
    QSignalSpy done(page_, &CPageTaskTemplates::ordersFinished);
    // A command the page does not take returns at once, since no ordersFinished would follow and
    // the wait would run its full 15 seconds.
    if (!page_->OnCommand(command)) return false;
    return done.wait(15000);
  }
  // Gives the first row with exactly this name, or -1. Rows move with a reload, so look the number
  // up again after one.
  int RowOf(const std::string& name) {
    for (int r = 0; r < page_->List()->RowCount(); ++r) {
      if (page_->List()->Row(r).name == name) return r;
    }
    return -1;
  }
  void Select(const std::vector<std::string>& names) {
    QItemSelectionModel* selection = page_->ListView()->selectionModel();
    selection->clearSelection();
    for (const std::string& name : names) {
      // Each name is added by a separate call, so the page sees one selection change per name and
      // the frame records the calls of each step. A name not in the list gives an invalid index
      // and selects nothing.
      selection->select(page_->List()->index(RowOf(name), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  std::vector<std::string> Labels() {
    std::vector<std::string> out;
    // Reads the labels through the model's data(), as the view does, and not from the row records
    // that RowOf() compares.
    for (int r = 0; r < page_->List()->RowCount(); ++r) out.push_back(s(page_->List()->index(r, 0).data().toString()));
    return out;
  }
  std::vector<std::string> Wizards() {
    std::lock_guard<std::mutex> l(mutex_);
    return wizards_;
  }
  // Searches the whole record since SetUp(), so a call made earlier in the test also counts. Where
  // the order matters, the tests look at the end of frame_.calls instead.
  bool Called(const std::string& call) {
    return std::find(frame_.calls.begin(), frame_.calls.end(), call) != frame_.calls.end();
  }
  std::string LastBox() { return boxes_.shown.empty() ? std::string() : s(boxes_.shown.back().text); }

  std::unique_ptr<TasksPagesEnv> tasks_env_;
  std::unique_ptr<CTabTasks> view_;
  CPageTaskTemplates* page_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> wizards_;
  std::vector<std::string> proposed_;
  std::string copy_name_;
};

TEST_F(TemplatesPageGui, SchedTemplatesPagesTemplatesListAndFailedLoad) {
  // Attached before the first load, so the checks cover the filling, the refilling and the
  // emptying of the list. What they found is read at the end of the test.
  testing::CheckedModel checked(page_->List());
  // The page's toolbar buttons.
  EXPECT_TRUE(Called("button 18 147 0 14"));
  EXPECT_TRUE(Called("button 19 148 0 25"));
  EXPECT_TRUE(Called("button 20 149 0 26"));
  ASSERT_TRUE(Load());
  // At each level the templates come before the groups, and a group is followed by its contents:
  // Audit and Scan precede Daily within Security. Five templates and three groups make eight rows,
  // but the status counts the templates alone.
  EXPECT_EQ(Labels(), (std::vector<std::string>{"Update", "Security", "Audit", "Scan", "Daily", "Deep", "Tools",
                                                "Inventory"}));
  EXPECT_TRUE(Called("status 5 task templates."));
  EXPECT_TRUE(Called("toolbar 3 1"));
  Select({"Scan"});
  EXPECT_EQ(frame_.calls.back(), "menu 3");
  EXPECT_TRUE(Called("toolbar 3 2"));
  Select({"Daily", "Deep"});  // a group row first
  // Each selection change ends with a toolbar call and then a menu call, so the toolbar's state is
  // next to last. With the group row Daily first it is 1, although the template Deep is selected
  // too; Scan alone gave 2.
  EXPECT_EQ(frame_.calls[frame_.calls.size() - 2], "toolbar 3 1");

  // A single entry brings out the singular form of the status text, and leaves one row that the
  // failed load below has to remove.
  Serve({{"Update.tsi", "Update"}});
  ASSERT_TRUE(Load());
  EXPECT_TRUE(Called("status 1 task template."));

  // The server refuses the catalogue: an empty list, the status says to retry
  // and the cached catalogue is no longer read by the other pages.
  server_->On(proto::kMsgGetTaskTemplates, [](const std::vector<uint8_t>&) { return -1; });
  ctx_->new_task_wizard_flag = 1;  // New Scheduled Task sent the administrator here
  // Load() would return false for a missing signal as well. This spy shows that the load did
  // finish and that it reported failure.
  QSignalSpy done(page_, &CPageTaskTemplates::loadFinished);
  (void)page_->OnCommand(kCmdFrameTemplateRefresh);
  ASSERT_TRUE(done.wait(15000));
  EXPECT_FALSE(done.at(0).at(0).toBool());
  EXPECT_EQ(page_->List()->RowCount(), 0);
  EXPECT_TRUE(Called("status Loading Task Templates failed. Press F5 to retry."));
  EXPECT_TRUE(ctx_->template_catalogue_stale.load());
  // The wizard still finds the flag: the page neither clears nor uses it.
  EXPECT_EQ(ctx_->new_task_wizard_flag.load(), 1u);
  const auto log = read_file(ctx_->log_path());
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(std::string(log->begin(), log->end()).find("Loading TASK TEMPLATES list failed."), std::string::npos);
  EXPECT_TRUE(checked.Findings().isEmpty()) << s(checked.Findings().join("\n"));
}

TEST_F(TemplatesPageGui, SchedTemplatesPagesTemplatesWizardPerSelectedTemplate) {
  ASSERT_TRUE(Load());
  // Nothing selected: nothing starts.
  ASSERT_TRUE(page_->OnCommand(kCmdTemplateNewTask));
  EXPECT_TRUE(Wizards().empty());
  // Three templates and a group row: three wizards, one per template.
  Select({"Update", "Security", "Scan", "Deep"});
  ASSERT_TRUE(page_->OnCommand(kCmdTemplateNewTask));
  // The wizards start in row order, and Security, a group row without a file, is passed over. The
  // toolbar's command then adds the same three, which makes six.
  EXPECT_EQ(Wizards(), (std::vector<std::string>{kFolder + "Update.tsi", kFolder + "Scan.tsi", kFolder + "Deep.tsi"}));
  // The toolbar's id does the same.
  ASSERT_TRUE(page_->OnCommand(kCmdFrameTemplateNewTask));
  EXPECT_EQ(Wizards().size(), 6u);
  // Enter: the first selected row only; a double click: the row clicked.
  Select({"Audit", "Inventory"});
  // Audit stands above Inventory, so Enter starts Audit alone and the count goes from 6 to 7.
  QTest::keyClick(page_->ListView(), Qt::Key_Return);
  EXPECT_EQ(Wizards().back(), kFolder + "Audit.tsi");
  EXPECT_EQ(Wizards().size(), 7u);
  // The rectangle is in the viewport's coordinates, so the mouse events below are sent to the
  // viewport and not to the list view itself.
  const QRect rect = page_->ListView()->visualRect(page_->List()->index(RowOf("Inventory"), 0));
  // (a press first, as a real double click has one)
  QTest::mousePress(page_->ListView()->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(page_->ListView()->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(Wizards().back(), kFolder + "Inventory.tsi");
  EXPECT_EQ(Wizards().size(), 8u);
  // Another page current: the commands are not this page's.
  ASSERT_TRUE(view_->SetActivePage(1));
  EXPECT_FALSE(page_->OnCommand(kCmdTemplateNewTask));
}

TEST_F(TemplatesPageGui, SchedTemplatesPagesTemplatesDeleteSendsTheBaseName) {
  ASSERT_TRUE(Load());
  // Accepts exactly the base name with its zero byte and refuses everything else. One order thus
  // gives a success for Scan and a failure for Deep, and a full path would fail both.
  server_->On(proto::kMsgDeleteTaskTemplate,
              [](const std::vector<uint8_t>& payload) { return payload == WithNul("Scan.tsi") ? 1 : -1; });
  // Answered No: nothing goes to the server.
  Select({"Scan", "Deep"});
  boxes_.answer = QMessageBox::No;
  ASSERT_TRUE(page_->OnCommand(kCmdTemplateDelete));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(s(boxes_.shown[0].caption), "Delete?");
  EXPECT_EQ(s(boxes_.shown[0].text), "Do you really want to delete the selected task templates from the server?");
  EXPECT_TRUE(server_->Received(proto::kMsgDeleteTaskTemplate).empty());

  boxes_.answer = QMessageBox::Yes;
  // Daily is a group row and sends nothing: three rows are selected but two requests are expected.
  Select({"Scan", "Daily", "Deep"});
  const size_t loads = server_->Received(proto::kMsgGetTaskTemplates).size();
  // Set up before the order because the reload may end before or after ordersFinished. The check
  // below therefore accepts a signal already counted as well as one still to come.
  QSignalSpy reloaded(page_, &CPageTaskTemplates::loadFinished);
  ASSERT_TRUE(Order(kCmdFrameTemplateDelete));
  const auto sent = server_->Received(proto::kMsgDeleteTaskTemplate);
  ASSERT_EQ(sent.size(), 2u);
  // The length 9 takes in the literal's own zero byte after the eight characters; without it the
  // string would end before that byte and the comparison would fail.
  EXPECT_EQ(Text(sent[0]), std::string("Scan.tsi", 9));
  EXPECT_EQ(Text(sent[1]), std::string("Deep.tsi", 9));
  // The three boxes are the question answered No, the question answered Yes, and the error for
  // Deep. Scan's success shows none.
  ASSERT_EQ(boxes_.shown.size(), 3u);
  EXPECT_EQ(s(boxes_.shown[2].text), "The task template file " + kFolder + "Deep.tsi from the server couldn't be deleted.");
  EXPECT_EQ(s(boxes_.shown[2].caption), "Error in deleting template");
  ASSERT_TRUE(reloaded.count() > 0 || reloaded.wait(15000));
  // One reload follows the whole order, not one per file, and it comes although one of the two
  // deletions failed.
  EXPECT_EQ(server_->Received(proto::kMsgGetTaskTemplates).size(), loads + 1);
  const auto log = read_file(ctx_->log_path());
  ASSERT_TRUE(log.has_value());
  const std::string text(log->begin(), log->end());
  EXPECT_NE(text.find("Deleted TASK TEMPLATE Scan [" + kFolder + "Scan.tsi]."), std::string::npos);
  EXPECT_NE(text.find("Deleting TASK TEMPLATE [" + kFolder + "Deep.tsi] failed."), std::string::npos);

  // The Delete key does nothing while the console is not connected.
  ctx_->connection = kNotConnected;
  QTest::keyClick(page_->ListView(), Qt::Key_Delete);
  // Still three: without a connection even the question is not asked.
  EXPECT_EQ(boxes_.shown.size(), 3u);
}

TEST_F(TemplatesPageGui, SchedTemplatesPagesTemplatesDuplicateAnswers) {
  // The copies the server makes are in the catalogue it gives next.
  auto with_copies = kTemplates;
  // One copy for each of the numbers 1, 3 and 9 with which 8919 reports success below. They share
  // the name "Scan copy", so the file name alone tells them apart and Select({"Scan"}) still finds
  // the original.
  for (int n : {1, 3, 9}) with_copies.push_back({"Scan_" + std::to_string(n) + ".tsi", "Scan copy", "Security"});
  ASSERT_TRUE(Load());
  // Atomic because the server's handlers read them while the test changes them from case to case.
  std::atomic<int32_t> next{3}, copied{3};
  server_->On(proto::kMsgTaskTemplateNextCopy, [&next](const std::vector<uint8_t>&) { return next.load(); });
  server_->On(proto::kMsgTaskTemplateCopy, [&copied](const std::vector<uint8_t>&) { return copied.load(); });

  // 8921 refuses: no dialog, no copy.
  const struct {
    int32_t status;
    const char* box;
  } refusals[] = {{0, "There is a maximum of 10 copies"}, {-1, "Duplicate failed. Unknown reason."}};
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.status);
    next = r.status;
    Select({"Scan"});
    ASSERT_TRUE(Order(kCmdTemplateDuplicate));
    // rfind() from position 0 is a test for "starts with", so these tables hold just the opening
    // of each message.
    EXPECT_EQ(LastBox().rfind(r.box, 0), 0u) << LastBox();
    EXPECT_EQ(s(boxes_.shown.back().caption), "Vestrel Duridovada Console");
  }
  EXPECT_TRUE(proposed_.empty());
  // The request for the next number carries the full path, whereas the delete request carries the
  // base name.
  EXPECT_EQ(server_->Received(proto::kMsgTaskTemplateNextCopy).back(), WithNul(kFolder + "Scan.tsi"));

  // 8921 answers 3; 8919's answers in turn.
  next = 3;
  // There is no Load() here, so the first case starts from the list without copies. The reload
  // after its success has to bring in Scan_3.tsi before the page can select it.
  Serve(with_copies);
  const struct {
    int32_t status;
    const char* box;  // null: the copy is selected
  } answers[] = {{3, nullptr},
                 {1, nullptr},
                 {9, nullptr},
                 {0, "There is a maximum of 10 copies"},
                 {-1, "Duplicate failed. Unknown reason."},
                 {10, "Duplicate failed. Apparently, an error occured in memory allocation."},
                 {11, "Duplicate failed. Could not copy task template to the new one."},
                 {12, "Duplicate failed. Could not read new task template file."}};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.status);
    copied = a.status;
    Select({"Scan"});
    const size_t boxes = boxes_.shown.size();
    QSignalSpy reloaded(page_, &CPageTaskTemplates::loadFinished);
    ASSERT_TRUE(Order(kCmdTemplateDuplicate));
    // The proposed name takes its number from 8921, which stays at 3, while the file is found by
    // the number 8919 answers. With an answer of 9 the name is still "Scan (Copy 3)" but the
    // selected file is Scan_9.tsi.
    EXPECT_EQ(proposed_.back(), "Scan (Copy 3)");
    const auto sent = server_->Received(proto::kMsgTaskTemplateCopy).back();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 0);
    EXPECT_EQ(proto::decode_template_name_request(sent, proto::kTemplateCopyDigits),
              (proto::TemplateNameRequest{kFolder + "Scan.tsi", "Scan (Copy 3)"}));
    if (a.box == nullptr) {
      EXPECT_EQ(boxes_.shown.size(), boxes);
      ASSERT_TRUE(reloaded.count() > 0 || reloaded.wait(15000));
      // The selection has moved from the original to the new copy, and to that row alone.
      const std::vector<int> selected = page_->SelectedRows();
      ASSERT_EQ(selected.size(), 1u);
      EXPECT_EQ(page_->List()->Row(selected[0]).file_name, kFolder + "Scan_" + std::to_string(a.status) + ".tsi");
    } else {
      ASSERT_EQ(boxes_.shown.size(), boxes + 1);
      EXPECT_EQ(LastBox().rfind(a.box, 0), 0u) << LastBox();
    }
  }

  // A name another row of the group has: refused before 8919.
  const size_t copies = server_->Received(proto::kMsgTaskTemplateCopy).size();
  copy_name_ = "Audit";
  Select({"Scan"});
  ASSERT_TRUE(Order(kCmdTemplateDuplicate));
  EXPECT_EQ(LastBox(), "A task with the same you specified already exists. Please specify another task name.");
  // A name longer than 130 characters with its copy word: refused before the dialog.
  copy_name_.clear();
  // 125 characters and the nine of " (Copy 3)" make 134, above the limit of 130, although the name
  // itself is within it.
  Serve({{"Long.tsi", std::string(125, 'L')}});
  ASSERT_TRUE(Load());
  const size_t asked = proposed_.size();
  Select({std::string(125, 'L')});
  ASSERT_TRUE(Order(kCmdTemplateDuplicate));
  EXPECT_EQ(LastBox().rfind("Cannot duplicate the selected task. Name excedees 130 characters", 0), 0u);
  EXPECT_EQ(proposed_.size(), asked);
  EXPECT_EQ(server_->Received(proto::kMsgTaskTemplateCopy).size(), copies);
}

TEST_F(TemplatesPageGui, SchedTemplatesPagesTemplatesRenameRefusalsKeepTheOldLabel) {
  ASSERT_TRUE(Load());
  std::atomic<int32_t> status{1};
  server_->On(proto::kMsgTaskTemplateRename, [&status](const std::vector<uint8_t>&) { return status.load(); });
  // The row number is kept for all the cases, which works because a rename changes the label in
  // place and the row does not move.
  const int audit = RowOf("Audit");
  // The accepted rename has to stay last: the cases share one row, and those before it expect the
  // label to be "Audit" still.
  const struct {
    const char* what;
    std::string text;
    int32_t server;     // 8920's answer
    bool sent;          // 8920 goes out
    const char* box;    // null: none
    std::string label;  // the row's label afterwards
  } cases[] = {
      {"a name of its own group", "Scan", 1, false,
       "A task with the same you specified already exists. Please specify another task name.", "Audit"},
      {"131 characters", std::string(131, 'x'), 1, false,
       "The task name cannot exceed 130 characters.\nPlease rename the task with a maxiumum of 130 characters.",
       "Audit"},
      {"the server refuses", "Audit weekly", 0, true, "Rename task template failed.", "Audit"},
      {"a name of another group", "Inventory", 1, true, nullptr, "Inventory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    status = c.server;
    const size_t sent = server_->Received(proto::kMsgTaskTemplateRename).size();
    const size_t boxes = boxes_.shown.size();
    QSignalSpy done(page_, &CPageTaskTemplates::ordersFinished);
    // Called directly with the edited text, so these cases test the rules and the server's answer
    // without the editor. F2 and typing follow further down.
    page_->OnLabelEdited(audit, QString::fromStdString(c.text));
    if (c.sent) {
      ASSERT_TRUE(done.wait(15000));
    }
    const auto got = server_->Received(proto::kMsgTaskTemplateRename);
    ASSERT_EQ(got.size(), sent + (c.sent ? 1 : 0));
    if (c.sent) {
      // For "Audit weekly" this is 8 + 29 + 12 = 49 bytes: the path has 29 characters and the new
      // name 12. A closing zero byte would make it 50.
      EXPECT_EQ(got.back().size(), 8 + (kFolder + "Audit.tsi").size() + c.text.size());  // no NUL
      EXPECT_EQ(proto::decode_template_name_request(got.back(), proto::kTemplateRenameDigits),
                (proto::TemplateNameRequest{kFolder + "Audit.tsi", c.text}));
    }
    EXPECT_EQ(boxes_.shown.size(), boxes + (c.box ? 1 : 0));
    if (c.box) {
      EXPECT_EQ(LastBox(), c.box);
    }
    EXPECT_EQ(s(page_->List()->index(audit, 0).data().toString()), c.label);
  }

  // F2 opens the label's editor; Enter ends it and the new name goes out.
  Select({"Update"});
  QSignalSpy done(page_, &CPageTaskTemplates::ordersFinished);
  QTest::keyClick(page_->ListView(), Qt::Key_F2);
  // The editor exists just while the label is being edited, so finding a line edit in the view
  // proves that F2 opened it.
  auto* editor = page_->ListView()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  // Typing then replaces the old label; otherwise the new text could be added to "Update".
  editor->selectAll();
  QTest::keyClicks(editor, QStringLiteral("Update now"));
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(done.wait(15000));
  EXPECT_EQ(proto::decode_template_name_request(server_->Received(proto::kMsgTaskTemplateRename).back(),
                                                proto::kTemplateRenameDigits),
            (proto::TemplateNameRequest{kFolder + "Update.tsi", "Update now"}));
  EXPECT_EQ(s(page_->List()->index(RowOf("Update now"), 0).data().toString()), "Update now");
  // A group row's label is not edited (and no box says otherwise).
  Select({"Tools"});
  const size_t boxes = boxes_.shown.size();
  EXPECT_FALSE(page_->OnRename());
  EXPECT_EQ(boxes_.shown.size(), boxes);
  // Lets pending paint and layout events run, so the picture shows the final state.
  QApplication::processEvents();
  view_->grab().save(QString::fromStdString(testing::screenshot_dir() + "/task_templates_page.png"));
}

TEST_F(TemplatesPageGui, SchedTemplatesPagesTemplatesLeftAndBackWhileLoadingShowsTheList) {
  // The server holds its answer while the administrator leaves the page and comes back.
  const std::string text = Catalogue(kTemplates);
  const std::string file = server_->Folder() + "/held/taskstemplates.dat";
  std::filesystem::create_directories(server_->Folder() + "/held");
  ASSERT_TRUE(write_file_atomic(file, text));
  const std::string package = server_->Folder() + "/held.pkg";
  // The console is sent the path of a package, so the catalogue is written to a file first and
  // then packed. A result of 1 means the package was made.
  ASSERT_EQ(PackSingleFile(package, file), 1);
  std::atomic<int> asked{0};
  server_->On(proto::kMsgGetTaskTemplates, [this, package, &asked](const std::vector<uint8_t>&) {
    // The counter rises before the pause, so the test can see that the request has arrived while
    // its answer is still held. The second request is answered without a pause.
    if (asked++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    (void)server_->SendToConsole(proto::kMsgGetTaskTemplates, WithNul(package));
    return 1;
  });
  (void)page_->OnCommand(kCmdTemplateRefresh);
  // Leaving the page before the request has arrived would not test a load in progress.
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked.load() == 1; }, 5000));
  ASSERT_TRUE(view_->SetActivePage(1));  // the Active Tasks page, without its load
  // Set between the two page changes, so that going to the other page starts no load and coming
  // back does.
  ctx_->load_on_activation = true;
  ASSERT_TRUE(view_->SetActivePage(0));
  EXPECT_TRUE(page_->Loading());
  // The list the page asked for on its return is the one shown.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page_->Loading() && page_->List()->RowCount() == 8; }, 15000));
  // Exactly two requests: the first one, and the one made on the return.
  EXPECT_EQ(asked.load(), 2);
}

TEST_F(TemplatesPageGui, SchedTemplatesPagesTemplatesViewModeKeptInTheSettings) {
  const std::string ini = dir_.path() + "/vrconsole.ini";
  ASSERT_TRUE(write_file_atomic(ini, std::string("[TemplatesView]\nIcon\t= 2\n")));
  // The settings are read while the file says 2, and the file is then overwritten with 0. A 2
  // found there at the end can only have been written by the view.
  ctx_->ini = IniTreeDb::Load(ini);
  ASSERT_NE(ctx_->ini, nullptr);
  // A new Tasks view reads the mode; going, it writes it back and saves.
  ASSERT_TRUE(write_file_atomic(ini, std::string("[TemplatesView]\nIcon\t= 0\n")));
  std::unique_ptr<CTabTasks> view(MakeTasksTab(*tasks_env_, &frame_));
  ASSERT_TRUE(view->Create());
  auto* page = qobject_cast<CPageTaskTemplates*>(view->PageTaskTemplates());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->ViewMode(), 2);
  // Destroying the view is what saves the mode, so the file must not be read before this.
  view.reset();
  // Loaded afresh from the disk, since ctx_->ini would show the value in memory even if nothing
  // had been saved.
  const auto saved = IniTreeDb::Load(ini);
  ASSERT_NE(saved, nullptr);
  std::string mode;
  EXPECT_EQ(saved->GetValue("TemplatesView", "Icon", mode), 1);
  EXPECT_EQ(mode, "2");
}

}  // namespace
}  // namespace vr::console
