// The Scheduled Tasks page on screen (offscreen) against a scripted server
// peer: the list loaded and checked by QAbstractItemModelTester, the orders
// and the records they carry, the questions, the server's 9090 and 9091
// reaching rows, the detail pane and the open properties dialog through the
// window bridge, and the detail's failure row.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <map>
#include <filesystem>

#include "common/base/bytes.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
#include "console/shell/pages/testing/page_server_fixture.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/console_ui_bridge.h"
#include "console/shell/ui/testing/console_idle.h"
#include "console/shell/ui/testing/recording_launcher.h"
#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/RenameTaskDlg.h"
#include "console/shell/widgets/TaskPropertiesDlg.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/tasks/CPageSchedTasks.h"
#include "console/tasks/task_detail_files.h"
#include "console/tasks/tasks_tab.h"
#include "console/tasks/tests/sched_test_records.h"
#include "console/tasks/tests/tasks_page_fixture.h"

namespace vr::console {
namespace {

using testing::HoldKey;
using testing::s;

proto::SchedEventRecord Event(uint32_t id, const std::string& name, uint32_t flags, uint32_t kind = 5) {
  return testing::SchedEvent(id, name, flags, kind, {2, 3, 2027, 10});
}

class SchedTemplatesPagesSchedPage : public testing::TasksPageFixture<CPageSchedTasks> {
 protected:
  void SetUp() override {
    RequestWaits waits;
    waits.list_ms = 5000;
    waits.long_ms = 5000;
    // The page's own boxes and requests go through the recording ui.
    ASSERT_NO_FATAL_FAILURE(StartTasksView({0x74, 2, 900, &CPageSchedTasks::RefreshSchedTasks, waits}, ui_));
    ASSERT_EQ(view_->GetActivePage(), page_);
    for (uint32_t id : {proto::kMsgSchedRunNow, proto::kMsgSchedDelete, proto::kMsgSchedRename,
                        proto::kMsgSchedProperties}) {
      server_->On(id, [](const std::vector<uint8_t>&) { return 1; });
    }
  }

