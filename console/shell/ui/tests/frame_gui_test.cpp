// The main window: the toolbar model's table, the Go-to keys and the alert
// filter, the close with its logoff question and the close request of another
// program, the stored placement, the status text, the size rule, the progress
// display, the section bar's hit zones, and the outside programs through a
// fake launcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QSplitterHandle>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/proto/window_placement.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/pane_commands.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/CProgressBar.h"
#include "console/shell/ui/CTxBar.h"
#include "console/shell/ui/CTxView.h"
#include "console/shell/ui/ConnectServerDlg.h"
#include "console/shell/ui/tab_views.h"
#include "console/shell/ui/testing/recording_launcher.h"
#include "console/shell/ui/frame_images.h"
#include "console/shell/ui/splitters.h"
#include "console/shell/ui/toolbar_model.h"

namespace vr::console {
namespace {

// ---- The toolbar model ----

struct PaneCase {
  // Printed with a failed check to tell which case it was.
  const char* what;
  // Arguments of UpdateToolbarForPane. What a state means depends on the pane: some take a small
  // number, others a set of bits, and -1 is a case of its own.
  int pane, state;
  std::map<int, int> expected;  // command -> value afterwards
  // What the call must return. It is separate from the values: with pane 4 and -1, command 154 has
  // the value 1 and is in this list all the same.
  std::vector<int> disabled_now;
};

// For pane 4 the state is a set of bits. 0x14 is bits 2 and 4, which set 154 and 157 to 1 and
// leave the others listed at 0. 0x181 is bits 0, 7 and 8 and sets 153, 155 and 158; 0x81 lacks bit
// 8 and loses 158; 0x183 adds bit 1, which puts 153 back to 0. Commands a case does not list are
// not checked.
TEST(ToolbarModel, UpdateToolbarForPaneSetsEachPanesValues) {
  const PaneCase cases[] = {
      {"clients, one checked", 1, 1, {{136, 1}, {137, 1}, {139, 1}, {303, 1}, {262, 1}, {138, 0}, {141, 1}}, {}},
      {"clients, none", 1, 0, {{136, 0}, {137, 0}, {138, 0}, {141, 0}}, {}},
      {"groups, a group", 2, 2, {{142, 1}, {143, 1}, {144, 1}, {145, 1}, {146, 0}}, {}},
      {"groups, a client row", 2, 1, {{142, 1}, {143, 1}, {144, 0}, {145, 0}, {146, 1}}, {}},
      {"templates, a template", 3, 2, {{147, 1}, {148, 1}, {149, 1}}, {}},
      {"templates, none or a group row", 3, 1, {{147, 1}, {148, 0}, {149, 0}}, {}},
      {"active, bits 2 and 4", 4, 0x14, {{153, 0}, {154, 1}, {155, 0}, {156, 0}, {157, 1}, {158, 0}}, {}},
      {"active, one running row selected", 4, 0x181, {{153, 1}, {154, 0}, {155, 1}, {158, 1}}, {}},
      {"active, several rows, the first running", 4, 0x81, {{153, 1}, {154, 0}, {155, 1}, {158, 0}}, {}},
      {"active, above 127, bits 0 and 1", 4, 0x183, {{153, 0}, {155, 1}, {158, 1}}, {}},
      {"active, -1", 4, -1, {{153, 0}, {154, 1}, {155, 1}, {156, 1}, {157, 1}, {158, 1}},
       {152, 153, 154, 155, 156, 157, 158}},
      {"scheduled, -1", 5, -1, {{159, 1}, {164, 1}}, {159, 160, 161, 162, 163, 164}},
      {"scheduled, none selected", 5, 0, {{159, 1}, {160, 1}, {161, 0}, {162, 0}, {163, 0}, {164, 0}}, {}},
      {"scheduled, one selected", 5, 3, {{159, 1}, {160, 1}, {161, 1}, {162, 1}, {163, 1}, {164, 1}}, {}},
      {"scheduled, several selected", 5, 1, {{159, 1}, {160, 1}, {161, 1}, {162, 1}, {163, 0}, {164, 0}}, {}},
      {"alerts, 0", 6, 0, {{1910, 1}, {1980, 0}, {1890, 0}, {1900, 0}}, {}},
      {"alerts, an unread one selected", 6, 3, {{1910, 1}, {1980, 1}, {1890, 1}, {1900, 0}, {33047, 0}}, {}},
      {"alerts, a read one selected", 6, 5 | 8 | 16, {{1910, 1}, {1980, 1}, {1890, 0}, {1900, 1}, {33047, 1}}, {}},
      {"alerts, none selected", 6, 8 | 16, {{1910, 1}, {1980, 0}, {1890, 0}, {1900, 0}, {33047, 1}}, {}},
      {"e-mail, 0", 7, 0, {{1990, 1}, {2000, 1}, {2140, 0}}, {}},
      {"e-mail, 3", 7, 3, {{1990, 1}, {2000, 1}, {2140, 1}}, {}},
      {"reports", 8, 1, {{165, 0}, {166, 0}, {167, 0}, {168, 1}, {169, 1}, {170, 1}}, {}},
      {"log, 0", 9, 0, {{171, 1}}, {}},
      {"undelete, 3", 10, 3, {{262, 1}}, {}},
      {"undelete, 0", 10, 0, {{262, 0}}, {}},
  };
  for (const PaneCase& c : cases) {
    // A new model for each case, so that no value set by an earlier case can satisfy a later one.
    CToolbarModel model;
    const std::vector<int> now = model.UpdateToolbarForPane(c.pane, c.state);
    for (const auto& [command, value] : c.expected) {
      EXPECT_EQ(model.Value(command), value) << c.what << ": command " << command;
    }
    EXPECT_EQ(now, c.disabled_now) << c.what;
  }
}

TEST(ToolbarModel, ClientsStatesOtherThanOneChangeNothingAndTheLogKeepsItsValueAtMinusOne) {
  CToolbarModel model;
  (void)model.UpdateToolbarForPane(1, 1);
  (void)model.UpdateToolbarForPane(1, 5);
  // State 5 came after state 1 and left its values: 137 is still 1 and 138 still 0.
  EXPECT_EQ(model.Value(137), 1);
  EXPECT_EQ(model.Value(138), 0);
  (void)model.UpdateToolbarForPane(9, 1);
  // With -1 the log's command is returned as one to disable now, while its stored value stays 1.
  EXPECT_EQ(model.UpdateToolbarForPane(9, -1), std::vector<int>{171});
  EXPECT_EQ(model.Value(171), 1);
}

TEST(ToolbarModel, AlwaysEnabledNeverEnabledAndUnsetCommands) {
  CToolbarModel model;
  // Read from a new model before any notice: these commands are enabled although no page has
  // reported a state yet.
  for (int c : {136, 140, 141, 142, 143, 147, 151, 152, 159, 160, 170}) EXPECT_EQ(model.CommandEnabled(c), true) << c;
  (void)model.UpdateToolbarForPane(1, 0);  // no client checked: Uncheck All still acts, as the page's button
  EXPECT_EQ(model.CommandEnabled(141), true);
  EXPECT_EQ(model.CommandEnabled(137), false);
  EXPECT_EQ(model.CommandEnabled(257), false);
  (void)model.UpdateToolbarForPane(1, 1);  // sets 257 to 1: still disabled
  EXPECT_EQ(model.CommandEnabled(257), false);
  EXPECT_EQ(model.CommandEnabled(1881), false);
  EXPECT_EQ(model.CommandEnabled(153), false);  // a page command before any notice
  // An empty answer means the model has no rule for the command, which is different from false, a
  // command known to be disabled.
  EXPECT_EQ(model.CommandEnabled(57664), std::nullopt);
}

// The menus and the toolbar read CommandEnabled after a page's notice; the
// pages' buttons and right-click menus read PaneCommandEnabled: one answer
// for every command.
TEST(ToolbarModel, MenuToolbarAndButtonReadOneRulePerCommand) {
  // One row per notice. In pane 4 the single bits can be read off the rows: 4 enables 154, 8
  // enables 156 and 16 enables 157, while 152 is on even with state 0.
  struct Case {
    int pane, state;
    std::vector<int> on;  // the pane's commands that act; the others do not
  } cases[] = {
      {1, 0, {136, 140, 141}},
      {1, 1, {136, 137, 139, 303, 262, 140, 141}},
      {2, 0, {142, 143}},
      {2, 1, {142, 143, 146}},
      {2, 2, {142, 143, 144, 145}},
      {3, 1, {147}},
      {3, 2, {147, 148, 149}},
      {4, 0, {152}},
      {4, 4 | 8 | 16, {152, 154, 156, 157}},
      {4, 0x80 | 0x100 | 1 | 4 | 8, {152, 153, 154, 155, 156, 158}},  // one running task selected
      {4, 0x80 | 2 | 16 | 32, {152, 155, 157}},                        // several, the first finished
      {5, 0, {159, 160}},
      {5, kSchedStateSelection | kSchedStateOneSelected, {159, 160, 161, 162, 163, 164}},
      {5, kSchedStateSelection, {159, 160, 161, 162}},  // several
      {6, 0, {1910}},
      {6, 1 | 2 | 16, {1910, 1980, 1890, 33047}},
      {6, 1 | 2 | 4 | 8 | 16 | 32, {1910, 1980, 1890, 1900, 33047}},
  };
  for (const Case& c : cases) {
    CToolbarModel model;
    (void)model.UpdateToolbarForPane(c.pane, 1);  // a state before, so nothing is left from a fresh model
    (void)model.UpdateToolbarForPane(c.pane, c.state);
    // Goes through all commands of the pane and not only those in the on list, so a command that
    // is enabled by mistake fails as well. The static rule is asked with the state directly, the
    // model through the notice it received above; both must give the same answer.
    for (int command : CToolbarModel::PaneCommands(c.pane)) {
      const bool want = std::find(c.on.begin(), c.on.end(), command) != c.on.end();
      const std::string what = "pane " + std::to_string(c.pane) + " state " + std::to_string(c.state) +
                               " command " + std::to_string(command);
      EXPECT_EQ(CToolbarModel::PaneCommandEnabled(c.pane, c.state, command), want) << what;
      EXPECT_EQ(model.CommandEnabled(command), want) << what;
    }
    // The pages' right-click menus name the same commands by their own ids.
    const struct {
      // The pane, the frame's command and the id the page's own menu uses for it. Panes 1 and 2
      // have no pairs here, so the loop below checks nothing for them.
      int pane, frame, page;
    } twins[] = {{3, 147, 197}, {3, 148, 192}, {3, 149, 193}, {4, 152, 206}, {4, 153, 201},
                 {4, 154, 202}, {4, 155, 205}, {4, 156, 203}, {4, 157, 204}, {4, 158, 207},
                 {5, 159, 212}, {5, 160, 213}, {5, 161, 208}, {5, 162, 209}, {5, 163, 210}, {5, 164, 211},
                 {6, 1910, 339}, {6, 1980, 333}, {6, 1890, 334}, {6, 1900, 335}};
    for (const auto& t : twins) {
      if (t.pane != c.pane) continue;
      // Compares two functions of the same name: the toolbar model's static member, asked with the
      // frame's id, and the namespace's free function, asked with the page's id. A change to one
      // of them alone fails here.
      EXPECT_EQ(CToolbarModel::PaneCommandEnabled(c.pane, c.state, t.frame),
                vr::console::PaneCommandEnabled(c.pane, c.state, t.page))
          << "pane " << c.pane << " state " << c.state << " command " << t.frame << " and its twin " << t.page;
    }
  }
  // Command 142 belongs to pane 2, so pane 1 gives no answer at all instead of false.
  EXPECT_EQ(CToolbarModel::PaneCommandEnabled(1, 1, 142), std::nullopt) << "a command of another pane";
  EXPECT_EQ(CToolbarModel::PaneCommandEnabled(8, 1, 165), std::nullopt) << "a pane with a rule of its own";
}

// A disabled button's image is grey through and through: no image of the
// disabled strip keeps a coloured mark (a green "+" or a red cross would read
// as a command that acts); the normal strip has them.
TEST(FrameImagesTest, TheDisabledStripHasNoColour) {
  // Counts the visible pixels with a clear colour. Fully transparent pixels are skipped, since
  // their stored colour is not seen, and a saturation up to 40 of 255 still passes as grey.
  auto coloured = [](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() > 0 && c.hsvSaturation() > 40) ++n;
      }
    }
    return n;
  };
  for (int i = 0; i < FrameImages::kCount; ++i) {
    EXPECT_EQ(coloured(FrameImages::ToolbarImage(FrameImages::Strip::kDisabled, i).toImage()), 0) << "image " << i;
  }
  // The counterpart of the loop above: if the images were empty or the counter found nothing
  // anywhere, the check for 0 would pass without proving anything, and this one would fail.
  for (int i : {14, 15, 16}) {  // refresh, add, delete
    EXPECT_GT(coloured(FrameImages::ToolbarImage(FrameImages::Strip::kNormal, i).toImage()), 0) << "image " << i;
  }
}

