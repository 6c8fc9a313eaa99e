// The running bar's steps and gradient, the work dialog's end, cancel question
// and disabled Cancel, and the console's wait dialog shown and closed from a
// worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "common/base/worker_pool.h"
#include "console/shell/ui/ColorPanelWnd.h"
#include "console/shell/ui/wait_dialogs.h"
#include "console/shell/widgets/tests/gui_test_support.h"

namespace vr::console {
namespace {

TEST(ColorPanel, StepsRunToTheEndLetTheTailCatchUpAndTurn) {
  ColorPanelWnd bar;
  bar.SetMaximum(100);
  bar.SetStep(5);
  bar.SetLength(50);
  bar.SetColors(QColor(0, 0, 0), QColor(200, 100, 50));
  struct Tick {
    int tick;
    int head, tail;
    bool forward, end_phase;
  };
  const Tick expected[] = {
      {1, 5, 0, true, false},
      {9, 45, 0, true, false},
      {10, 50, 5, true, false},     // the tail starts as the head reaches the length
      {20, 100, 55, true, false},   // the head at the end
      {21, 100, 55, true, true},    // only the end phase starts
      {22, 100, 60, true, true},    // the tail catches up, the head waits
      {30, 100, 100, true, true},
      {31, 95, 100, false, false},  // turned back
      {39, 55, 100, false, false},
      {40, 50, 95, false, false},   // the tail follows at the length from the far end
      {50, 0, 45, false, false},
      {51, 0, 45, false, true},
      {60, 0, 0, false, true},
      {61, 5, 0, true, false},      // turned forward again
  };
  int tick = 0;
  for (const Tick& e : expected) {
    int head = 0;
    while (tick < e.tick) {
      head = bar.Step();
      ++tick;
    }
    SCOPED_TRACE(e.tick);
    EXPECT_EQ(head, e.head);
    EXPECT_EQ(bar.Head(), e.head);
    EXPECT_EQ(bar.Tail(), e.tail);
    EXPECT_EQ(bar.Forward(), e.forward);
    EXPECT_EQ(bar.EndPhase(), e.end_phase);
    // The gradient runs from the tail's colour to the head's: the head end
    // carries the second colour in both directions.
    EXPECT_EQ(e.forward ? bar.RightColor() : bar.LeftColor(), QColor(200, 100, 50));
  }
}

TEST(ColorPanel, GradientBandsStepThroughTheColoursInsideTheSegment) {
  const auto bands = GradientBands(10, 18, QColor(0, 0, 0), QColor(4, 2, 0));
  ASSERT_EQ(bands.size(), 4u);  // the largest part difference is 4
  for (size_t k = 0; k < bands.size(); ++k) {
    EXPECT_EQ(bands[k].left, 10 + 2 * static_cast<int>(k));
    EXPECT_EQ(bands[k].right, 12 + 2 * static_cast<int>(k));
    EXPECT_EQ(bands[k].color, QColor(static_cast<int>(k), static_cast<int>(k) / 2, 0));
  }
  // More colour steps than pixels: no band is wider than the segment allows.
  for (const GradientBand& b : GradientBands(0, 7, QColor(0, 0, 0), QColor(0, 0, 255))) {
    EXPECT_GE(b.left, 0);
    EXPECT_LE(b.right, 7);
    EXPECT_LT(b.left, b.right);
  }
  EXPECT_EQ(GradientBands(0, 5, QColor(9, 9, 9), QColor(9, 9, 9)).size(), 1u);
  EXPECT_TRUE(GradientBands(5, 5, QColor(0, 0, 0), QColor(9, 9, 9)).empty());
}

TEST(WaitDlgEx, ClosesAtTheFirstTickAfterTheWorkEnds) {
  WorkerPool workers;
  std::atomic<bool> ran{false};
  CWaitDlgEx dlg(workers, [&](WaitWork&) { ran = true; }, QIcon(), "Working", "Stop?", 0, "Please wait");
  EXPECT_EQ(dlg.Run(), CWaitDlgEx::kFinished);
  EXPECT_TRUE(ran);
  EXPECT_EQ(dlg.Bar()->Head(), 5);  // one tick of the bar: it closed at the first
  (void)workers.stop_and_join(std::chrono::milliseconds(5000));
}

TEST(WaitDlgEx, CancelAnsweredNoKeepsTheDialogAndTheWork) {
  WorkerPool workers;
  std::atomic<bool> release{false}, saw_cancel{false};
  CWaitDlgEx dlg(
      workers,
      [&](WaitWork& work) {
        work.SetText("half way");
        while (!release) {
          if (!work.running) saw_cancel = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      },
      QIcon(), "Working", "Stop the work?", 0, "Please wait");
  testing::MessageRecorder box;
  box.answer = QMessageBox::No;
  dlg.SetMessageBox(box.fn());
  bool visible_after_no = false;
  QTimer::singleShot(250, &dlg, [&] {
    dlg.CancelButton()->click();
    visible_after_no = dlg.isVisible();
    release = true;
  });
  EXPECT_EQ(dlg.Run(), CWaitDlgEx::kFinished);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, "Stop the work?");
  EXPECT_EQ(box.shown[0].caption, "Working");
  EXPECT_EQ(box.shown[0].icon, MessageIcon::kQuestion);
  EXPECT_TRUE(visible_after_no);
  EXPECT_FALSE(saw_cancel);
  EXPECT_EQ(dlg.TextLabel()->text(), "half way");  // the worker's text reached the dialog
  (void)workers.stop_and_join(std::chrono::milliseconds(5000));
}

TEST(WaitDlgEx, CancelAnsweredYesEndsTheDialogAndTellsTheWork) {
  WorkerPool workers;
  std::atomic<bool> stopped{false};
  auto dlg = std::make_unique<CWaitDlgEx>(
      workers,
      [&](WaitWork& work) {
        while (work.running) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        work.SetText("late");  // the dialog may be gone by now
        stopped = true;
      },
      QIcon(), "Working", "Stop?", 0, "Please wait");
  testing::MessageRecorder box;
  box.answer = QMessageBox::Yes;
  dlg->SetMessageBox(box.fn());
  QTimer::singleShot(150, dlg.get(), [&] { dlg->CancelButton()->click(); });
  EXPECT_EQ(dlg->Run(), CWaitDlgEx::kCancelled);
  dlg.reset();
  EXPECT_TRUE(workers.wait_for_all(std::chrono::milliseconds(5000)));
  EXPECT_TRUE(stopped);
  QApplication::processEvents();
  (void)workers.stop_and_join(std::chrono::milliseconds(5000));
}

TEST(WaitDlgEx, FlagBitZeroDisablesCancel) {
  WorkerPool workers;
  std::atomic<bool> release{false};
  CWaitDlgEx dlg(
      workers,
      [&](WaitWork&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      },
      QIcon(), "Working", "Stop?", kWaitNoCancel, "Please wait");
  testing::MessageRecorder box;
  box.answer = QMessageBox::Yes;
  dlg.SetMessageBox(box.fn());
  bool enabled = true, visible_after_escape = false;
  QTimer::singleShot(200, &dlg, [&] {
    enabled = dlg.CancelButton()->isEnabled();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    dlg.reject();
    visible_after_escape = dlg.isVisible();
    release = true;
  });
  EXPECT_EQ(dlg.Run(), CWaitDlgEx::kFinished);
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(visible_after_escape);
  EXPECT_TRUE(box.shown.empty());
  (void)workers.stop_and_join(std::chrono::milliseconds(5000));
}

int WaitDialogsOnScreen() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<CWaitDlg*>(w) && w->isVisible()) ++n;
  }
  return n;
}