  void ServeList(const std::vector<proto::SchedEventRecord>& records) {
    server_->ServeFile(proto::kMsgSchedEnum, proto::kMsgSchedEnum, "scheduler.dat", testing::SchedFile(records), 1);
  }
  void Select(std::initializer_list<uint32_t> tasks) {
    page_->ListView()->clearSelection();
    for (uint32_t task : tasks) {
      page_->ListView()->selectionModel()->select(page_->List()->index(page_->List()->FindRow(task), 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  std::vector<proto::SchedEventRecord> Sent(uint32_t id) {
    std::vector<proto::SchedEventRecord> out;
    for (const auto& payload : server_->Received(id)) {
      proto::SchedEventRecord r;
      EXPECT_TRUE(proto::decode_sched_event(payload, &r));
      out.push_back(r);
    }
    return out;
  }
  size_t TableSize() {
    return ctx_->sched_tasks.snapshot().size();
  }
};

TEST_F(SchedTemplatesPagesSchedPage, LoadListsActiveRecordsAndKeepsTheModelSound) {
  testing::CheckedModel checked(page_->List());
  // Task 2 lacks a bit of 0xC01: kept in the table, not listed or counted.
  ServeList({Event(1, "daily", 0xC01), Event(2, "pending", 0x801), Event(3, "hourly", 0xC03, 2)});
  ASSERT_TRUE(Load());
  ASSERT_EQ(page_->List()->RowCount(), 2);
  EXPECT_EQ(TableSize(), 3u);
  EXPECT_EQ(s(page_->List()->index(0, kSchedColRepeat).data().toString()), "Daily");
  EXPECT_EQ(s(page_->List()->index(1, kSchedColRepeat).data().toString()), "Every hour");
  EXPECT_TRUE(FrameCall("status 2 scheduled tasks."));
  EXPECT_TRUE(FrameCall("toolbar 5 0"));
  // The next run shows whole.
  const QString next_run = page_->List()->index(0, kSchedColNextRun).data().toString();
  EXPECT_GE(page_->ListView()->header()->sectionSize(kSchedColNextRun),
            page_->ListView()->fontMetrics().horizontalAdvance(next_run));
  // A larger page: the list grows, the buttons keep their size beneath it.
  view_->resize(1200, 800);
  QApplication::processEvents();
  for (int id : {kSchedButtonRefresh, kSchedButtonProperties, kSchedButtonDelete, kSchedButtonNewTask}) {
    EXPECT_EQ(page_->Button(id)->size(), QSize(90, 24)) << id;
    EXPECT_GT(page_->Button(id)->y(), page_->ListView()->mapTo(page_, QPoint(0, 0)).y()) << id;
  }
  // Sorting by a header click: the name twice gives the reverse order.
  QHeaderView* header = page_->ListView()->header();
  for (int i = 0; i < 2; ++i) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
  }
  EXPECT_EQ(page_->List()->Row(0).name, "hourly");
  EXPECT_FALSE(page_->List()->SortAscending());

  // One row, then two: the toolbar's state and the page's buttons follow.
  Select({1});
  EXPECT_TRUE(FrameCall("toolbar 5 3"));
  EXPECT_TRUE(page_->Button(kSchedButtonProperties)->isEnabled());
  Select({1, 3});
  EXPECT_TRUE(FrameCall("toolbar 5 1"));
  page_->ListView()->clearSelection();
  EXPECT_FALSE(page_->Button(kSchedButtonDelete)->isEnabled());

  // A list the server cannot give: the status says so, the log has its line.
  server_->On(proto::kMsgSchedEnum, [](const std::vector<uint8_t>&) { return -1; });
  QSignalSpy done(page_, &CPageSchedTasks::loadFinished);
  page_->RefreshSchedTasks();
  ASSERT_TRUE(done.wait(15000));
  EXPECT_FALSE(done.at(0).at(0).toBool());
  EXPECT_EQ(page_->List()->RowCount(), 0);
  EXPECT_TRUE(FrameCall("status Failed to load scheduled tasks list. Press F5 to retry."));
  const auto log = read_text_file(ctx_->log_path());
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("Failed to load SCHEDULED tasks list."), std::string::npos);
  EXPECT_TRUE(checked.Findings().isEmpty()) << s(checked.Findings().join("\n"));
}

TEST_F(SchedTemplatesPagesSchedPage, RunDeleteAndRenameSendTheRightRecords) {
  ServeList({Event(1, "first", 0xC01), Event(2, "second", 0xC01), Event(3, "third", 0xC01)});
  ASSERT_TRUE(Load());
  // Run with two rows: two 9060, each the record with 0xC10 added.
  Select({1, 3});
  QSignalSpy orders(page_, &CPageSchedTasks::ordersFinished);
  ASSERT_TRUE(page_->OnCommand(161));
  ASSERT_TRUE(orders.wait(10000));
  const auto runs = Sent(proto::kMsgSchedRunNow);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].task_id, 1u);
  EXPECT_EQ(runs[1].task_id, 3u);
  EXPECT_EQ(runs[0].flags, 0xC11u);
  EXPECT_EQ(runs[1].name, "third");