TEST(ToolbarModel, CommonButtonsPageButtonsFromEighteenAndTheConnectButton) {
  CToolbarModel model;
  // The common buttons take the indexes 0 to 17, so a page's own buttons begin at 18. Code that
  // sets page buttons by index depends on this count.
  ASSERT_EQ(model.Buttons().size(), 18u);
  EXPECT_EQ(model.Buttons()[0].command, kCmdConnect);
  EXPECT_TRUE(model.Buttons()[1].separator);
  EXPECT_EQ(model.Buttons()[17].command, kCmdNoHandler);
  model.SetPageToolbar(4, true);
  // Pane 4 adds four buttons: 18 + 4 = 22, at the indexes 18 to 21 with the commands 152 to 155.
  ASSERT_EQ(model.Buttons().size(), 22u);
  EXPECT_EQ(model.Buttons()[18].command, 152);
  EXPECT_EQ(model.Buttons()[18].image, 14);
  EXPECT_EQ(model.Buttons()[21].command, 155);
  model.SetConnected(true);
  EXPECT_EQ(model.Buttons()[0].command, kCmdDisconnect);
  EXPECT_EQ(model.Buttons()[0].image, 1);
  // Leaving the page removes its buttons only; the first button must still show the connected
  // state set in between.
  model.SetPageToolbar(4, false);
  EXPECT_EQ(model.Buttons().size(), 18u);
  EXPECT_EQ(model.Buttons()[0].command, kCmdDisconnect);
  // With the page's buttons gone the last index is 17, so setting button 18 is refused.
  EXPECT_FALSE(model.SetButton(18, 878, 14));
}