TEST(WaitDialogHost, ShownAndClosedFromAWorkerLeavesNoDialog) {
  CWaitDialogHost host;
  // Show then close from a worker before the GUI thread ran either.
  std::thread([&] {
    host.ShowWaitDialog("Connecting...");
    host.CloseWaitDialog();
  }).join();
  QApplication::processEvents();
  EXPECT_EQ(host.Dialog(), nullptr);
  EXPECT_EQ(WaitDialogsOnScreen(), 0);

  // Shown from a worker, its text replaced, closed from another worker.
  std::thread([&] { host.ShowWaitDialog("Connecting..."); }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.Dialog() != nullptr; }, 2000));
  EXPECT_EQ(WaitDialogsOnScreen(), 1);
  std::thread([&] { host.ShowWaitDialog("Loading the clients..."); }).join();
  QApplication::processEvents();
  ASSERT_NE(host.Dialog(), nullptr);
  EXPECT_EQ(host.Dialog()->Text(), "Loading the clients...");
  EXPECT_EQ(WaitDialogsOnScreen(), 1);  // still one dialog
  std::thread([&] { host.CloseWaitDialog(); }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.Dialog() == nullptr; }, 2000));
  QApplication::processEvents();
  EXPECT_EQ(WaitDialogsOnScreen(), 0);

  // On the GUI thread nothing waits: a close with no dialog returns at once.
  host.CloseWaitDialog();
  host.ShowWaitDialog("Again");
  EXPECT_NE(host.Dialog(), nullptr);
  host.CloseWaitDialog();
  EXPECT_EQ(host.Dialog(), nullptr);
}

TEST(WaitDialogHost, AnOpenPopupMenuStaysAndTheWaitFollowsItsClose) {
  // A right-click selects the row and opens the list's menu; the detail
  // pane's fetch the selection started asks for the wait dialog meanwhile.
  struct Case {
    const char* name;
    bool wait_ends_while_menu_open;
  };
  const Case cases[] = {{"the menu closes first", false}, {"the wait ends first", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(300, 200);
    window.show();
    CWaitDialogHost host(&window);
    QMenu menu(&window);
    menu.addAction(QStringLiteral("Delete"));
    menu.popup(window.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; }, 2000));

    const int before = host.Looks();
    std::thread([&] { host.ShowWaitDialog("Fetching the result..."); }).join();
    // The queued show and two looks again while the menu is open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.Looks() >= before + 3; }, 5000));
    EXPECT_EQ(QApplication::activePopupWidget(), &menu);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(host.Dialog(), nullptr);
    EXPECT_EQ(WaitDialogsOnScreen(), 0);

    if (c.wait_ends_while_menu_open) {
      const int open_looks = host.Looks();
      std::thread([&] { host.CloseWaitDialog(); }).join();
      // The queued close, then the look again that was due while the menu
      // was open (no more are due after it).
      ASSERT_TRUE(QTest::qWaitFor([&] { return host.Looks() >= open_looks + 2; }, 5000));
      menu.close();
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      EXPECT_EQ(host.Dialog(), nullptr);
      EXPECT_EQ(WaitDialogsOnScreen(), 0);
    } else {
      menu.close();
      ASSERT_TRUE(QTest::qWaitFor([&] { return host.Dialog() != nullptr; }, 2000));
      EXPECT_EQ(host.Dialog()->Text(), "Fetching the result...");
      EXPECT_EQ(WaitDialogsOnScreen(), 1);
      host.CloseWaitDialog();
      EXPECT_EQ(host.Dialog(), nullptr);
    }
    QApplication::processEvents();
  }
}

}  // namespace
}  // namespace vr::console