  // The Delete command asks; "No" sends nothing.
  boxes_.answer = QMessageBox::No;
  Select({2});
  ASSERT_TRUE(page_->OnCommand(209));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(s(boxes_.shown[0].text), "Do you really want to delete the selected task(s)?");
  EXPECT_EQ(s(boxes_.shown[0].caption), "Delete?");
  ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_));
  EXPECT_TRUE(server_->Received(proto::kMsgSchedDelete).empty());
  // The Delete key asks as well; "Yes" deletes and loads the list again.
  boxes_.answer = QMessageBox::Yes;
  ServeList({Event(1, "first", 0xC01), Event(3, "third", 0xC01)});
  QSignalSpy loaded(page_, &CPageSchedTasks::loadFinished);
  page_->ListView()->setFocus();
  QTest::keyClick(page_->ListView(), Qt::Key_Delete);
  ASSERT_TRUE(loaded.wait(15000));
  EXPECT_EQ(boxes_.shown.size(), 2u);
  ASSERT_EQ(server_->Received(proto::kMsgSchedDelete).size(), 1u);
  EXPECT_EQ(server_->Received(proto::kMsgSchedDelete)[0], (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(page_->List()->RowCount(), 2);
  // The Delete Task button does not ask.
  Select({3});
  QTest::mouseClick(page_->Button(kSchedButtonDelete), Qt::LeftButton);
  ASSERT_TRUE(loaded.wait(15000));
  EXPECT_EQ(boxes_.shown.size(), 2u);
  ASSERT_EQ(server_->Received(proto::kMsgSchedDelete).size(), 2u);

  // Rename: a 20-character name goes out as its first 15 characters.
  Select({1});
  ASSERT_TRUE(page_->OnCommand(210));
  RenameTaskDlg* rename = page_->RenameDialog();
  ASSERT_NE(rename, nullptr);
  EXPECT_EQ(s(rename->Name()), "first");
  rename->NameEdit()->setText(QStringLiteral("abcdefghijklmnopqrst"));
  rename->accept();
  ASSERT_TRUE(loaded.wait(15000));
  const auto renamed = Sent(proto::kMsgSchedRename);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].name, "abcdefghijklmno");
  EXPECT_EQ(renamed[0].task_id, 1u);
  EXPECT_EQ(renamed[0].description, "about first");
}

TEST_F(SchedTemplatesPagesSchedPage, PropertiesTheServerRefusedShowTheConnectionBox) {
  ServeList({Event(1, "first", 0xC01)});
  ASSERT_TRUE(Load());
  server_->On(proto::kMsgSchedProperties, [](const std::vector<uint8_t>&) { return 0; });
  Select({1});
  QTest::mouseClick(page_->Button(kSchedButtonProperties), Qt::LeftButton);
  TaskPropertiesDlg* dialog = page_->PropertiesDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(s(dialog->PromptLabel()->text()), "Select the task properties.");
  dialog->NameEdit()->setText(QStringLiteral("renamed"));
  QSignalSpy orders(page_, &CPageSchedTasks::ordersFinished);
  dialog->accept();
  ASSERT_TRUE(orders.wait(10000));
  const auto sent = Sent(proto::kMsgSchedProperties);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "renamed");
  EXPECT_EQ(sent[0].task_id, 1u);
  EXPECT_TRUE(ui_.has("box|Failed to change the requested task properties."));
  // The console's own table was not changed by the dialog.
  ASSERT_EQ(ctx_->sched_tasks.snapshot().size(), 1u);
  EXPECT_EQ(ctx_->sched_tasks.snapshot()[0].name, "first");
}

