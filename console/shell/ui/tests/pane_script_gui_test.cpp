// The frame's Go-to and F5 routing with pages that record what reaches them,
// and the scripted user's --pane and --command steps: a page 0 of another view
// is activated with its load, F5 reaches the shown page only, and a command's
// dialog is pictured and then closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>
#include <QTreeView>

#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "console/shell/core/console_context.h"
#include "console/shell/ui/CMainFrame.h"
#include "console/shell/ui/scripted_user.h"
#include "console/shell/ui/tab_views.h"
#include "console/shell/ui/testing/recording_launcher.h"

namespace vr::console {
namespace {

// A page that records its activations (whether loading was on) and the
// commands offered to it; it takes every refresh command of the Clients tab,
// as a page that refreshes on any of them would.
class ProbePage : public CPropertyViewPage {
 public:
  ProbePage(const QString& title, const ConsoleContext& ctx) : m_ctx(ctx) { setWindowTitle(title); }
  bool OnSetActive() override {
    activations.push_back(m_ctx.load_on_activation.load());
    return CPropertyViewPage::OnSetActive();
  }
  bool OnCommand(int command) override {
    static const std::set<int> kTaken = {236, 136, 142, 33022, 878};
    if (kTaken.count(command) == 0) return false;
    commands.push_back(command);
    return true;
  }
  // Whether the last activation loaded.
  bool Loaded() const { return !activations.empty() && activations.back(); }

  std::vector<bool> activations;
  std::vector<int> commands;

 private:
  const ConsoleContext& m_ctx;
};

// A page with a plain list (no check marks) that records the rows selected
// when its command 192 reaches it.
class ListProbePage : public CPropertyViewPage {
 public:
  explicit ListProbePage(std::vector<std::string>* selected) : m_selected(selected) {
    setWindowTitle(QStringLiteral("Task Templates"));
    m_model.setStringList({QStringLiteral("Scan"), QStringLiteral("Update"), QStringLiteral("Audit")});
    m_view = new QTreeView(this);
    m_view->setModel(&m_model);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->resize(300, 200);
  }
  bool OnCommand(int command) override {
    if (command != 192) return false;
    for (const QModelIndex& i : m_view->selectionModel()->selectedRows()) {
      m_selected->push_back(i.data().toString().toStdString());
    }
    return true;
  }

 private:
  std::vector<std::string>* m_selected;
  QStringListModel m_model;
  QTreeView* m_view;
};

class AvStatusLogPaneScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = std::make_unique<ConsoleContext>(dir_ / "console");
    ctx_->ini = IniTreeDb::FromText(dir_ / "vrconsole.ini", "");
    frame_ = std::make_unique<CMainFrame>(ctx_.get(), dir_ / "root", &launcher_);
    frame_->SetBoxHook([](const QString&, const QString&, QMessageBox::StandardButtons) {
      return std::optional<int>(QMessageBox::Ok);
    });
    // The Clients and Logs views with probe pages, kept by (view, page).
    frame_->Hooks().clients_tab = [this](CFrameServices* services, QWidget* parent) {
      auto* a = Probe(0, 0, "Clients");
      auto* b = Probe(0, 1, "Groups");
      auto* c = Probe(0, 2, "Antivirus Status");
      return new CTabClients(services, parent, a, b, c);
    };
    frame_->Hooks().logs_tab = [this](CFrameServices* services, QWidget* parent) {
      auto* a = Probe(3, 0, "Reports");
      auto* b = Probe(3, 1, "Activity Log");
      return new CTabLogs(services, parent, a, b);
    };
    frame_->ActivateTabView(0);  // the Clients view with its probes, as the program does
  }
  ProbePage* Probe(int view, int page, const char* title) {
    auto* p = new ProbePage(QString::fromLatin1(title), *ctx_);
    probes_[{view, page}] = p;
    return p;
  }
  ProbePage* ProbeAt(int view, int page) {
    const auto it = probes_.find({view, page});
    return it == probes_.end() ? nullptr : it->second.data();
  }

