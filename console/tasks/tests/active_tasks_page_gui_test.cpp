// The Active Tasks page on screen (offscreen) against a scripted server peer:
// the list loaded and checked by QAbstractItemModelTester, the server's
// notices reaching rows through the window bridge while a load is under way,
// the detail pane's result, failure and description files, and the orders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/base/testing/test_addr.h"
#include "common/ini/ini_tree.h"
#include "common/proto/task_records.h"
#include "console/shell/pages/testing/page_server_fixture.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/console_ui_bridge.h"
#include "console/shell/ui/testing/console_idle.h"
#include "console/shell/ui/testing/recording_frame.h"
#include "console/shell/ui/testing/recording_launcher.h"
#include "console/shell/ui/wait_dialogs.h"
#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/tasks/CPageActiveTasks.h"
#include "console/tasks/tasks_tab.h"
#include "console/tasks/tests/tasks_page_fixture.h"

namespace vr::console {
namespace {

using testing::HoldKey;
using testing::s;

proto::ActiveTaskRecord Record(uint32_t task, uint32_t machine, uint32_t state) {
  proto::ActiveTaskRecord r;
  r.event.flags = state;
  r.event.name = "scan";
  r.event.description = "task " + std::to_string(task);
  r.task_id = task;
  r.machine_id = machine;
  r.ipv4 = 0x0A000000 + machine;
  r.address_text = "10.0.0." + std::to_string(machine);
  r.start_time = 1700000000;
  r.end_time = (state & 0xC20) == 0xC20 ? 1700000600 : 0;
  r.template_name = "Scan";
  return r;
}

class ActiveTasksPageGui : public testing::TasksPageFixture<CPageActiveTasks> {
 protected:
  void SetUp() override {
    RequestWaits waits;
    waits.active_tasks_ms = 8000;
    waits.list_ms = 5000;
    waits.long_ms = 5000;
    // The page's boxes and requests go through the window's bridge too.
    ASSERT_NO_FATAL_FAILURE(StartTasksView({0x73, 1, 1100, &CPageActiveTasks::RefreshActiveTasks, waits}, bridge_));
    for (uint32_t id : {proto::kMsgQueryTaskStatus, proto::kMsgStopTask}) {
      server_->On(id, [](const std::vector<uint8_t>&) { return 1; });
    }
  }

