// The task list pages' GUI tests' common ground: the console logged in to a
// scripted server peer, the server's notices going through the window's
// bridge as in the program, one client machine (PC-TWO, 10.0.0.2), and the
// Tasks view shown at one of its pages; the server's named files (task
// descriptions and results) served as the console asks for them, the detail
// pane's texts and the server's notices; and the console's window built
// around the same pages, for the frame's menus and toolbar.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/packed/packed_file.h"
#include "console/shell/pages/testing/page_server_fixture.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/console_ui_bridge.h"
#include "console/shell/ui/testing/recording_launcher.h"
#include "console/shell/widgets/CListPane.h"
#include "console/tasks/tasks_tab.h"
#include "qcomm/testing/scripted_peer.h"

namespace vr::console::testing {

inline std::string s(const QString& text) { return text.toStdString(); }

// A key held down on `widget`: its press, then `repeats` automatic
// release-press pairs as the keyboard sends them, the release left to the test.
inline void HoldKey(QWidget* widget, Qt::Key key, int repeats) {
  QTest::keyPress(widget, key);
  for (int i = 0; i < repeats; ++i) {
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(widget, &release);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(widget, &press);
  }
}

template <typename Page>
class TasksPageFixture : public PageServerFixture {
 protected:
  struct ViewSetup {
    uint32_t console_id;
    int page;     // the page's index in the Tasks view
    int width;    // of the view
    void (Page::*refresh)();
    RequestWaits waits;
  };

  // The console and the Tasks view at the page; the pages' boxes and
  // requests go through `page_ui`. Use with ASSERT_NO_FATAL_FAILURE.
  void StartTasksView(const ViewSetup& setup, ConsoleUi& page_ui) {
    setup_ = setup;
    ASSERT_NO_FATAL_FAILURE(StartConsole(173, setup.console_id, &bridge_));
    std::filesystem::create_directories(ctx_->results_folder());
    proto::MachineRecord pc;
    pc.machine_id = 2;
    pc.name = "PC-TWO";
    pc.ipv4 = 0x0A000002;
    ctx_->tables.update([&](ClientTables& t) { t.clients.push_back(pc); });
    tasks_env_ = std::make_unique<TasksPagesEnv>(TasksPagesEnv{*ctx_, page_ui, &wait_, boxes_.fn(), &bridge_.TasksPage()});
    view_.reset(MakeTasksTab(*tasks_env_, &frame_));
    ASSERT_TRUE(view_->Create());
    view_->resize(setup.width, 600);
    view_->show();
    page_ = qobject_cast<Page*>(view_->GetPage(setup.page));
    ASSERT_NE(page_, nullptr);
    page_->SetWaits(setup.waits);
    ASSERT_TRUE(view_->SetActivePage(setup.page) || view_->GetActivePage() == page_);
  }
  void TearDown() override {
    window_.reset();
    view_.reset();
    StopConsole();
  }

  // The console's window in place of the view: its Tasks view is built from
  // the same environment.
  void StartWindow() {
    view_.reset();
    page_ = nullptr;
    window_ = std::make_unique<CMainFrame>(ctx_.get(), dir_.path() + "/root", &launcher_);
    window_->Hooks().tasks_tab = [this](CFrameServices* services, QWidget* parent) {
      return MakeTasksTab(*tasks_env_, services, parent);
    };
    window_->show();
  }
  // The page shown in the window, its list loaded.
  void OpenInWindow() {
    constexpr Pane kTasksPanes[] = {Pane::kTaskTemplates, Pane::kActiveTasks, Pane::kSchedTasks};  // by page
    window_->ShowPane(kTasksPanes[setup_.page]);
    ASSERT_NE(window_->RightView(), nullptr);
    page_ = qobject_cast<Page*>(window_->RightView()->GetPage(setup_.page));
    ASSERT_NE(page_, nullptr);
    page_->SetWaits(setup_.waits);
    if (page_->Loading()) {
      ASSERT_TRUE(QSignalSpy(page_, &Page::loadFinished).wait(15000));
    }
    if (page_->List()->RowCount() == 0) {
      ASSERT_TRUE(Load());
    }
  }

  // The list loaded again; true when it came.
  bool Load() {
    QSignalSpy done(page_, &Page::loadFinished);
    (page_->*setup_.refresh)();
    return done.wait(15000) && done.at(0).at(0).toBool();
  }
  // Named files of the server answered for `id` (8905, 8910): the packed
  // file when the request names one of `files` (name -> text), else -1.
  void ServeNamed(uint32_t id, const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> packages;
    std::filesystem::create_directories(server_->Folder() + "/named");
    for (const auto& [requested, text] : files) {
      const std::string base = requested.substr(requested.find_last_of("\\/") + 1);
      const std::string file = server_->Folder() + "/named/" + base;
      EXPECT_TRUE(write_file_atomic(file, std::vector<uint8_t>(text.begin(), text.end())));
      packages[requested] = server_->Folder() + "/" + base + ".pkg";
      EXPECT_EQ(PackSingleFile(packages[requested], file), 1);
    }
    server_->On(id, [this, id, packages](const std::vector<uint8_t>& payload) {
      const std::string asked(payload.begin(), std::find(payload.begin(), payload.end(), uint8_t{0}));
      const auto it = packages.find(asked);
      if (it == packages.end()) return -1;
      ByteWriter w;
      w.cstring(it->second);
      server_->SendToConsole(id, w.data());
      return 1;
    });
  }
  // The texts of a column of the detail pane.
  std::vector<std::string> DetailColumn(int column) {
    std::vector<std::string> out;
    ListPaneModel* rows = page_->Detail()->Rows();
    for (int r = 0; r < rows->RowCount(); ++r) out.push_back(s(rows->CellText(r, column)));
    return out;
  }
  bool FrameCall(const std::string& call) {
    return std::find(frame_.calls.begin(), frame_.calls.end(), call) != frame_.calls.end();
  }
  // A notice from the server's address (the console takes them only from its server).
  void SendNotice(uint32_t id, const std::vector<uint8_t>& data) {
    ASSERT_TRUE(qcomm::testing::send_from(server_addr_, 9000, 0, console_addr_, proto::kConsolePort, id, data));
  }

  ViewSetup setup_{};
  CConsoleUiBridge bridge_;
  std::unique_ptr<TasksPagesEnv> tasks_env_;
  std::unique_ptr<CTabTasks> view_;
  RecordingLauncher launcher_;
  std::unique_ptr<CMainFrame> window_;
  Page* page_ = nullptr;
};

}  // namespace vr::console::testing