TEST_F(SchedTemplatesPagesSchedPage, NoticesRemoveAndReKeyRowsAndCloseTheirDialog) {
  const std::string tsk = "[Root]\nParent = null\nName = Scan settings\nState = 0\nType = label\nValue = 0\n"
                          "[Targets]\nParent = mynull\nName = Targets\nState = 1\nType = list\nValue = 0\n"
                          "IType = Item\nList = Destination\n[Item]\nType = path\n[Destination]\n0000 = 00000002\n";
  ServeNamed(proto::kMsgGetTaskTemplate, {{"0000000a.tsk", tsk}});
  ServeList({Event(10, "hourly", 0xC01, 2), Event(20, "daily", 0xC01), Event(30, "quiet", 0x401),
             Event(40, "weekly", 0xC01, 8)});
  ASSERT_TRUE(Load());
  ASSERT_EQ(page_->List()->RowCount(), 3);

  // The detail of task 10: its description, its targets by name and address.
  QSignalSpy shown(page_, &CPageSchedTasks::detailShown);
  Select({10});
  ASSERT_TRUE(shown.wait(15000));
  EXPECT_EQ(DetailColumn(0), (std::vector<std::string>{"Scan settings", "Targets", "          - PC-TWO [10.0.0.2]"}));
  // A task whose file the server does not have: the single bold row.
  Select({20});
  ASSERT_TRUE(shown.wait(15000));
  EXPECT_EQ(DetailColumn(0), (std::vector<std::string>{"The task file cannot be transferred from the server."}));
  EXPECT_TRUE(page_->Detail()->Rows()->CellStyle(0, 0)->bold);

  // 9091: task 10 runs next an hour on under id 11; a later Run sends the new id.
  Select({10});
  ASSERT_TRUE(shown.wait(15000));
  proto::SchedEventMoved moved;
  moved.old_task_id = 10;
  moved.new_task_id = 11;
  moved.event = Event(10, "hourly", 0xC01, 2);
  moved.event.hour = 11;
  SendNotice(proto::kMsgSchedEventMoved, proto::encode_sched_event_moved(moved));
  ASSERT_TRUE(QTest::qWaitFor([this] { return page_->List()->FindRow(11) >= 0; }, 5000));
  EXPECT_EQ(page_->List()->FindRow(10), -1);
  EXPECT_EQ(s(page_->List()->index(page_->List()->FindRow(11), kSchedColNextRun).data().toString()),
            "Tuesday, March 02, 2027 at 11:00:00");
  EXPECT_EQ(DetailColumn(0).size(), 3u);  // the detail stays
  Select({11});
  ASSERT_TRUE(shown.wait(15000));
  QSignalSpy orders(page_, &CPageSchedTasks::ordersFinished);
  ASSERT_TRUE(page_->OnCommand(208));
  ASSERT_TRUE(orders.wait(10000));
  ASSERT_EQ(Sent(proto::kMsgSchedRunNow).size(), 1u);
  EXPECT_EQ(Sent(proto::kMsgSchedRunNow)[0].task_id, 11u);
  EXPECT_EQ(Sent(proto::kMsgSchedRunNow)[0].hour, 11u);

  // 9090 of an unlisted record: the table shrinks, the rows stay.
  SendNotice(proto::kMsgSchedFired, {30, 0, 0, 0});
  ASSERT_TRUE(QTest::qWaitFor([this] { return TableSize() == 3; }, 5000));
  ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_, dispatcher_.get()));
  EXPECT_EQ(page_->List()->RowCount(), 3);
  // 9090 of the row the detail and an open properties dialog show: both go.
  ASSERT_EQ(page_->SelectedRows().size(), 1u);
  ASSERT_TRUE(page_->OnCommand(164));
  QPointer<TaskPropertiesDlg> dialog = page_->PropertiesDialog();
  ASSERT_FALSE(dialog.isNull());
  SendNotice(proto::kMsgSchedFired, {11, 0, 0, 0});
  ASSERT_TRUE(QTest::qWaitFor([&dialog] { return dialog.isNull() || !dialog->isVisible(); }, 5000));
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_EQ(s(boxes_.shown.back().text).rfind("The scheduled tasks list changed automatically", 0), 0u);
  EXPECT_EQ(page_->List()->FindRow(11), -1);
  EXPECT_EQ(page_->List()->RowCount(), 2);
  EXPECT_TRUE(DetailColumn(0).empty());
  EXPECT_TRUE(Sent(proto::kMsgSchedProperties).empty());
}

