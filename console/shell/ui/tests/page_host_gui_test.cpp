// The tab view and its pages: switching and refusals, keyboard switching with
// wrapping, the skipped first refresh, page look-ups, pages that cannot be
// made, commands in tab order, the four tab views, and a long load seen by the
// frame double.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include "common/base/worker_pool.h"
#include "console/shell/ui/CPropertyView.h"
#include "console/shell/ui/CPropertyViewPage.h"
#include "console/shell/ui/long_load.h"
#include "console/shell/ui/tab_views.h"
#include "console/shell/ui/testing/recording_frame.h"

namespace vr::console {
namespace {

using testing::RecordingFrame;

// A page of the tests: counts its refreshes, may refuse to be left or shown,
// handles one command, and records the host's calls into a shared log.
class TestPage : public CPropertyViewPage {
 public:
  // The log is borrowed, may be null, and must outlive the page. The title becomes the window
  // title too, which the tab shows when AddPage is given an empty one.
  TestPage(QString title, std::vector<std::string>* log, bool fails = false)
      : m_title(std::move(title)), m_log(log), m_fails(fails) {
    setWindowTitle(m_title);
  }

  int loads = 0;
  // Works through SaveControls, so it blocks leaving the page and also makes OnApply fail. The
  // refusal to be shown is returned straight from OnSetActive.
  bool refuse_leave = false;
  bool refuse_show = false;
  // The one command id OnCommand takes. With the default -1 the page declines the ids these tests
  // send.
  int command = -1;
  // Null until OnInitDialog has run, and still null when that step fails.
  QLineEdit* edit = nullptr;

  // Logged before the refusal is tested, so a refused activation leaves its entry as well. The
  // base class is reached only when the page agrees to be shown.
  bool OnSetActive() override {
    Log("set active");
    if (refuse_show) return false;
    return CPropertyViewPage::OnSetActive();
  }
  // The answer is left to the base class; a page whose SaveControls returns false is expected to
  // stay current.
  bool OnKillActive() override {
    Log("kill active");
    return CPropertyViewPage::OnKillActive();
  }
  // Does not call the base class, so an update shows up as one log entry with its hint and adds
  // nothing to the load count.
  void OnUpdate(QObject*, qintptr hint, QObject*) override { Log("update " + std::to_string(hint)); }
  // Logs only a command it takes. A page that was asked and declined leaves no trace in the log.
  bool OnCommand(int id) override {
    if (id != command) return false;
    Log("command " + std::to_string(id));
    return true;
  }

 protected:
  // A failing page returns before it makes any control, which is how the tests get an AddPage that
  // fails. The 300 by 200 set here is the size that CreatedSize is later expected to report.
  bool OnInitDialog() override {
    if (m_fails) return false;
    resize(300, 200);
    edit = new QLineEdit(this);
    edit->setGeometry(10, 10, 200, 24);
    InitWindow(kSizeWidth | kSizeHeight, std::nullopt, this, false);
    (void)AddControl(edit, 0, 100, 0, 0);
    return true;
  }
  void LoadControls() override {
    ++loads;
    Log("load");
  }
  // False stands for a value that does not pass its check.
  bool SaveControls() override { return !refuse_leave; }