  void ServeList(const std::vector<proto::ActiveTaskRecord>& records, int hold_ms = 0) {
    const std::string file = server_->Folder() + "/data/activetasks.dat";
    std::filesystem::create_directories(server_->Folder() + "/data");
    ASSERT_TRUE(write_file_atomic(file, proto::encode_active_tasks_file({}, records)));
    const std::string package = server_->Folder() + "/activetasks.pkg";
    ASSERT_EQ(PackSingleFile(package, file), 1);
    server_->On(proto::kMsgGetActiveTasks, [this, package, hold_ms](const std::vector<uint8_t>&) {
      if (hold_ms > 0) {
        holding_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        holding_ = false;
      }
      ByteWriter w;
      w.cstring(package);
      server_->SendToConsole(proto::kMsgGetActiveTasks, w.data());
      return 1;
    });
  }
  int RowOf(uint32_t task) { return page_->List()->FindRow(task, task); }
  std::string Cell(uint32_t task, int column) {
    return s(page_->List()->index(RowOf(task), column).data().toString());
  }
  void Select(uint32_t task) {
    page_->ListView()->selectionModel()->select(page_->List()->index(RowOf(task), 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  bool StatusShown(const std::string& text) { return FrameCall("status " + text); }

  std::atomic<bool> holding_{false};
};

TEST_F(ActiveTasksPageGui, LoadNoticesAndSortKeepTheModelSound) {
  testing::CheckedModel checked(page_->List());
  ServeList({Record(1, 1, 0xC08), Record(2, 2, 0xC20), Record(3, 3, 0xC40), Record(4, 4, 0xC04)});
  ASSERT_TRUE(Load());
  ASSERT_EQ(page_->List()->RowCount(), 4);
  EXPECT_EQ(Cell(2, kTaskColClient), "PC-TWO");
  EXPECT_EQ(Cell(1, kTaskColStatus), "Running...");
  EXPECT_TRUE(StatusShown("4 tasks (1 running, 1 finished, 1 failed)."));
  EXPECT_EQ(ctx_->active_tasks.snapshot().size(), 4u);
  // The refresh asked for the running task's state.
  EXPECT_TRUE(QTest::qWaitFor([this] { return server_->Received(proto::kMsgQueryTaskStatus).size() == 1; }, 5000));
  EXPECT_EQ(server_->Received(proto::kMsgQueryTaskStatus)[0], proto::encode_task_pair({1, 1}));

  // While the server holds the next list 3 s, a notice for a shown row shows at once.
  ServeList({Record(1, 1, 0xC08), Record(2, 2, 0xC20), Record(3, 3, 0xC40), Record(4, 4, 0xC04)}, 3000);
  QSignalSpy done(page_, &CPageActiveTasks::loadFinished);
  page_->RefreshActiveTasks();
  ASSERT_TRUE(QTest::qWaitFor([this] { return holding_.load(); }, 5000));
  SendNotice(proto::kMsgTaskStatus, proto::encode_task_status({1, 1, 0xC20, true, 1700000900}));
  SendNotice(proto::kMsgTaskProgressForward, [] {
    auto data = proto::encode_task_pair({4, 4});
    for (char c : std::string("half way")) data.push_back(static_cast<uint8_t>(c));
    data.push_back(0);
    return data;
  }());
  ASSERT_TRUE(QTest::qWaitFor([this] { return Cell(1, kTaskColStatus) == "Finished"; }, 2000));
  EXPECT_TRUE(holding_.load());  // the list is still on its way
  EXPECT_EQ(Cell(1, kTaskColEnd), TaskTimeText(1700000900));
  EXPECT_EQ(page_->List()->Counts(), (ActiveTaskCounts{4, 0, 2, 1}));
  EXPECT_EQ(bridge_.TasksPage().Counters().finished, 2);
  EXPECT_TRUE(QTest::qWaitFor([this] { return Cell(4, kTaskColProgress) == "half way"; }, 2000));
  ASSERT_TRUE(done.wait(15000));

  // Sorting by a header click: Index twice gives the reverse order.
  QHeaderView* header = page_->ListView()->header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
  EXPECT_EQ(page_->List()->Row(0).task_id, 4u);
  EXPECT_TRUE(checked.Findings().isEmpty()) << s(checked.Findings().join("\n"));
  QApplication::processEvents();
  view_->grab().save(QString::fromStdString(testing::screenshot_dir() + "/active_tasks_page.png"));
}

TEST_F(ActiveTasksPageGui, SelectedRowsShowTheirResultFailureOrDescription) {
  ServeList({Record(1, 1, 0xC08), Record(2, 2, 0xC20), Record(3, 3, 0xC40)});
  ASSERT_TRUE(Load());
  ServeNamed(proto::kMsgGetTaskResults,
             {{"Scan\\0000000200000002.rsp",
               "[General]\nDescription = \"Vestrel Report File\"\nMachine_ID = 00000002\nMachine_name = PC-TWO\n"
               "[Result]\nName = Files scanned\nValue = 12\n"}});
  ServeNamed(proto::kMsgGetTaskTemplate,
             {{"00000003.tsk", "[Root]\nParent = null\nName = Scan settings\nState = 1\nType = label\nValue = 0\n"
                               "[Deep]\nParent = Root\nName = Deep scan\nState = 1\nType = check\nValue = 0\n"},
              {"00000001.tsk", "[Root]\nParent = null\nName = Running scan\nState = 1\nType = label\nValue = 0\n"}});
  // A finished row: its result, fetched from its template's folder and kept.
  QSignalSpy shown(page_, &CPageActiveTasks::detailShown);
  Select(2);
  ASSERT_TRUE(shown.wait(15000));
  EXPECT_EQ(shown.takeFirst().at(0).toInt(), kResultShown);
  EXPECT_EQ(DetailColumn(0), (std::vector<std::string>{"Description", "Computer IP", "Machine Name", "",
                                                       "Files scanned"}));
  EXPECT_EQ(DetailColumn(1)[1], "10.0.0.2");
  EXPECT_TRUE(std::filesystem::exists(ctx_->server_results_folder() + "0000000200000002.rsp"));
  const size_t asked = server_->Received(proto::kMsgGetTaskResults).size();
  Select(1);
  ASSERT_TRUE(shown.wait(15000));
  Select(2);  // shown again from the kept copy
  ASSERT_TRUE(shown.wait(15000));
  EXPECT_EQ(server_->Received(proto::kMsgGetTaskResults).size(), asked);

  // A failed row without a failure result: its description instead.
  shown.clear();
  Select(3);
  ASSERT_TRUE(shown.wait(15000));
  EXPECT_EQ(DetailColumn(0), (std::vector<std::string>{"Scan settings", "   + Deep scan"}));
  EXPECT_EQ(DetailColumn(1), (std::vector<std::string>{"", "Yes"}));
  EXPECT_TRUE(boxes_.shown.empty());
  // A running row's description that the server does not have: the box says so.
  std::filesystem::remove(ctx_->temp_folder() + "00000001.tsk");
  ServeNamed(proto::kMsgGetTaskTemplate, {});
  Select(1);
  ASSERT_TRUE(shown.wait(15000));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(s(boxes_.shown[0].text), "The task file cannot be transferred.");
  EXPECT_EQ(s(boxes_.shown[0].caption), "Missing template file.");
}

TEST_F(ActiveTasksPageGui, OrdersGoToTheServerForTheRightRows) {
  ServeList({Record(1, 1, 0xC08), Record(2, 2, 0xC20), Record(3, 3, 0xC08)});
  // The selections below show these in the detail pane.
  const std::string label = "[Root]\nParent = null\nName = Scan\nState = 1\nType = label\nValue = 0\n";
  ServeNamed(proto::kMsgGetTaskTemplate, {{"00000001.tsk", label}, {"00000003.tsk", label}});
  ServeNamed(proto::kMsgGetTaskResults, {{"Scan\\0000000200000002.rsp", "[Result]\nName = Done\nValue = 1\n"}});
  ASSERT_TRUE(Load());
  ASSERT_TRUE(QTest::qWaitFor([this] { return server_->Received(proto::kMsgQueryTaskStatus).size() == 2; }, 5000));
  // Stop Task with several rows selected stops the first selected row only.
  page_->ListView()->selectAll();
  ASSERT_TRUE(page_->OnCommand(153));
  ASSERT_TRUE(QTest::qWaitFor([this] { return !server_->Received(proto::kMsgStopTask).empty(); }, 10000));
  ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_));
  ASSERT_EQ(server_->Received(proto::kMsgStopTask).size(), 1u);
  EXPECT_EQ(server_->Received(proto::kMsgStopTask)[0], proto::encode_task_pair({page_->List()->Row(0).task_id,
                                                                               page_->List()->Row(0).machine_id}));
  ASSERT_TRUE(page_->OnCommand(202));  // every running row
  EXPECT_TRUE(QTest::qWaitFor([this] { return server_->Received(proto::kMsgStopTask).size() == 3; }, 10000));
  // The toolbar state: running rows, a finished one, a selection whose first row runs.
  EXPECT_NE(std::find(frame_.calls.begin(), frame_.calls.end(),
                      "toolbar 4 " + std::to_string(4 | 8 | 16 | 0x80 | 1)),
            frame_.calls.end());

  // Delete Selected: the list file names the pairs, then the list loads again.
  std::string list_text;
  server_->On(proto::kMsgDeleteSelectedTasks, [this, &list_text](const std::vector<uint8_t>& payload) {
    const std::string path(payload.begin(), std::find(payload.begin(), payload.end(), uint8_t{0}));
    const auto text = read_text_file(path);
    list_text = text ? *text : std::string();
    ByteWriter w;
    w.u32(1);
    server_->SendToConsole(proto::kMsgDeleteSelectedTasks, w.data());
    return 1;
  });
  Select(2);
  QSignalSpy loaded(page_, &CPageActiveTasks::loadFinished);
  ServeList({Record(1, 1, 0xC08), Record(3, 3, 0xC08)});
  page_->OnDeleteSelected();
  ASSERT_TRUE(loaded.wait(15000));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(s(boxes_.shown[0].text), "Do you really want to delete the selected task(s)?");
  auto db = IniTreeDb::FromText("del", list_text);
  std::string value;
  ASSERT_EQ(db->GetValue("Tasks2Del", "Task00000000", value), 1);
  EXPECT_EQ(value, "00000002-00000002");
  EXPECT_NE(db->GetValue("Tasks2Del", "Task00000001", value), 1);
  EXPECT_EQ(page_->List()->RowCount(), 2);

  // A refusal of the server says so.
  server_->On(proto::kMsgDeleteSelectedTasks, [](const std::vector<uint8_t>&) { return -1; });
  Select(1);
  page_->OnDeleteSelected();
  ASSERT_TRUE(QTest::qWaitFor([this] { return boxes_.shown.size() == 3; }, 10000));
  EXPECT_EQ(s(boxes_.shown.back().text), "Could not delete the selected tasks.");
  // Leaving the page empties the list and the console's table.
  ASSERT_TRUE(page_->OnKillActive());
  EXPECT_EQ(page_->List()->RowCount(), 0);
  EXPECT_TRUE(ctx_->active_tasks.snapshot().empty());
  EXPECT_FALSE(bridge_.TasksPage().Exists());
}

// The list's navigation keys act when let go: the row the selection stops at
// shows its detail and the list has the focus; a key held down passes rows
// without asking the server for theirs. Delete asks first, then acts alike;
// with nothing selected the pane is emptied.
TEST_F(ActiveTasksPageGui, NavigationKeysShowTheRowTheyStopAt) {
  ServeList({Record(1, 1, 0xC08), Record(2, 2, 0xC20), Record(3, 3, 0xC40)});
  ASSERT_TRUE(Load());
  ServeNamed(proto::kMsgGetTaskResults, {{"Scan\\0000000200000002.rsp", "[Result]\nName = Files scanned\nValue = 12\n"}});
  ServeNamed(proto::kMsgGetTaskTemplate,
             {{"00000001.tsk", "[Root]\nParent = null\nName = Running scan\nState = 1\nType = label\nValue = 0\n"},
              {"00000003.tsk", "[Root]\nParent = null\nName = Failed scan\nState = 1\nType = label\nValue = 0\n"}});
  CListPane* list = page_->ListView();
  QSignalSpy shown(page_, &CPageActiveTasks::detailShown);
  list->selectionModel()->setCurrentIndex(page_->List()->index(RowOf(1), 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_TRUE(shown.wait(15000));

  struct Case {
    Qt::Key key;
    uint32_t task;          // the row the selection stops at
    const char* first_row;  // what the detail pane shows first
  } cases[] = {
      {Qt::Key_Down, 2, "Files scanned"},  {Qt::Key_End, 3, "Failed scan"},   {Qt::Key_Home, 1, "Running scan"},
      {Qt::Key_PageDown, 3, "Failed scan"}, {Qt::Key_Up, 2, "Files scanned"}, {Qt::Key_PageUp, 1, "Running scan"},
  };
  for (const Case& c : cases) {
    QPushButton* refresh = page_->findChild<QPushButton*>(QStringLiteral("activeTasksRefresh"));
    refresh->setFocus();
    ASSERT_EQ(list->window()->focusWidget(), refresh);
    shown.clear();
    QTest::keyClick(list, c.key);
    ASSERT_EQ(page_->SelectedRows(), std::vector<int>{RowOf(c.task)}) << c.key;
    ASSERT_TRUE(shown.wait(15000)) << c.key;
    EXPECT_EQ(shown.size(), 1) << c.key;
    ASSERT_FALSE(DetailColumn(0).empty()) << c.key;
    EXPECT_EQ(DetailColumn(0)[0], c.first_row) << c.key;
    // The window's focus is on the list (active or not, offscreen).
    EXPECT_EQ(list->window()->focusWidget(), list) << c.key;
  }

  // Down held from the first row to the last: the finished row in between is
  // passed without a request for its result; the last row's detail comes once.
  std::filesystem::remove(ctx_->server_results_folder() + "0000000200000002.rsp");
  std::filesystem::remove(ctx_->temp_folder() + "00000003.tsk");
  auto asked_for_task2 = [this] {
    size_t n = 0;
    for (const auto& payload : server_->Received(proto::kMsgGetTaskResults)) {
      n += std::string(payload.begin(), payload.end()).find("0000000200000002") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  const size_t task2_before = asked_for_task2();
  const size_t descriptions_before = server_->Received(proto::kMsgGetTaskTemplate).size();
  ASSERT_EQ(page_->SelectedRows(), std::vector<int>{RowOf(1)});
  shown.clear();
  HoldKey(list, Qt::Key_Down, 2);
  QApplication::processEvents();
  EXPECT_EQ(page_->SelectedRows(), std::vector<int>{RowOf(3)});
  EXPECT_EQ(shown.size(), 0);
  QTest::keyRelease(list, Qt::Key_Down);
  ASSERT_TRUE(shown.wait(15000));
  EXPECT_EQ(DetailColumn(0)[0], "Failed scan");
  EXPECT_EQ(asked_for_task2(), task2_before);
  EXPECT_EQ(server_->Received(proto::kMsgGetTaskTemplate).size(), descriptions_before + 1);

  // Delete asks when let go; answered No, the selected row shows its detail.
  boxes_.shown.clear();
  boxes_.answer = QMessageBox::No;
  shown.clear();
  QTest::keyPress(list, Qt::Key_Delete);
  EXPECT_TRUE(boxes_.shown.empty());
  QTest::keyRelease(list, Qt::Key_Delete);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(s(boxes_.shown[0].text), "Do you really want to delete the selected task(s)?");
  ASSERT_TRUE(shown.wait(15000));
  EXPECT_EQ(DetailColumn(0)[0], "Failed scan");
  EXPECT_TRUE(server_->Received(proto::kMsgDeleteSelectedTasks).empty());

  // A key let go with nothing selected empties the pane.
  QTest::keyPress(list, Qt::Key_Up);
  list->clearSelection();
  EXPECT_FALSE(DetailColumn(0).empty()) << "the pane waits for the key's release";
  QTest::keyRelease(list, Qt::Key_Up);
  EXPECT_TRUE(DetailColumn(0).empty());
}

// The page in the console's window: the frame builds its Tasks view.
class ActiveTasksWindowGui : public ActiveTasksPageGui {
 protected:
  void SetUp() override {
    ActiveTasksPageGui::SetUp();
    if (HasFatalFailure()) return;
    StartWindow();
  }
  // The Active Tasks page shown in the window, its list loaded.
  void Open() {
    ASSERT_NO_FATAL_FAILURE(OpenInWindow());
    refresh_ = page_->findChild<QPushButton*>(QStringLiteral("activeTasksRefresh"));
    ASSERT_NE(refresh_, nullptr);
  }
  void SelectTasks(const std::vector<uint32_t>& tasks) {
    page_->ListView()->clearSelection();
    for (uint32_t task : tasks) {
      page_->ListView()->selectionModel()->select(page_->List()->index(RowOf(task), 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QApplication::processEvents();
  }

  QPushButton* refresh_ = nullptr;
};

// Each command's item in the frame's Tasks menu, its toolbar button (one
// action), the page's popup item and the page's Refresh button are on
// exactly when the one rule says so, in each state of the list; on another
// page of the view and after a logoff, where they would do nothing, they are
// grey.
TEST_F(ActiveTasksWindowGui, EachCommandIsOnAlikeInTheMenuTheToolbarThePopupAndTheButton) {
  ServeList({Record(1, 1, 0xC08), Record(2, 2, 0xC20), Record(3, 3, 0xC40)});
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(page_->List()->RowCount(), 3);
  struct Case {
    const char* what;
    std::vector<uint32_t> selected;
    std::vector<int> on;  // the frame's commands (152-158) that act
  };
  const Case cases[] = {
      {"none selected", {}, {152, 154, 156, 157}},
      {"a running task", {1}, {152, 153, 154, 155, 156, 157, 158}},
      {"a finished task", {2}, {152, 154, 155, 156, 157, 158}},
      {"several, the first running", {1, 3}, {152, 153, 154, 155, 156, 157}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SelectTasks(c.selected);
    for (int command = 152; command <= 158; ++command) {
      const bool want = std::find(c.on.begin(), c.on.end(), command) != c.on.end();
      // 156 and 157 are in the popup only.
      if (command != 156 && command != 157) {
        EXPECT_EQ(window_->IsCommandEnabled(command), want) << command;
      }
      EXPECT_EQ(ActiveTaskCommandEnabled(ActiveTaskPageCommand(command), page_->List()->Counts(), page_->Selection()),
                want)
          << "the popup's item of " << command;
    }
    EXPECT_EQ(refresh_->isEnabled(), window_->IsCommandEnabled(152));
  }
  // Run Task Again, only in the popup: the one finished or failed task.
  SelectTasks({3});
  EXPECT_TRUE(ActiveTaskCommandEnabled(kCmdRunTaskAgain, page_->List()->Counts(), page_->Selection()));

  // Another page of the Tasks view: its menu shows these commands grey.
  SelectTasks({1});
  window_->ShowPane(Pane::kTaskTemplates);
  for (int command = 152; command <= 158; ++command) EXPECT_FALSE(window_->IsCommandEnabled(command)) << command;
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(window_->IsCommandEnabled(152));
  EXPECT_TRUE(window_->IsCommandEnabled(154));

  // A logoff: the rows of the session go, and every command with them.
  ctx_->connection = kNotConnected;
  window_->ShowConnection(false, QString());
  EXPECT_EQ(page_->List()->RowCount(), 0);
  EXPECT_TRUE(ctx_->active_tasks.snapshot().empty());
  for (int command = 152; command <= 158; ++command) EXPECT_FALSE(window_->IsCommandEnabled(command)) << command;
  EXPECT_FALSE(refresh_->isEnabled());
}

}  // namespace
}  // namespace vr::console