  vr::testing::TempDir dir_{"vr_pane_script"};
  std::unique_ptr<ConsoleContext> ctx_;
  testing::RecordingLauncher launcher_;
  std::unique_ptr<CMainFrame> frame_;
  std::map<std::pair<int, int>, QPointer<ProbePage>> probes_;
};

struct PaneRow {
  int pane, view, page;
};
constexpr PaneRow kPanes[] = {{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 1, 0}, {5, 1, 1},
                              {6, 1, 2}, {7, 2, 0}, {8, 2, 1}, {9, 3, 0}, {10, 3, 1}};

TEST_F(AvStatusLogPaneScript, GoToFromAnotherViewShowsThePageLoaded) {
  for (const PaneRow& row : kPanes) {
    // Start in another view, so the target view is made anew.
    frame_->ShowPane(row.view == 0 ? Pane::kReports : Pane::kClients);
    ASSERT_NE(frame_->RightViewIndex(), row.view);
    ASSERT_TRUE(frame_->OnCommand(GoToCommandOfPane(row.pane))) << "pane " << row.pane;
    EXPECT_EQ(frame_->RightViewIndex(), row.view) << "pane " << row.pane;
    EXPECT_EQ(frame_->RightView()->GetActiveIndex(), row.page) << "pane " << row.pane;
    if (ProbePage* probe = ProbeAt(row.view, row.page)) {
      // Its last activation loaded, page 0 included (made with loading off).
      EXPECT_TRUE(probe->Loaded()) << "pane " << row.pane;
    }
  }
  EXPECT_EQ(GoToCommandOfPane(0), 0);
  EXPECT_EQ(GoToCommandOfPane(11), 0);
}

TEST_F(AvStatusLogPaneScript, F5RefreshesTheShownPageOfTheClientsTab) {
  frame_->show();
  QApplication::setActiveWindow(frame_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  const struct {
    Pane pane;
    int page, refresh;
  } kRefresh[] = {{Pane::kClients, 0, 136}, {Pane::kGroups, 1, 142}, {Pane::kAvStatus, 2, 33022}};
  for (const auto& [pane, page, refresh] : kRefresh) {
    frame_->ShowPane(pane);
    for (int i = 0; i < 3; ++i) ProbeAt(0, i)->commands.clear();
    QTest::keyClick(frame_.get(), Qt::Key_F5);
    for (int i = 0; i < 3; ++i) {
      const std::vector<int> expected = i == page ? std::vector<int>{refresh} : std::vector<int>{};
      EXPECT_EQ(ProbeAt(0, i)->commands, expected) << "page " << page << " shown, page " << i;
    }
  }
}

TEST_F(AvStatusLogPaneScript, ACommandsDialogIsPicturedThenClosed) {
  int changes = 0;
  frame_->SetPasswordChanger([&changes](const std::string&, const std::string&) { ++changes; });
  frame_->resize(1000, 700);
  frame_->show();
  ScriptOptions options;
  options.screenshot = dir_ / "shot.png";
  options.pane = 10;
  options.command = 273;  // Change Password: a dialog of its own loop
  CScriptedUser user(frame_.get(), options);
  frame_->SetScriptedUser(&user);
  QSignalSpy closed(frame_.get(), &CMainFrame::frameClosed);
  user.Start();
  ASSERT_TRUE(closed.wait(20000));

  // The log pane was shown and loaded before the command.
  EXPECT_EQ(frame_->RightViewIndex(), 3);
  ASSERT_NE(ProbeAt(3, 1), nullptr);
  EXPECT_TRUE(ProbeAt(3, 1)->Loaded());
  // The picture is the dialog's, not the window's; the dialog was cancelled.
  const QImage shot(QString::fromStdString(options.screenshot));
  ASSERT_FALSE(shot.isNull());
  EXPECT_LT(shot.width(), frame_->width());
  EXPECT_LT(shot.height(), frame_->height());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(changes, 0);
}

TEST_F(AvStatusLogPaneScript, CheckSelectsRowsOfAListWithoutCheckMarks) {
  std::vector<std::string> selected;
  frame_->Hooks().tasks_tab = [&selected](CFrameServices* services, QWidget* parent) {
    return new CTabTasks(services, parent, new ListProbePage(&selected), nullptr, nullptr);
  };
  frame_->resize(1000, 700);
  frame_->show();
  ScriptOptions options;
  options.screenshot = dir_ / "templates.png";
  options.pane = 4;
  options.check = {"Audit", "Update"};
  options.command = 192;
  CScriptedUser user(frame_.get(), options);
  frame_->SetScriptedUser(&user);
  QSignalSpy closed(frame_.get(), &CMainFrame::frameClosed);
  user.Start();
  ASSERT_TRUE(closed.wait(20000));
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (std::vector<std::string>{"Audit", "Update"}));
}