 private:
  // Puts the title in front, so one shared log shows the order across pages: page p0 loading gives
  // "p0 load".
  void Log(const std::string& what) {
    if (m_log) m_log->push_back(m_title.toStdString() + " " + what);
  }
  QString m_title;
  std::vector<std::string>* m_log;
  bool m_fails;
};

// A view with `n` test pages named "p0".."p<n-1>".
struct Host {
  // The view must be created before pages are added, and index -1 appends. Adding p0 also makes it
  // the active page, so the log may hold entries from this set-up and tests clear it before they
  // compare. Failures are reported with EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  explicit Host(int n, CFrameServices* frame = nullptr) : view(frame) {
    view.resize(500, 400);
    EXPECT_TRUE(view.Create());
    for (int i = 0; i < n; ++i) {
      pages.push_back(new TestPage(QStringLiteral("p%1").arg(i), &log));
      EXPECT_TRUE(view.AddPage(-1, QString(), pages.back()));
    }
  }
  // Must stay declared before the view: members are destroyed in reverse order, so the log still
  // exists while the view goes away.
  std::vector<std::string> log;
  CPropertyView view;
  // Plain pointers for the tests to reach the pages; the vector does not delete them.
  std::vector<TestPage*> pages;
};

TEST(PageHost, FirstActivationKeepsTheControlsLaterOnesReload) {
  Host host(3);
  // No SetActivePage call was needed for this: adding the first page selected it.
  EXPECT_EQ(host.view.GetActivePage(), host.pages[0]);
  EXPECT_EQ(host.pages[0]->loads, 0);  // added as the first page: no refresh
  EXPECT_TRUE(host.view.SetActivePage(1));
  EXPECT_EQ(host.pages[1]->loads, 1);
  EXPECT_TRUE(host.view.SetActivePage(0));
  EXPECT_EQ(host.pages[0]->loads, 1);  // the second activation reloads
  // The current page again: at once, nobody asked.
  host.log.clear();
  EXPECT_TRUE(host.view.SetActivePage(0));
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(host.pages[0]->loads, 1);
  // The page that is left is asked first, then the one that comes.
  EXPECT_TRUE(host.view.SetActivePage(2));
  // The order matters: the old page can still refuse before the new one is touched, and the new
  // one loads only after it has agreed to be shown.
  EXPECT_EQ(host.log, (std::vector<std::string>{"p0 kill active", "p2 set active", "p2 load"}));
  EXPECT_FALSE(host.pages[0]->isEnabled());
  EXPECT_TRUE(host.pages[2]->isEnabled());
  EXPECT_EQ(host.view.TabCtrl()->currentIndex(), 2);
}

// Two ways to switch times two kinds of refusal, each on a fresh host. When showing is refused,
// the old page has already agreed to go, so the view has to bring it back as the current, enabled
// page.
TEST(PageHost, RefusedChangeKeepsTheTab) {
  struct Case {
    const char* name;
    bool by_click;
    bool refuse_leave;  // else the new page refuses to be shown
  };
  const Case cases[] = {{"SetActivePage, leaving refused", false, true},
                        {"SetActivePage, showing refused", false, false},
                        {"click, leaving refused", true, true},
                        {"click, showing refused", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(2);
    host.view.show();
    // The click below aims at the rectangle of a tab, so the window has to be on screen and laid
    // out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.view));
    host.pages[0]->refuse_leave = c.refuse_leave;
    // Exactly one page refuses in each case: either page 0 will not be left or page 1 will not be
    // shown.
    host.pages[1]->refuse_show = !c.refuse_leave;
    QTabBar* bar = host.view.TabCtrl()->tabBar();
    // Gives both ways the same result, whether page 1 became current. A click returns nothing, so
    // the active index is read instead.
    const auto change = [&] {
      if (c.by_click) {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        return host.view.GetActiveIndex() == 1;
      }
      return host.view.SetActivePage(1);
    };
    EXPECT_FALSE(change());
    // The view's index, the tab widget's index and the page pointer are checked apart, since a
    // half-undone change could leave them disagreeing.
    EXPECT_EQ(host.view.GetActiveIndex(), 0);
    EXPECT_EQ(host.view.TabCtrl()->currentIndex(), 0);
    EXPECT_EQ(host.view.GetActivePage(), host.pages[0]);
    EXPECT_TRUE(host.pages[0]->isEnabled());
    EXPECT_FALSE(host.pages[1]->isEnabled());
    // Once the pages agree the same way switches.
    host.pages[0]->refuse_leave = false;
    host.pages[1]->refuse_show = false;
    EXPECT_TRUE(change());
    EXPECT_EQ(host.view.TabCtrl()->currentIndex(), 1);
    EXPECT_TRUE(host.pages[1]->isEnabled());
  }
}

TEST(PageHost, ASelectionChangeNotMadeByTheViewIsAskedAndUndoneWhenRefused) {
  Host host(2);
  host.pages[0]->refuse_leave = true;
  // Drives the tab widget directly, past SetActivePage. No events are processed before the next
  // check, so the view must have put index 0 back by the time this call returns.
  host.view.TabCtrl()->setCurrentIndex(1);
  EXPECT_EQ(host.view.TabCtrl()->currentIndex(), 0);
  EXPECT_EQ(host.view.GetActiveIndex(), 0);
  host.pages[0]->refuse_leave = false;
  host.view.TabCtrl()->setCurrentIndex(1);
  EXPECT_EQ(host.view.GetActiveIndex(), 1);
  EXPECT_TRUE(host.pages[1]->isEnabled());
}

TEST(PageHost, ControlKeysSwitchPagesAndWrap) {
  Host host(3);
  host.view.show();
  host.view.activateWindow();
  // Keyboard focus needs an active window, and the steps below depend on it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host.view));
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int expected;
  };
  // Each step starts where the one before it ended: from page 0 the walk is 2, 0, 1, 2, 0, 2, 1.
  // Changing a step shifts all that follow, and the part after the loop needs page 1 to be current
  // at the end.
  const Step steps[] = {
      {Qt::Key_PageUp, Qt::ControlModifier, 2},                     // first -> last
      {Qt::Key_PageDown, Qt::ControlModifier, 0},                   // last -> first
      {Qt::Key_Tab, Qt::ControlModifier, 1},
      {Qt::Key_Tab, Qt::ControlModifier, 2},
      {Qt::Key_Tab, Qt::ControlModifier, 0},                        // wraps forward
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 2},  // wraps back
      {Qt::Key_PageUp, Qt::ControlModifier, 1},
  };
  for (const Step& s : steps) {
    // Looked up anew for each step, because a switch has to move the focus to the edit of the page
    // that came. If it did not, the next key would go to the wrong control, hence the ASSERT.
    TestPage* page = host.pages[host.view.GetActiveIndex()];
    // The key reaches the view from a control inside the page.
    ASSERT_TRUE(page->edit->hasFocus()) << "focus not on the current page";
    QTest::keyClick(page->edit, s.key, s.modifiers);
    EXPECT_EQ(host.view.GetActiveIndex(), s.expected);
  }
  // A page that refuses to be left keeps the keyboard from switching too.
  host.pages[1]->refuse_leave = true;
  QTest::keyClick(host.pages[1]->edit, Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(host.view.GetActiveIndex(), 1);
}

TEST(PageHost, PageLookupsOutsideTheTabsAreNull) {
  // Create is not called here, so the look-ups have to cope without tabs.
  CPropertyView bare;
  EXPECT_EQ(bare.GetPage(0), nullptr);  // no tab widget yet
  EXPECT_EQ(bare.GetActivePage(), nullptr);
  EXPECT_FALSE(bare.SetActivePage(0));
  Host host(2);
  EXPECT_EQ(host.view.GetPage(-1), nullptr);
  EXPECT_EQ(host.view.GetPage(2), nullptr);
  EXPECT_EQ(host.view.GetPage(1), host.pages[1]);
  EXPECT_FALSE(host.view.SetActivePage(-1));
  // With two pages the valid indexes are 0 and 1, so 2 is the first one past the end. A bad index
  // is refused and leaves page 0 active.
  EXPECT_FALSE(host.view.SetActivePage(2));
  EXPECT_EQ(host.view.GetActiveIndex(), 0);
}

TEST(PageHost, APageThatCannotBeMadeIsSkipped) {
  std::vector<std::string> log;
  CPropertyView view;
  ASSERT_TRUE(view.Create());
  auto* first = new TestPage("first", &log);
  // The third argument makes OnInitDialog return false.
  auto* broken = new TestPage("broken", &log, true);
  auto* last = new TestPage("last", &log);
  EXPECT_TRUE(view.AddPage(-1, QString(), first));
  EXPECT_FALSE(view.AddPage(-1, QString(), broken));
  EXPECT_TRUE(view.AddPage(-1, QStringLiteral("Last page"), last));
  // The failed page leaves no gap: the page added after it gets index 1, not 2.
  EXPECT_EQ(view.GetPageCount(), 2);
  EXPECT_EQ(view.GetPage(1), last);
  // A title passed to AddPage wins over the window title, which is "last" here; the first page was
  // added with an empty one and shows its own.
  EXPECT_EQ(view.TabCtrl()->tabText(1), "Last page");
  EXPECT_EQ(view.TabCtrl()->tabText(0), "first");
  EXPECT_EQ(broken->View(), nullptr);
  EXPECT_EQ(last->View(), &view);
  // A page whose window exists already is refused.
  EXPECT_FALSE(view.AddPage(-1, QString(), first));
  EXPECT_EQ(view.GetPageCount(), 2);
  // The view did not take this page, so the test has to free it.
  delete broken;
}

TEST(PageHost, PagesGetUpdatesAndCommandsInTabOrder) {
  Host host(3);
  // Pages 1 and 2 both take command 7, so only the tab order decides which one gets it.
  host.pages[1]->command = 7;
  host.pages[2]->command = 7;
  host.log.clear();
  // Reaches pages that were not shown yet and also page 0, whose load was skipped when it was
  // added. Each page loads before it gets its update with hint 0.
  host.view.OnInitialUpdate();
  EXPECT_EQ(host.log, (std::vector<std::string>{"p0 load", "p0 update 0", "p1 load", "p1 update 0", "p2 load",
                                                "p2 update 0"}));
  host.log.clear();
  // Passes the hint on to each page without loading: no "load" entries appear.
  host.view.OnUpdate(nullptr, 5, nullptr);
  EXPECT_EQ(host.log, (std::vector<std::string>{"p0 update 5", "p1 update 5", "p2 update 5"}));
  host.log.clear();
  EXPECT_TRUE(host.view.OnCmdMsg(7));
  EXPECT_EQ(host.log, std::vector<std::string>{"p1 command 7"});  // the first handler ends the search
  // No page takes 8, so the search runs through the tabs and reports false.
  EXPECT_FALSE(host.view.OnCmdMsg(8));
}

TEST(PageHost, ApplySavesThenSendsTheDefaultOk) {
  Host host(1);
  TestPage* page = host.pages[0];
  // Attached before OnApply, since a spy sees only signals sent after it was made.
  QSignalSpy ok(page, &CPropertyViewPage::DefaultOk);
  EXPECT_TRUE(page->OnApply());
  ASSERT_EQ(ok.count(), 1);
  EXPECT_EQ(ok[0][0].toUInt(), 13u);
  EXPECT_EQ(ok[0][1].toUInt(), 1u);
  EXPECT_EQ(ok[0][2].toUInt(), 0u);
  page->refuse_leave = true;  // a value that does not pass: the result says so
  EXPECT_FALSE(page->OnApply());
  page->SetModified(true);
  EXPECT_TRUE(page->IsModified());
}

TEST(PageHost, APageLargerThanTheViewScrollsAndKeepsItsSize) {
  Host host(1);
  // Smaller than the 300 by 200 page in both directions, so both scroll bars must get a range.
  host.view.resize(150, 100);
  host.view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.view));
  QApplication::processEvents();
  EXPECT_EQ(host.pages[0]->CreatedSize(), QSize(300, 200));
  // At least, not exactly: the page may be stretched but must not shrink below the size it was
  // created with.
  EXPECT_GE(host.pages[0]->width(), 300);
  EXPECT_GE(host.pages[0]->height(), 200);
  EXPECT_GT(host.view.horizontalScrollBar()->maximum(), 0);
  EXPECT_GT(host.view.verticalScrollBar()->maximum(), 0);
}