// ---- The frame ----

class FrameTest : public ::testing::Test {
 protected:
  // The settings start from empty text, so no test sees a stored placement unless it saved one
  // itself. The frame is left to the tests, because some of them need two in a row on the same
  // context.
  void SetUp() override {
    ctx_ = std::make_unique<ConsoleContext>(dir_ / "console");
    ctx_->ini = IniTreeDb::FromText(dir_ / "vrconsole.ini", "");
  }
  // The frame gets a plain pointer to the context. The tests hold the frame in a local variable,
  // so it is destroyed before the fixture's context.
  std::unique_ptr<CMainFrame> MakeFrame() {
    auto frame = std::make_unique<CMainFrame>(ctx_.get(), dir_ / "root", &launcher_);
    // Message boxes are answered with Ok at once and their text is kept. A real box would wait for
    // a person and stop the test.
    frame->SetBoxHook([this](const QString& text, const QString&, QMessageBox::StandardButtons) {
      boxes_.push_back(text.toStdString());
      return std::optional<int>(QMessageBox::Ok);
    });
    return frame;
  }
  // Runs the event loop until `done` or 5 s.
  static bool WaitFor(const std::function<bool()>& done) {
    // Handles events while it waits, so results that worker threads queue for the GUI thread can
    // arrive.
    return QTest::qWaitFor(done, 5000);
  }
  // Runs what the GUI thread has been given so far (queued calls, posted events).
  static void RunPosted() {
    // One pass without waiting: it covers what is already queued, not what a worker thread may
    // still post. For that the tests use WaitFor.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  vr::testing::TempDir dir_{"vr_frame"};
  std::unique_ptr<ConsoleContext> ctx_;
  testing::RecordingLauncher launcher_;
  std::vector<std::string> boxes_;
};

TEST_F(FrameTest, CtrlSevenClearsTheAlertFilterAndShowAlertsOfCheckedClientsKeepsIt) {
  auto frame = MakeFrame();
  frame->show();
  QApplication::setActiveWindow(frame.get());
  // Shortcuts act only in the active window; without this wait the key presses below could go
  // unnoticed.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));

  ctx_->alert_client_filter = {7, 9};
  frame->ShowAlertsOfCheckedClients();
  // View 2 with page 0 is the Alerts page, in the order in which CTabAlerts adds its pages.
  // Reached through this command, the filter must survive the switch.
  EXPECT_EQ(frame->RightViewIndex(), 2);
  EXPECT_EQ(frame->RightView()->GetActiveIndex(), 0);
  EXPECT_EQ(ctx_->alert_client_filter, (std::vector<uint32_t>{7, 9}));
  EXPECT_EQ(frame->SectionView()->GetSelectedButton(), 2);

  // Leaves the alerts view first, so that Ctrl+7 has to switch back to it and the check of the
  // view index proves something.
  frame->ShowPane(Pane::kGroups);
  EXPECT_EQ(frame->SectionView()->GetSelectedButton(), 0);
  QTest::keyClick(frame.get(), Qt::Key_7, Qt::ControlModifier);
  EXPECT_EQ(frame->RightViewIndex(), 2);
  // The same page as before, but the Go-to key shows all alerts, so the filter of clients 7 and 9
  // must be gone.
  EXPECT_TRUE(ctx_->alert_client_filter.empty());

  // The other Go-to keys: Ctrl+6 the Scheduled Tasks page, Ctrl+0 the log.
  QTest::keyClick(frame.get(), Qt::Key_6, Qt::ControlModifier);
  EXPECT_EQ(frame->RightViewIndex(), 1);
  // Page 2 of view 1, counted from 0 in the order Task Templates, Active Tasks, Scheduled Tasks.
  EXPECT_EQ(frame->RightView()->GetActiveIndex(), 2);
  QTest::keyClick(frame.get(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(frame->RightViewIndex(), 3);
  EXPECT_EQ(frame->RightView()->GetActiveIndex(), 1);
  // The pointer the view wrote into the frame's table when it was made must be the view now shown;
  // the frame reaches the page through it.
  EXPECT_EQ(frame->Views().logs.data(), frame->RightView());
  // F6 wraps from the last pane to the first.
  QTest::keyClick(frame.get(), Qt::Key_F6);
  // From view 3, page 1, the last of all, the key goes to view 0, page 0.
  EXPECT_EQ(frame->RightViewIndex(), 0);
  EXPECT_EQ(frame->RightView()->GetActiveIndex(), 0);
}

TEST_F(FrameTest, ASectionButtonShowsItsView) {
  auto frame = MakeFrame();
  frame->SectionView()->Bar()->ClickButton(3);
  EXPECT_EQ(frame->RightViewIndex(), 3);
  EXPECT_NE(qobject_cast<CTabLogs*>(frame->RightView()), nullptr);
  // The flag that marks a switch in progress must be cleared again once the view is shown.
  EXPECT_FALSE(frame->ViewSwitching());
}

TEST_F(FrameTest, CloseAnsweredNoStaysOpenAndConnectedAndACloseRequestLeavesWithoutAsking) {
  auto frame = MakeFrame();
  frame->show();
  ctx_->connection = kConnected;
  frame->ShowConnection(true, QStringLiteral("srv1"));
  std::atomic<int> questions{0}, runs{0};
  std::atomic<bool> answer_yes{false};
  // Stands in for the login and logoff work. With leave set it goes straight to the logoff;
  // without it, it acts as if the user had been asked and returns still connected when the answer
  // is No. The counters are atomic because the run is not on the GUI thread.
  frame->SetConnectRunner([&](bool closing, bool leave) {
    ++runs;
    EXPECT_TRUE(closing);
    if (!leave) {
      ++questions;
      if (!answer_yes) return;
    }
    ctx_->connection = kNotConnected;
  });
  QSignalSpy closed(frame.get(), &CMainFrame::frameClosed);

  frame->close();
  // The counter rises at the start of the run, so it does not show that the run is over;
  // ConnectRunning is needed as well.
  ASSERT_TRUE(WaitFor([&] { return runs == 1 && !frame->ConnectRunning(); }));
  RunPosted();  // what the run's end handed to the GUI thread
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(frame->isVisible());
  EXPECT_TRUE(ctx_->connected());
  EXPECT_EQ(closed.count(), 0);
  // After a No the closing mark must be taken back, or the console would go on as one that is
  // about to end.
  EXPECT_FALSE(ctx_->closing.load());

  // Another program asks the console to close: no question, answered with the pid.
  EXPECT_EQ(frame->OnSignalOut(), static_cast<qint64>(::getpid()));
  ASSERT_TRUE(WaitFor([&] { return closed.count() == 1; }));
  EXPECT_EQ(questions, 1);
  // The first run came from the close that was answered No, the second from the request; as the
  // second left without a question, the number of questions stays 1.
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(ctx_->connected());
  EXPECT_TRUE(ctx_->closing.load());
  // The title has returned to the form without a server, although it was srv1 before.
  EXPECT_EQ(frame->windowTitle(), CMainFrame::TitleText(false, QString()));
}

TEST_F(FrameTest, ACloseDuringALoginWaitsForItInTheEventLoop) {
  auto frame = MakeFrame();
  frame->show();
  std::atomic<bool> release{false};
  // Holds the login open until release is set, with the connection at -1 meanwhile. The loop would
  // block the whole test if it ran on the GUI thread, so the test also shows that it does not.
  frame->SetConnectRunner([&](bool, bool) {
    ctx_->connection = -1;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctx_->connection = kNotConnected;  // the login failed
  });
  QSignalSpy closed(frame.get(), &CMainFrame::frameClosed);
  frame->ConnectToServer();
  ASSERT_TRUE(frame->ConnectRunning());
  frame->close();
  RunPosted();  // the GUI thread keeps running while the login waits
  // The close has been asked for but must not take effect yet: the window stays until the run
  // under way has ended.
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(frame->isVisible());
  // Lets the login fail. The close that was waiting then goes through without being asked for
  // again.
  release = true;
  EXPECT_TRUE(WaitFor([&] { return closed.count() == 1; }));
}

// A close request from another program while the window is busy (a page's
// list load blocks the input; a login may still be running) logs off without
// a question and ends the frame, whatever runs when the logoff ends.
TEST_F(FrameTest, ACloseRequestDuringALoadOrALoginLogsOffWithoutAQuestionAndEnds) {
  // The two flags are combined so that the request meets a load, a login, and both at once. In the
  // last case the first run is still waiting when the request comes; after its end a second run
  // must do the logoff.
  struct Case {
    const char* what;
    bool login_running;  // the request comes while a login run has not ended
    bool load_blocks;    // a page's list load blocks the input meanwhile
  } cases[] = {
      {"a list load after the login", false, true},
      {"the login still running", true, false},
      {"the login still running, then its list load", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto frame = MakeFrame();
    frame->show();
    // Starts as true when no login is to be held open, so the runner has nothing to wait for.
    std::atomic<bool> release{!c.login_running};
    std::atomic<int> runs{0}, asked{0};
    frame->SetConnectRunner([&](bool, bool leave) {
      // The first run is a login only in the cases that start one. Otherwise it is already the
      // logoff and must go on to the lines below.
      if (++runs == 1 && c.login_running) {
        ctx_->connection = kConnected;  // logged in, the run not ended yet
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Returns connected, so the frame still has to start another run before it can end.
        return;
      }
      if (!leave) {
        ++asked;  // the logoff question: answered No
        return;
      }
      ctx_->connection = kNotConnected;
    });
    if (c.login_running) {
      frame->ConnectToServer();
      // True while the login run is still waiting, since the runner sets the connection before its
      // loop. The request below therefore comes at the moment between being logged in and the end
      // of the run.
      ASSERT_TRUE(WaitFor([&] { return frame->IsConnected(); }));
    } else {
      ctx_->connection = kConnected;
      frame->ShowConnection(true, QStringLiteral("srv1"));
    }
    if (c.load_blocks) frame->SetInputBlocked(true);
    QSignalSpy closed(frame.get(), &CMainFrame::frameClosed);
    (void)frame->OnSignalOut();
    // Set only after the request, so that the request surely finds the login still running.
    release = true;
    EXPECT_TRUE(WaitFor([&] { return closed.count() == 1; })) << "runs " << runs.load();
    // A question would have left the console connected and open; none may be asked on this path.
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(ctx_->connected());
    EXPECT_TRUE(ctx_->closing.load());
    frame->SetInputBlocked(false);
  }
}

TEST_F(FrameTest, ALogoffAskedForWhileTheLoginEndsRunsAfterIt) {
  auto frame = MakeFrame();
  std::atomic<bool> release{false}, second_leaves{false};
  std::atomic<int> runs{0};
  frame->SetConnectRunner([&](bool, bool leave) {
    // The first run is the login, the second the logoff that was asked for during it.
    if (++runs == 1) {
      ctx_->connection = kConnected;  // logged in, the run not ended yet
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      second_leaves = leave;
      ctx_->connection = kNotConnected;
    }
  });
  frame->ConnectToServer();
  ASSERT_TRUE(frame->ConnectRunning());
  ASSERT_TRUE(WaitFor([&] { return frame->IsConnected(); }));
  // Asked for during a run, the logoff cannot start at once. It must be remembered and started
  // when the run ends; if it were dropped, the console would stay connected.
  frame->DisconnectWithoutAsking();  // the server stops (3602) before the run ended
  release = true;
  // Two runs, and the second one over: the count alone would be reached while the logoff is still
  // at work.
  ASSERT_TRUE(WaitFor([&] { return runs == 2 && !frame->ConnectRunning(); }));
  EXPECT_TRUE(second_leaves) << "the logoff asks nothing";
  EXPECT_FALSE(frame->IsConnected());
  // Without a run under way nothing waits: not connected, nothing runs.
  frame->DisconnectWithoutAsking();
  RunPosted();
  // A run it would have started is under way, or has ended with a count.
  ASSERT_TRUE(WaitFor([&] { return !frame->ConnectRunning(); }));
  // Still 2: asking to disconnect without a connection starts no run.
  EXPECT_EQ(runs, 2);
}

TEST_F(FrameTest, PlacementsOfAnotherSizeAreRefusedAndTheFirstStartIsMaximized) {
  {
    // The settings are empty here, so there is no placement to restore and the window opens
    // maximized. The block ends the frame before the next part.
    auto frame = MakeFrame();
    EXPECT_TRUE(frame->windowState() & Qt::WindowMaximized);
  }
  proto::WindowPlacement wp;
  wp.left = 10;
  wp.top = 20;
  wp.right = 810;
  wp.bottom = 620;
  // A placement of 44 bytes is 88 hexadecimal digits. The cases cut it to 86 digits for 43 bytes
  // and add two for 45.
  const std::string good = proto::placement_to_hex(wp);
  struct Case {
    const char* what;
    std::string hex;
    uint32_t result;
  } cases[] = {{"43 bytes", good.substr(0, 86), kPlacementFailed},
               {"45 bytes", good + "00", kPlacementFailed},
               {"empty", "", kPlacementFailed},
               {"not hexadecimal", std::string(88, 'G'), kPlacementFailed},
               {"44 bytes", good, 0}};
  for (const Case& c : cases) {
    QWidget window;
    // A known geometry to start from, so a refused placement can be shown to leave the window as
    // it was.
    window.setGeometry(100, 100, 700, 600);
    auto ini = IniTreeDb::FromText(dir_ / "p.ini", "[MainFrame]\nWindowPlacement\t= " + c.hex + "\n");
    EXPECT_EQ(RestoreWindowPlacement(&window, ini.get(), "MainFrame", "WindowPlacement", false, QRect()), c.result)
        << c.what;
    if (c.result != 0) {
      EXPECT_EQ(window.geometry(), QRect(100, 100, 700, 600)) << c.what;
    } else {
      // Right and bottom are edges and not sizes: 810 - 10 gives the width 800 and 620 - 20 the
      // height 600.
      EXPECT_EQ(window.geometry(), QRect(10, 20, 800, 600)) << c.what;
    }
  }
  // Fit to the screen: off the screen moves to its origin; too large is cut.
  QWidget window;
  // A window 2000 wide and 3000 high that starts right of a screen of 1024 x 768. Both corrections
  // are needed: the left edge moves from 5000 to 0, and the size is cut to that of the screen.
  wp.left = 5000;
  wp.right = 7000;
  wp.top = 0;
  wp.bottom = 3000;
  auto ini = IniTreeDb::FromText(dir_ / "p.ini", "[MainFrame]\nWindowPlacement\t= " + proto::placement_to_hex(wp) + "\n");
  EXPECT_EQ(RestoreWindowPlacement(&window, ini.get(), "MainFrame", "WindowPlacement", true, QRect(0, 0, 1024, 768)),
            0u);
  EXPECT_EQ(window.geometry(), QRect(0, 0, 1024, 768));
}

TEST_F(FrameTest, ThePlacementSavedAtTheCloseIsRestoredAtTheNextStart) {
  {
    auto frame = MakeFrame();
    // The first start is maximized, so the window must be brought to its normal state before a
    // geometry of its own can be set and saved.
    frame->showNormal();
    frame->setWindowState(Qt::WindowNoState);
    frame->setGeometry(30, 40, 700, 600);
    frame->close();
  }
  std::string text;
  // The second frame shares this context and its settings, so what the close stored here is what
  // it reads.
  ASSERT_EQ(ctx_->ini->GetValue("MainFrame", "WindowPlacement", text), 1);
  EXPECT_EQ(text.size(), 88u);
  auto again = MakeFrame();
  EXPECT_FALSE(again->windowState() & Qt::WindowMaximized);
  // The size alone is compared; the position is not checked.
  EXPECT_EQ(again->geometry().size(), QSize(700, 600));
}

TEST_F(FrameTest, AStatusTextIsShownAsItIsAndCutAt511Characters) {
  auto frame = MakeFrame();
  // The percent signs must come out unchanged: the text is shown as it is and not read as a
  // format.
  frame->SetStatusText(QStringLiteral("100% done, %d %s %%"));
  EXPECT_EQ(frame->StatusPane()->text(), QStringLiteral("100% done, %d %s %%"));
  frame->SetStatusText(QString(600, QLatin1Char('x')));
  // 600 characters go in and 511 come out; the rest is dropped without an error.
  EXPECT_EQ(frame->StatusPane()->text().size(), 511);
}

TEST_F(FrameTest, SizesAtOrUnderTheMinimumKeepTheLastAcceptedEdges) {
  // The last geometry that was accepted; a refused edge goes back to it.
  const QRect accepted(0, 0, 800, 600);
  struct Case {
    QRect proposed, expected;
    bool refused;
  } cases[] = {{QRect(0, 0, 650, 600), QRect(0, 0, 800, 600), true},
               {QRect(0, 0, 651, 600), QRect(0, 0, 651, 600), false},
               {QRect(0, 0, 700, 558), QRect(0, 0, 700, 600), true},
               {QRect(0, 0, 700, 559), QRect(0, 0, 700, 559), false}};
  for (const Case& c : cases) {
    bool refused = false;
    // Width and height are judged separately. A proposed 700 x 558 keeps its new width of 700, and
    // only the height goes back to the accepted 600. The limits themselves are refused: 650 and
    // 558 are too small, 651 and 559 pass.
    EXPECT_EQ(LimitFrameSizing(c.proposed, accepted, &refused), c.expected) << c.proposed.width();
    EXPECT_EQ(refused, c.refused) << c.proposed.width() << "x" << c.proposed.height();
  }
  auto frame = MakeFrame();
  // The window's own minimum is the smallest size the rule accepts, so the two must be changed
  // together.
  EXPECT_EQ(frame->minimumSize(), QSize(651, 559));
}

// In the third rectangle the pane begins at x = 10, so the bar starts at 10 + 40 + 2 * 5 = 60. Of
// the 300 pixels 250 remain, and size 50 takes 125 of them. A tenth of the height 30 is 3, taken
// off above and below, which leaves 24.
TEST_F(FrameTest, TheProgressDisplayAndItsRectangle) {
  // Size 100 without a caption: the whole pane, a tenth of its height off each side.
  EXPECT_EQ(ProgressBarRect(QRect(0, 0, 300, 20), 0, 5, 100), QRect(0, 2, 300, 16));
  // With a caption the bar starts right of it and twice the spacing.
  EXPECT_EQ(ProgressBarRect(QRect(0, 0, 300, 20), 40, 5, 100), QRect(50, 2, 250, 16));
  // Size 50 takes half of what remains.
  EXPECT_EQ(ProgressBarRect(QRect(10, 0, 300, 30), 40, 5, 50), QRect(60, 3, 125, 24));
  // A caption wider than the pane leaves an empty bar, never a negative one.
  EXPECT_EQ(ProgressBarRect(QRect(0, 0, 100, 20), 200, 5, 100).width(), 0);

  auto frame = MakeFrame();
  frame->show();
  frame->SetStatusText(QStringLiteral("before"));
  frame->ProgressStart();
  ASSERT_NE(frame->Progress(), nullptr);
  EXPECT_EQ(frame->StatusPane()->text(), QStringLiteral("Progress"));
  frame->ProgressRecords(1, 4);
  // 1 of 4 records is 25 percent. This call is checked for its text, the next one for the bar's
  // value.
  EXPECT_EQ(frame->StatusPane()->text(), QStringLiteral("25% complete."));
  frame->ProgressPosition(25);
  EXPECT_EQ(frame->Progress()->value(), 25);
  EXPECT_TRUE(frame->Progress()->isVisible());
  frame->ProgressEnd();
  // The bar is gone after the end, not merely hidden, so callers must expect a null pointer
  // outside a progress display.
  EXPECT_EQ(frame->Progress(), nullptr);
  EXPECT_EQ(frame->StatusPane()->text(), QStringLiteral(" "));  // the idle text, not "before"
  frame->ProgressRecords(1, 2);  // no bar: nothing happens
  EXPECT_EQ(frame->StatusPane()->text(), QStringLiteral(" "));
}

TEST_F(FrameTest, TheConnectDialogAnswersOnceAndACloseRequestCancelsIt) {
  auto frame = MakeFrame();
  frame->show();
  struct Reply {
    bool ok;
    std::string server, password;
  };
  std::vector<Reply> replies;
  auto record = [&](bool ok, const std::string& server, const std::string& password) {
    replies.push_back({ok, server, password});
  };
  // Returns while the dialog is still open; the answer comes later through the callback.
  frame->AskServer({"srv1", "srv2"}, "srv2", record);
  ConnectServerDlg* dialog = frame->ConnectDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->ServerCombo()->currentText(), QStringLiteral("srv2"));
  dialog->ServerCombo()->setEditText(QStringLiteral("localhost"));
  dialog->PasswordEdit()->setText(QStringLiteral("secret"));
  dialog->accept();
  // The dialog is closed and released in the event loop, after accept has returned, so the replies
  // are read only once it is gone.
  ASSERT_TRUE(WaitFor([&] { return frame->ConnectDialog() == nullptr; }));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  // The typed name "localhost" is handed on as the numeric address; the password passes unchanged.
  EXPECT_EQ(replies[0].server, "127.0.0.1");
  EXPECT_EQ(replies[0].password, "secret");

  // A close request while the dialog waits: the answer is Cancel, given once.
  frame->AskServer({}, "", record);
  // An empty server list still opens the dialog, since a name can be typed in.
  ASSERT_NE(frame->ConnectDialog(), nullptr);
  (void)frame->OnSignalOut();
  ASSERT_TRUE(WaitFor([&] { return replies.size() == 2 && frame->ConnectDialog() == nullptr; }));
  RunPosted();  // a second answer would be queued behind the first
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[1].ok);
}

TEST_F(FrameTest, TheSuspendedConsoleShowsItsTextsAndCloses) {
  auto frame = MakeFrame();
  frame->show();
  frame->ShowSuspended(QStringLiteral("suspended"), QStringLiteral("Waiting"));
  ASSERT_NE(frame->Suspended(), nullptr);
  EXPECT_EQ(frame->Suspended()->WaitingText(), QStringLiteral("Waiting"));
  frame->SetSuspendedText(QStringLiteral("Waiting."));
  // The text changes in the window that is already open; it is not shown anew for each step.
  EXPECT_EQ(frame->Suspended()->WaitingText(), QStringLiteral("Waiting."));
  frame->CloseSuspended();
  // The window is released in the event loop and not inside CloseSuspended, so the pointer may
  // need a moment to become null.
  EXPECT_TRUE(WaitFor([&] { return frame->Suspended() == nullptr; }));
}

TEST(TxBar, HitZonesBandsAndGaps) {
  // Width 100: centre 47, zone 25..77. Band 0: y 17..68, band 1: y 73..124.
  struct Case {
    int x, y, expected;
  } cases[] = {{47, 16, -1}, {47, 17, 0},  {47, 68, 0},  {47, 69, -1}, {47, 72, -1}, {47, 73, 1},
               {24, 40, -1}, {25, 40, 0},  {77, 40, 0},  {78, 40, -1}, {47, 16 + 56 * 3 + 1, 3},
               {47, 16 + 56 * 4 + 1, -1}};
  // Each button takes 56 pixels: 52 that react and a gap of 4, as between y = 68 and 73. The last
  // two rows give y = 185, inside button 3, and y = 241, where a button 4 would begin; with four
  // buttons that is a miss.
  for (const Case& c : cases) {
    EXPECT_EQ(CTxBar::HitTest(4, 100, QPoint(c.x, c.y)), c.expected) << c.x << "," << c.y;
  }
}

TEST(TxBar, AReleaseOutsideEveryButtonSendsNothingAndSelectsNothing) {
  CTxBar bar;
  // The width sets where the buttons react. At 100 the point x = 47 used below is in the centre.
  bar.resize(100, 400);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(bar.AddButton(QStringLiteral("b%1").arg(i), QIcon()), 1);
  QSignalSpy clicked(&bar, &CTxBar::buttonClicked);
  QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(47, 40));
  EXPECT_EQ(bar.ButtonState(0), CTxBar::kPressed);
  // Pressing alone selects nothing. The release at (5, 5) lies outside the buttons, so the pressed
  // look is taken back and no signal is sent.
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_EQ(bar.SelectedButton(), -1);
  EXPECT_EQ(bar.ButtonState(0), CTxBar::kNormal);

  // y = 82 lies in the second button's range of 73 to 124, so index 1 is reported.
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(47, 16 + 56 + 10));
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked.at(0).at(0).toInt(), 1);
  EXPECT_EQ(bar.SelectedButton(), 1);
  bar.ClickButton(2);
  EXPECT_EQ(bar.SelectedButton(), 2);
  EXPECT_EQ(bar.ButtonState(1), CTxBar::kNormal);
  // ClickButton sends the signal just as a mouse click does, so code that calls it must expect the
  // view to be switched.
  EXPECT_EQ(clicked.count(), 2);
}