// Without a picture to take, the scripted user leaves the window to the person
// once its steps are done: a box after that waits for a person's answer
// instead of being answered Yes unseen. --stay keeps it for the session.
struct LeaveCase {
  const char* what;
  int pane;
  int command;
  bool stay;
};

TEST_F(AvStatusLogPaneScript, DailyWorkScriptedUserLeavesTheWindowAfterItsSteps) {
  const LeaveCase kCases[] = {
      {"a login alone", 0, 0, false},
      {"a pane shown", 10, 0, false},
      {"a command whose dialog stays open", 10, 273, false},
      {"a login with --stay", 0, 0, true},
  };
  frame_->SetPasswordChanger([](const std::string&, const std::string&) {});
  frame_->resize(1000, 700);
  frame_->show();
  for (const LeaveCase& c : kCases) {
    ScriptOptions options;
    options.connect = "127.0.0.1";
    options.pane = c.pane;
    options.command = c.command;
    options.stay = c.stay;
    CScriptedUser user(frame_.get(), options);
    frame_->SetScriptedUser(&user);
    QSignalSpy done(&user, &CScriptedUser::stepsDone);
    // The command's dialog runs a loop of its own: the person cancels it once
    // the scripted user has left it open.
    bool dialog_left_open = false;
    QObject::connect(&user, &CScriptedUser::stepsDone, frame_.get(), [&dialog_left_open] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog_left_open = true;
        dialog->reject();
      }
    });
    frame_->ShowConnection(true, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(done.count() > 0 || done.wait(20000)) << c.what;
    if (c.pane != 0) {
      EXPECT_EQ(frame_->RightViewIndex(), 3) << c.what;
    }
    EXPECT_EQ(dialog_left_open, c.command != 0) << c.what;

    // A question after the steps: a box for a person, or the scripted Yes.
    std::vector<int> answers;
    frame_->ShowBox(QStringLiteral("Are you sure?"), QStringLiteral("Delete"), MessageIcon::kQuestion,
                    QMessageBox::Yes | QMessageBox::No, [&answers](int button) { answers.push_back(button); });
    if (c.stay) {
      EXPECT_TRUE(static_cast<bool>(frame_->CurrentBoxHook())) << c.what;
      EXPECT_EQ(answers, std::vector<int>{QMessageBox::Yes}) << c.what;
      EXPECT_EQ(frame_->OpenBoxes(), 0) << c.what;
    } else {
      EXPECT_FALSE(static_cast<bool>(frame_->CurrentBoxHook())) << c.what;
      EXPECT_TRUE(answers.empty()) << c.what;
      ASSERT_EQ(frame_->OpenBoxes(), 1) << c.what;
      QMessageBox* box = nullptr;
      for (QMessageBox* shown : frame_->findChildren<QMessageBox*>()) {
        if (shown->isVisible()) box = shown;
      }
      ASSERT_NE(box, nullptr) << c.what;
      box->button(QMessageBox::No)->click();
      EXPECT_EQ(answers, std::vector<int>{QMessageBox::No}) << c.what;
    }
    frame_->SetScriptedUser(nullptr);
    frame_->ShowConnection(false, QString());
    frame_->ShowPane(Pane::kClients);
  }
}

}  // namespace
}  // namespace vr::console