// The views are made with new and deleted inside the loop, so that the frame's pointer can be
// checked before Create, after it, and once the view is gone. The frame is declared first and
// outlives them.
TEST(TabViews, EachViewHasItsPagesInOrderWithImagesAndRegistersItself) {
  RecordingFrame frame;
  struct Expect {
    CPropertyView* view;
    std::vector<QString> titles;
    QSize image;
    std::function<bool()> registered;
  };
  auto* clients = new CTabClients(&frame);
  auto* tasks = new CTabTasks(&frame);
  auto* alerts = new CTabAlerts(&frame);
  auto* logs = new CTabLogs(&frame);
  const Expect expects[] = {
      {clients, {"Clients", "Groups", "Antivirus Status"}, {16, 16}, [&] { return frame.views.clients == clients; }},
      {tasks, {"Task Templates", "Active Tasks", "Scheduled Tasks"}, {20, 18}, [&] { return frame.views.tasks == tasks; }},
      {alerts, {"Alerts", "Email Settings"}, {20, 18}, [&] { return frame.views.alerts == alerts; }},
      {logs, {"Tasks log", "Activity Log"}, {20, 18}, [&] { return frame.views.logs == logs; }},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.titles.front().toStdString());
    // Constructing the view is not enough to register it; Create does that.
    EXPECT_FALSE(e.registered());
    ASSERT_TRUE(e.view->Create());
    EXPECT_TRUE(e.registered());
    ASSERT_EQ(e.view->GetPageCount(), static_cast<int>(e.titles.size()));
    for (int i = 0; i < e.view->GetPageCount(); ++i) {
      EXPECT_EQ(e.view->TabCtrl()->tabText(i), e.titles[i]);
      const QIcon icon = e.view->TabCtrl()->tabIcon(i);
      ASSERT_FALSE(icon.isNull());
      // value(0) gives an invalid size for an empty list, so an icon without sizes fails the
      // comparison instead of reading past the end.
      EXPECT_EQ(icon.availableSizes().value(0), e.image);
    }
    EXPECT_EQ(e.view->GetActiveIndex(), 0);
    delete e.view;
    EXPECT_FALSE(e.registered());  // the pointer follows the view
  }
}