TEST_F(SchedTemplatesPagesSchedPage, NewTaskCommandsShowTheTemplatesPage) {
  const struct {
    const char* what;
    std::function<void()> act;
    uint32_t flag;
  } cases[] = {
      {"New Scheduled Task", [this] { (void)page_->OnCommand(213); }, 1},
      {"the frame's New Scheduled Task", [this] { (void)page_->OnCommand(160); }, 1},
      {"the Insert key", [this] { QTest::keyClick(page_->ListView(), Qt::Key_Insert); }, 1},
      {"the New Task button", [this] { QTest::mouseClick(page_->Button(kSchedButtonNewTask), Qt::LeftButton); }, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(view_->SetActivePage(2));
    ctx_->new_task_wizard_flag = 0;
    c.act();
    EXPECT_EQ(view_->GetActiveIndex(), 0) << c.what;
    EXPECT_EQ(ctx_->new_task_wizard_flag.load(), c.flag) << c.what;
  }
  // Leaving the page detaches it from the notices.
  EXPECT_EQ(bridge_.TasksPage().SchedPage(), nullptr);
}

TEST_F(SchedTemplatesPagesSchedPage, NavigationKeysShowTheRowTheyStopAt) {
  ServeList({Event(1, "first", 0xC01), Event(2, "second", 0xC01), Event(3, "third", 0xC01)});
  ASSERT_TRUE(Load());
  // Each task's description, served by name.
  std::map<std::string, std::string> descriptions;
  for (const auto& [id, name] : {std::pair<uint32_t, const char*>{1, "first"}, {2, "second"}, {3, "third"}}) {
    descriptions[TaskDescriptionName(id)] = std::string("[Root]\nParent = null\nName = ") + name +
                                            "\nState = 1\nType = label\nValue = 0\n";
  }
  ServeNamed(proto::kMsgGetTaskTemplate, descriptions);
  CListPane* list = page_->ListView();
  QSignalSpy shown(page_, &CPageSchedTasks::detailShown);
  list->selectionModel()->setCurrentIndex(page_->List()->index(0, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_TRUE(shown.wait(15000));
  ASSERT_EQ(DetailColumn(0), std::vector<std::string>{"first"});

  // Down held from the first row to the last: the row in between is passed
  // without a request for its file; the last row's detail comes once.
  const size_t asked = server_->Received(proto::kMsgGetTaskTemplate).size();
  shown.clear();
  HoldKey(list, Qt::Key_Down, 2);
  QApplication::processEvents();
  EXPECT_EQ(page_->SelectedRows(), std::vector<int>{2});
  EXPECT_EQ(shown.size(), 0);
  QTest::keyRelease(list, Qt::Key_Down);
  ASSERT_TRUE(shown.wait(15000));
  EXPECT_EQ(DetailColumn(0), std::vector<std::string>{"third"});
  EXPECT_EQ(server_->Received(proto::kMsgGetTaskTemplate).size(), asked + 1);
  // Home, let go at once: the first row's kept copy.
  shown.clear();
  QTest::keyClick(list, Qt::Key_Home);
  ASSERT_TRUE(shown.wait(15000));
  EXPECT_EQ(DetailColumn(0), std::vector<std::string>{"first"});
  EXPECT_EQ(server_->Received(proto::kMsgGetTaskTemplate).size(), asked + 1);
}

// The page in the console's window: the frame builds its Tasks view.
class SchedTasksWindowGui : public SchedTemplatesPagesSchedPage {
 protected:
  void SetUp() override {
    SchedTemplatesPagesSchedPage::SetUp();
    if (HasFatalFailure()) return;
    StartWindow();
  }
};

// Each command's item in the frame's Tasks menu, its toolbar button (one
// action), the page's popup item and the page's own button are on exactly
// when the one rule says so, for no, one and several selected rows; on
// another page of the view and after a logoff, where they would do nothing,
// they are grey.
TEST_F(SchedTasksWindowGui, EachCommandIsOnAlikeInTheMenuTheToolbarThePopupAndTheButtons) {
  ServeList({Event(1, "first", 0xC01), Event(2, "second", 0xC01), Event(3, "third", 0xC01)});
  ASSERT_NO_FATAL_FAILURE(OpenInWindow());
  ASSERT_EQ(page_->List()->RowCount(), 3);
  // The frame's command, the popup's twin and the page's button (0: none).
  const struct {
    int frame, popup, button;
  } commands[] = {{159, kCmdRefreshSchedTasks, kSchedButtonRefresh},
                  {160, kCmdNewSchedTask, kSchedButtonNewTask},
                  {161, kCmdRunSchedTasks, 0},
                  {162, kCmdDeleteSchedTasks, kSchedButtonDelete},
                  {163, kCmdRenameSchedTask, 0},
                  {164, kCmdSchedTaskProperties, kSchedButtonProperties}};
  const struct {
    const char* what;
    std::initializer_list<uint32_t> selected;
    std::vector<int> on;  // the frame's commands that act
  } cases[] = {
      {"none selected", {}, {159, 160}},
      {"one", {2}, {159, 160, 161, 162, 163, 164}},
      {"several", {1, 3}, {159, 160, 161, 162}},
  };
  QMenu* tasks_menu = nullptr;
  for (QAction* action : window_->menuBar()->actions()) {
    if (action->menu() && action->text() == QStringLiteral("&Tasks")) tasks_menu = action->menu();
  }
  ASSERT_NE(tasks_menu, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Select(c.selected);
    QApplication::processEvents();
    const int selected = static_cast<int>(c.selected.size());
    for (const auto& command : commands) {
      const bool want = std::find(c.on.begin(), c.on.end(), command.frame) != c.on.end();
      ASSERT_NE(window_->Action(command.frame), nullptr) << command.frame;
      EXPECT_TRUE(tasks_menu->actions().contains(window_->Action(command.frame))) << command.frame;
      EXPECT_EQ(window_->IsCommandEnabled(command.frame), want) << command.frame;
      EXPECT_EQ(SchedTaskCommandEnabled(command.popup, selected), want) << "the popup's item of " << command.frame;
      if (command.button != 0) {
        EXPECT_EQ(page_->Button(command.button)->isEnabled(), want) << "the button of " << command.frame;
      }
    }
  }

  // The menu's items reach the page: Rename and Properties open their
  // dialogs for the one selected task, the latter with its prompt.
  Select({2});
  window_->Action(163)->trigger();
  ASSERT_NE(page_->RenameDialog(), nullptr);
  EXPECT_EQ(s(page_->RenameDialog()->Name()), "second");
  page_->RenameDialog()->reject();
  window_->Action(164)->trigger();
  ASSERT_NE(page_->PropertiesDialog(), nullptr);
  EXPECT_EQ(page_->PropertiesDialog()->TaskId(), 2u);
  EXPECT_EQ(s(page_->PropertiesDialog()->PromptLabel()->text()), "Select the task properties.");
  EXPECT_TRUE(page_->PropertiesDialog()->PromptLabel()->isVisible());
  page_->PropertiesDialog()->reject();
  QApplication::processEvents();
  // The popup's own id through the frame.
  ASSERT_TRUE(window_->OnCommand(kCmdSchedTaskProperties));
  ASSERT_NE(page_->PropertiesDialog(), nullptr);
  page_->PropertiesDialog()->reject();
  QApplication::processEvents();

  // Another page of the Tasks view: its menu shows these commands grey.
  window_->ShowPane(Pane::kActiveTasks);
  for (const auto& command : commands) EXPECT_FALSE(window_->IsCommandEnabled(command.frame)) << command.frame;
  ASSERT_NO_FATAL_FAILURE(OpenInWindow());
  EXPECT_TRUE(window_->IsCommandEnabled(159));

  // A logoff: the rows of the session go, and every command with them.
  Select({2});
  ctx_->connection = kNotConnected;
  window_->ShowConnection(false, QString());
  EXPECT_EQ(page_->List()->RowCount(), 0);
  EXPECT_EQ(TableSize(), 0u);
  for (const auto& command : commands) {
    EXPECT_FALSE(window_->IsCommandEnabled(command.frame)) << command.frame;
    if (command.button != 0) {
      EXPECT_FALSE(page_->Button(command.button)->isEnabled()) << command.frame;
    }
  }
}

}  // namespace
}  // namespace vr::console
