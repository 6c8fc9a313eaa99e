// Fixtures of the console's end-to-end scenarios that run the console in the
// test's own process against the real server and agents.
//
// ConsoleScenario holds the scenario's folder and the console's machine;
// ConsoleFrameScenario adds the main frame as vrconsole builds it (the window
// bridge between the dispatcher and the pages, the frame's hooks set by the
// scenario); ConsolePagesScenario adds a plain window for pages built without
// the frame (the scenario fills window_), the dispatcher talking to a
// RecordingConsoleUi. Each stops, on
// teardown, the window first, then the console, then the machine's programs.
// Header-only: the scenarios link the console's libraries (vr_e2e_console).
#pragma once

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMessageBox>
#include <QSize>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/console_ui_bridge.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/shell/widgets/widget_messages.h"
#include "tests/e2e/harness/console_machine.h"
#include "tests/e2e/harness/harness.h"

namespace vr::e2e {

class ConsoleScenario : public ::testing::Test {
 protected:
  // The scenario's folder (`prefix` names it) and the console's machine on
  // `console`, a console of the server on `server`.
  ConsoleScenario(const std::string& prefix, uint32_t server, uint32_t console,
                  ConsoleMachine::Folder folder = ConsoleMachine::Folder::kOwn)
      : tmp_(prefix), console_(tmp_, console, server, folder) {}

  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }

  // Waits on the GUI thread, handling its events, until `done` holds.
  static bool wait_gui(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }
  // A message box stand-in that answers every question with `button`.
  static console::MessageBoxFn answering(QMessageBox::StandardButton button) {
    return [button](QWidget*, const QString&, const QString&, console::MessageIcon, QMessageBox::StandardButtons) {
      return static_cast<int>(button);
    };
  }

  TempDir tmp_;
  std::string server_home_ = tmp_.sub("server");
  ConsoleMachine console_;
};

class ConsoleFrameScenario : public ConsoleScenario {
 protected:
  using ConsoleScenario::ConsoleScenario;

  void TearDown() override {
    bridge_.SetFrame(nullptr);
    frame_.reset();
    EXPECT_TRUE(console_.Stop());
  }

  // The console logged in, its dispatcher talking to the window bridge.
  [[nodiscard]] bool LogIn() { return console_.LogIn(bridge_); }
  // The main frame on the console's machine, its boxes answered with Ok and
  // attached to the bridge; `wire` sets the hooks through which the frame
  // builds the scenario's pages. Shown at `size`, not maximised.
  void OpenFrame(const std::function<void(console::FrameHooks&)>& wire, QSize size) {
    frame_ = std::make_unique<console::CMainFrame>(&console_.ctx(), console_.root());
    frame_->SetBoxHook([](const QString&, const QString&, QMessageBox::StandardButtons) {
      return std::optional<int>(QMessageBox::Ok);
    });
    bridge_.SetFrame(frame_.get());
    wire(frame_->Hooks());
    frame_->setWindowState(Qt::WindowNoState);
    frame_->resize(size);
    frame_->show();
  }
  // Page `index` of the view shown on the frame's right, as a `Page`; null
  // when there is none or it is another page.
  template <class Page>
  Page* shown_page(int index) const {
    auto* view = frame_ ? frame_->RightView() : nullptr;
    return view ? qobject_cast<Page*>(view->GetPage(index)) : nullptr;
  }

  console::CConsoleUiBridge bridge_;
  std::unique_ptr<console::CMainFrame> frame_;
};

class ConsolePagesScenario : public ConsoleScenario {
 protected:
  using ConsoleScenario::ConsoleScenario;

  void TearDown() override {
    window_.reset();
    EXPECT_TRUE(console_.Stop());
  }

  // The console logged in, its dispatcher talking to ui_.
  [[nodiscard]] bool LogIn() { return console_.LogIn(ui_); }
  // A picture of the window in the screenshot folder.
  void save(const std::string& name) {
    window_->grab().save(QString::fromStdString(console::testing::screenshot_dir() + "/" + name));
  }

  console::testing::RecordingConsoleUi ui_;
  std::unique_ptr<QMainWindow> window_;
};

}  // namespace vr::e2e