// A page that loads its list on a worker through the frame's long-load service.
class LoadingPage : public CPropertyViewPage {
 public:
  // Filled by the function posted to the page, so the worker does not write to it directly.
  std::vector<int> rows;
  bool finished = false;
  // Returns at once with the result of starting the load. The rows are posted before the work
  // returns, so they are expected to be in place when finished turns true.
  bool Load(CFrameServices& frame, WorkerPool& workers, int total) {
    return StartLongLoad(
        frame, workers, this,
        [this, total](LoadProgress& progress) {
          // Built in a local of the worker and copied into the posted function, so the two threads
          // share no list.
          std::vector<int> loaded;
          for (int i = 1; i <= total; ++i) {
            loaded.push_back(i);
            progress.Report(i, total);
          }
          // The rows come back to the page on the GUI thread.
          PostToPage(this, [this, loaded] { rows = loaded; });
          return true;
        },
        [this](bool ok) { finished = ok; });
  }
};

TEST(LongLoad, TheFrameSeesStartProgressAndEndInOrder) {
  RecordingFrame frame;
  WorkerPool workers;
  LoadingPage page;
  ASSERT_TRUE(page.Load(frame, workers, 4));
  // Input is blocked by the time the start returns, before any event is processed.
  EXPECT_TRUE(frame.input_blocked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.finished; }, 5000));
  EXPECT_EQ(page.rows, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(frame.input_blocked);
  // Each Report gives two entries, the count and the percentage: 2 of 4 is followed by 50%. Input
  // is unblocked only after the progress has ended.
  EXPECT_EQ(frame.calls, (std::vector<std::string>{"progress start", "input blocked", "progress 1/4", "progress 25%",
                                                   "progress 2/4", "progress 50%", "progress 3/4", "progress 75%",
                                                   "progress 4/4", "progress 100%", "progress end",
                                                   "input unblocked"}));
  (void)workers.stop_and_join(std::chrono::milliseconds(5000));
}

TEST(LongLoad, APageGoneBeforeTheEndStillUnblocksTheFrame) {
  RecordingFrame frame;
  WorkerPool workers;
  // Atomic because the test thread sets it while the worker polls it.
  std::atomic<bool> release{false};
  bool done_ran = false;
  auto* page = new CPropertyViewPage();
  ASSERT_TRUE(StartLongLoad(
      frame, workers, page,
      [&](LoadProgress&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
      },
      [&](bool) { done_ran = true; }));
  // The worker is still held here, so the page is certain to be gone before the work can end.
  delete page;
  release = true;
  // Waits on the frame, since the done function is expected not to run and cannot serve as the
  // sign of the end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.input_blocked; }, 5000));
  // Gives a late done call the chance to arrive, so that the next check means something.
  QApplication::processEvents();
  EXPECT_FALSE(done_ran);
  EXPECT_EQ(frame.calls.back(), "input unblocked");
  (void)workers.stop_and_join(std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace vr::console