TEST(TxBar, AThirtyThirdButtonIsRefused) {
  CTxBar bar;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(bar.AddButton(QString::number(i), QIcon()), 1);
  // The bar holds 32 buttons at most. One more gives -1 where success gives 1, and the count stays
  // as it was.
  EXPECT_EQ(bar.AddButton(QStringLiteral("33"), QIcon()), -1);
  EXPECT_EQ(bar.ButtonCount(), 32);
}

TEST(Splitters, ALockedSplitterIgnoresTheMouseOnItsHandle) {
  // The unlocked round is the control: it shows that these events do move the handle, so the
  // unchanged size in the locked round is due to the lock.
  for (bool locked : {true, false}) {
    CPaneSplitterWnd splitter;
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.resize(400, 200);
    splitter.setSizes({100, 300});
    splitter.show();
    splitter.SetLock(locked);
    // Handle 1 lies between pane 0 and pane 1; Qt keeps handle 0 hidden at the left edge.
    QSplitterHandle* handle = splitter.handle(1);
    // Read after show, because the layout may have changed the sizes asked for above.
    const int before = splitter.sizes().at(0);
    const QPointF at(handle->width() / 2.0, 50);
    auto send = [&](QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
      QMouseEvent e(type, pos, handle->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
      QApplication::sendEvent(handle, &e);
    };
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseMove, at + QPointF(80, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at + QPointF(80, 0), Qt::NoButton);
    if (locked) {
      EXPECT_EQ(splitter.sizes().at(0), before);
    } else {
      // The drag is 80 pixels. The check asks for more than 50, so small differences in the layout
      // do not matter.
      EXPECT_GT(splitter.sizes().at(0), before + 50);
    }
  }
}

TEST(Splitters, ReplaceViewPutsTheNewViewInThePane) {
  CPaneSplitterWnd splitter;
  auto* left = new QWidget;
  // A QPointer turns null when its widget is deleted, which lets the last check see the end of the
  // old view.
  QPointer<QWidget> old = new QWidget;
  splitter.addWidget(left);
  splitter.addWidget(old);
  QWidget* made = nullptr;
  EXPECT_EQ(splitter.ReplaceView(0, 1, [&](QWidget*) { return made = new QLabel(QStringLiteral("new")); }), 1);
  // Still two panes: the new view took the old one's place and was not added as a third.
  EXPECT_EQ(splitter.count(), 2);
  EXPECT_EQ(splitter.widget(1), made);
  EXPECT_EQ(splitter.widget(0), left);
  // Column 2 does not exist, so ReplaceView returns 0 before it calls the function and no widget
  // is built.
  EXPECT_EQ(splitter.ReplaceView(0, 2, [](QWidget*) { return new QWidget; }), 0);
  // The old view is deleted through a deferred event, which is not delivered by ordinary event
  // handling outside a running loop, so it is sent here by name.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
}

TEST(Splitters, ReplaceViewBeforeTheFirstLayoutKeepsTheSizesAndTheStretchFactor) {
  CPaneSplitterWnd splitter;
  splitter.addWidget(new QWidget);
  splitter.addWidget(new QWidget);
  // Only pane 1 can stretch, so it takes up each change of the window's width while pane 0 stays
  // at 96. The stretch factor belongs to the widget and would be lost with the old view if
  // ReplaceView did not copy it.
  splitter.setStretchFactor(1, 1);
  splitter.setSizes({96, 800});
  // Replaced before the splitter was ever shown, as the console's first view is.
  ASSERT_EQ(splitter.ReplaceView(0, 1, [](QWidget*) { return new QLabel(QStringLiteral("view")); }), 1);
  EXPECT_EQ(splitter.widget(1)->sizePolicy().horizontalStretch(), 1);
  // A wider and then a narrower window, since pane 0 must neither grow nor shrink with it. Each
  // round works on the view put in by the round before, so a stretch factor lost on the way would
  // show in the next one.
  for (const int width : {800, 1280, 700}) {
    splitter.resize(width, 400);
    splitter.show();
    QApplication::processEvents();
    EXPECT_EQ(splitter.widget(0)->width(), 96) << width;
    // Replaced once laid out: the pane keeps its size.
    ASSERT_EQ(splitter.ReplaceView(0, 1, [](QWidget*) { return new QLabel(QStringLiteral("next")); }), 1);
    QApplication::processEvents();
    EXPECT_EQ(splitter.widget(0)->width(), 96) << width;
  }
}

TEST(TxView, FourSectionsTheFirstSelected) {
  CTxView view;
  ASSERT_EQ(view.Bar()->ButtonCount(), 4);
  EXPECT_EQ(view.Bar()->ButtonText(0), QStringLiteral("Clients"));
  EXPECT_EQ(view.Bar()->ButtonText(3), QStringLiteral("Reports"));
  // The first section is selected without a click, in line with the view a new frame begins with.
  EXPECT_EQ(view.GetSelectedButton(), 0);
}

}  // namespace
}  // namespace vr::console
