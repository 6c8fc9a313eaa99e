// The layout manager and the resizable dialog: anchored moves, the minimum
// size, exact restoration, minimised and locked windows, the tracking limits by
// mode, StretchWindow's arithmetic, the stored placement and the size grip.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QResizeEvent>
#include <QTest>

#include "common/ini/ini_tree.h"
#include "console/shell/ui/cdxCSizingDialog.h"

namespace vr::console {
namespace {

// A window 200 x 100 with one control per anchor set.
struct Window {
  QWidget window;
  // The manager holds a pointer to the window. Members are destroyed in reverse order, so
  // declaring it second makes it go before the window does.
  ControlsLayoutManager manager;
  // Raw pointers for lookup by row index; Qt's parent link makes the window their owner.
  std::vector<QWidget*> controls;

  explicit Window(const std::vector<std::pair<Edges, Anchors>>& rows) {
    window.resize(200, 100);
    // No minimum is passed, so the size at this moment becomes both the reference and the minimum.
    // The resize has to come first.
    manager.InitWindow(kSizeWidth | kSizeHeight, std::nullopt, &window, false);
    for (const auto& [rect, anchors] : rows) {
      auto* control = new QWidget(&window);
      control->setGeometry(rect.ToRect());
      // Anchors run left, right, top, bottom, while Edges run left, top, right, bottom. The braces
      // in the tables below mix both orders.
      EXPECT_TRUE(manager.AddControl(control, anchors.left, anchors.right, anchors.top, anchors.bottom));
      controls.push_back(control);
    }
  }
  Edges At(size_t i) const { return Edges::Of(controls[i]->geometry()); }
  void Resize(int w, int h) {
    // A plain QWidget does not pass its resize on to the manager, so the layout is requested by
    // hand.
    window.resize(w, h);
    manager.ReorganizeControls(false);
  }
};

TEST(LayoutManager, ControlsMoveByTheirAnchors) {
  struct Row {
    Anchors anchors;
    // Each edge is its start plus the anchor's percentage of the growth. For the 50 percent row,
    // left is 10 + 50 = 60 and top is 10 + 25 = 35.
    Edges at_300x150;  // the window grew by 100 x 50
    Edges at_233x111;  // 33 x 11: the shares are truncated
  };
  const Edges start{10, 10, 50, 30};
  const Row rows[] = {
      {{0, 100, 0, 100}, {10, 10, 150, 80}, {10, 10, 83, 41}},     // stretches
      {{0, 0, 100, 100}, {10, 60, 50, 80}, {10, 21, 50, 41}},      // moves down
      {{100, 100, 100, 100}, {110, 60, 150, 80}, {43, 21, 83, 41}},  // lower right corner
      {{0, 0, 0, 0}, {10, 10, 50, 30}, {10, 10, 50, 30}},          // stays
      {{0, 100, 100, 100}, {10, 60, 150, 80}, {10, 21, 83, 41}},   // bottom edge, stretched
      {{50, 50, 50, 50}, {60, 35, 100, 55}, {26, 15, 66, 35}},     // half of the change
  };
  std::vector<std::pair<Edges, Anchors>> setup;
  for (const Row& r : rows) setup.push_back({start, r.anchors});
  Window w(setup);
  w.Resize(300, 150);
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(w.At(i), rows[i].at_300x150) << "row " << i;
  // This shrinks from 300 x 150, yet the expected values are measured from 200 x 100. The 50
  // percent row gives 10 + 16 = 26; adding a truncated share of the last step instead would give
  // 60 - 33 = 27. Working from the registered rectangle keeps rounding errors from piling up.
  w.Resize(233, 111);
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(w.At(i), rows[i].at_233x111) << "row " << i;
  // Back at the initial size every rectangle is the registered one exactly.
  w.Resize(200, 100);
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(w.At(i), start) << "row " << i;
}

TEST(LayoutManager, AWindowBelowItsMinimumIsLaidOutAtTheMinimum) {
  Window w({{{10, 10, 50, 30}, {0, 100, 0, 100}}, {{150, 70, 190, 90}, {100, 100, 100, 100}}});
  // Growing first moves both controls away from their registered places, so the next step has to
  // bring them back.
  w.Resize(400, 300);
  w.Resize(120, 60);  // smaller than the 200 x 100 it started with
  EXPECT_EQ(w.At(0), (Edges{10, 10, 50, 30}));
  EXPECT_EQ(w.At(1), (Edges{150, 70, 190, 90}));
  // Only the direction that is below its minimum is held.
  w.Resize(260, 60);
  // The width is 60 over the reference, so the horizontal edges move from 150 and 190 to 210 and
  // 250. The height counts as 100, so 70 and 90 stay.
  EXPECT_EQ(w.At(1), (Edges{210, 70, 250, 90}));
}

TEST(LayoutManager, GivenMinimumClientSizeIsTheReference) {
  QWidget window;
  window.resize(300, 200);
  auto* control = new QWidget(&window);
  control->setGeometry(0, 0, 100, 50);
  ControlsLayoutManager manager;
  // The reference is smaller than the window's present 300 x 200, so the first layout already has
  // 50 x 50 to hand out.
  manager.InitWindow(kSizeWidth, QSize(250, 150), &window, false);
  EXPECT_EQ(manager.ReferenceClientSize(), QSize(250, 150));
  EXPECT_EQ(manager.MinimumWindowSize(), QSize(250, 150));  // a child window has no frame
  ASSERT_TRUE(manager.AddControl(control, 0, 100, 0, 100));
  manager.ReorganizeControls(false);
  // Right is 100 + 50 and bottom is 50 + 50. The bottom edge moves although the mode has only the
  // width bit: the mode does not restrict the layout.
  EXPECT_EQ(Edges::Of(control->geometry()), (Edges{0, 0, 150, 100}));
}

// An empty rectangle is accepted, but a right or bottom edge before its opposite is not. Anchors
// must likewise not cross, and 101 is out of range.
TEST(LayoutManager, RecordsRefuseCrossedRectanglesAndAnchors) {
  struct Case {
    Edges rect;
    Anchors anchors;
    bool accepted;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 100, 0, 100}, true},  {{0, 0, 0, 0}, {0, 0, 0, 0}, true},
      {{10, 0, 5, 10}, {0, 0, 0, 0}, false},     {{0, 10, 10, 5}, {0, 0, 0, 0}, false},
      {{0, 0, 10, 10}, {60, 50, 0, 0}, false},   {{0, 0, 10, 10}, {0, 0, 100, 0}, false},
      {{0, 0, 10, 10}, {0, 101, 0, 0}, false},
  };
  for (const Case& c : cases) {
    ControlPositionRecord record;
    EXPECT_EQ(record.Set(c.rect, c.anchors), c.accepted);
    if (!c.accepted) {
      // A refused Set leaves the fresh record at its default instead of half filled.
      EXPECT_EQ(record.GetRect(), Edges{});
    }
  }
  // Windows attached and detached.
  QWidget a, b;
  ControlPositionRecord record;
  EXPECT_EQ(record.GetCurrentRect(), Edges{});
  record.AttachWindow(&a);
  record.AttachWindow(&b);
  a.setGeometry(1, 2, 3, 4);
  // Two windows are attached and the answer comes from the first one. Right and bottom are
  // exclusive: 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_EQ(record.GetCurrentRect(), (Edges{1, 2, 4, 6}));
  EXPECT_TRUE(record.DetachWindow(&a));
  // Detaching a window that is no longer attached is reported as false and leaves the other one
  // attached.
  EXPECT_FALSE(record.DetachWindow(&a));
  EXPECT_TRUE(record.IsAttached(&b));
  EXPECT_TRUE(record.DetachWindow(&b));
  EXPECT_FALSE(record.HasWindows());
}

TEST(LayoutManager, UnlockCountsTheLocks) {
  ControlsLayoutManager manager;
  manager.Lock();
  manager.Lock();
  EXPECT_TRUE(manager.IsLocked());
  // Unlock returns true only when no lock remains, so the first of two calls returns false.
  EXPECT_FALSE(manager.Unlock());
  EXPECT_TRUE(manager.IsLocked());
  EXPECT_TRUE(manager.Unlock());
  EXPECT_FALSE(manager.IsLocked());
  manager.Lock();
  manager.Lock();
  manager.Lock();
  // Forcing drops the three nested locks in one call.
  EXPECT_TRUE(manager.Unlock(true));  // forced
  EXPECT_FALSE(manager.IsLocked());
}

// A dialog 200 x 100 with a control on its lower edge.
struct Dialog {
  // The dialog is its own layout manager, and it is passed to InitWindow as the window too. It
  // must stay declared before the control, whose initializer uses it as parent.
  cdxCSizingDialog dialog;
  QWidget* control;
  explicit Dialog(uint32_t mode = kSizeWidth | kSizeHeight) : control(new QWidget(&dialog)) {
    dialog.resize(200, 100);
    control->setGeometry(10, 70, 100, 20);
    // The order matters: the size set above becomes the minimum here, and the tracking limits are
    // derived from it afterwards.
    dialog.InitWindow(mode, std::nullopt, &dialog, false);
    dialog.ApplyTrackingLimits();
    (void)dialog.AddControl(control, 0, 100, 100, 100);
  }
  // A resize as the window system delivers it.
  void Resize(int w, int h) {
    const QSize old = dialog.size();
    dialog.resize(w, h);
    // Qt holds back the resize event of a hidden widget until it is shown, so the event is sent
    // directly. The old size has to be read before the resize.
    QResizeEvent event(QSize(w, h), old);
    QApplication::sendEvent(&dialog, &event);
  }
  Edges At() const { return Edges::Of(control->geometry()); }
};

TEST(SizingDialog, ResizingLaysOutExceptWhenMinimisedOrLocked) {
  Dialog d;
  d.Resize(300, 150);
  EXPECT_EQ(d.At(), (Edges{10, 120, 210, 140}));
  d.dialog.setWindowState(Qt::WindowMinimized);
  d.Resize(400, 200);
  EXPECT_EQ(d.At(), (Edges{10, 120, 210, 140}));  // nothing moved
  d.dialog.setWindowState(Qt::WindowNoState);
  d.dialog.Lock();
  d.Resize(250, 125);
  EXPECT_EQ(d.At(), (Edges{10, 120, 210, 140}));
  EXPECT_EQ(d.dialog.minimumSize(), QSize(0, 0));  // no limits while locked
  EXPECT_TRUE(d.dialog.Unlock());
  EXPECT_EQ(d.dialog.minimumSize(), QSize(200, 100));
  // The dialog already has this size, so only the event sent by hand asks for a layout. Growth of
  // 50 x 25 puts right at 110 + 50 = 160 and top at 70 + 25 = 95.
  d.Resize(250, 125);
  EXPECT_EQ(d.At(), (Edges{10, 95, 160, 115}));
}

TEST(SizingDialog, TrackingLimitsFollowTheModeBits) {
  struct Case {
    uint32_t mode;
    // A zero means no limit in that direction. A value for a direction whose mode bit is missing
    // is ignored, and the starting size is used instead.
    QSize maximum;   // the manager's maximum window size
    QSize expected;  // the dialog's maximum size
  };
  const Case cases[] = {
      {0, {0, 0}, {200, 100}},                                             // neither may change
      {kSizeWidth, {0, 0}, {QWIDGETSIZE_MAX, 100}},                        // width free
      {kSizeWidth, {500, 0}, {500, 100}},                                  // width up to 500
      {kSizeHeight, {500, 300}, {200, 300}},                               // width held, height up to 300
      {kSizeWidth | kSizeHeight, {0, 0}, {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Dialog d(c.mode);
    d.dialog.SetMaximumWindowSize(c.maximum);
    // The constructor applied the limits before the maximum was known, so they are applied again.
    d.dialog.ApplyTrackingLimits();
    EXPECT_EQ(d.dialog.minimumSize(), QSize(200, 100));
    EXPECT_EQ(d.dialog.maximumSize(), c.expected);
  }
}

TEST(LayoutManager, StretchWindowGrowsAroundTheCentre) {
  struct Case {
    Edges from;
    int percent;
    bool ok;
    // The figures fit left - dx / 2 and right + (dx + 1) / 2 with truncating division. For -50
    // percent of 100, dx is -50, giving 100 + 25 = 125 and 200 - 24 = 176. For -150 percent the
    // edges would cross at 85 and 36, so the geometry stays untouched.
    Edges to;
  };
  const Case cases[] = {
      {{10, 20, 110, 70}, 10, true, {5, 18, 115, 73}},      // dx 10, dy 5: the odd pixel goes right/down
      {{0, 0, 30, 30}, 0, true, {0, 0, 30, 30}},
      {{100, 100, 200, 150}, -50, true, {125, 112, 176, 138}},  // shrinks (shares truncated)
      {{10, 10, 110, 60}, -100, true, {60, 35, 61, 36}},      // one pixel is left
      {{10, 10, 110, 60}, -150, false, {10, 10, 110, 60}},  // nothing left: refused
  };
  for (const Case& c : cases) {
    QWidget parent;
    // A child window has no frame, so its geometry is exactly the rectangle that was set.
    auto* child = new QWidget(&parent);
    child->setGeometry(c.from.ToRect());
    ControlsLayoutManager manager;
    manager.InitWindow(kSizeWidth | kSizeHeight, std::nullopt, child, false);
    EXPECT_EQ(manager.StretchWindow(c.percent), c.ok) << c.percent;
    EXPECT_EQ(Edges::Of(child->geometry()), c.to) << c.percent;
  }
}

TEST(LayoutManager, StoreWindowPositionWritesValidFirstAsZeroAndLastAsOne) {
  QWidget parent;
  auto* window = new QWidget(&parent);
  window->setGeometry(10, 20, 300, 200);
  ControlsLayoutManager manager;
  manager.InitWindow(kSizeWidth | kSizeHeight, std::nullopt, window, false);

  std::vector<std::string> written;
  int fail_at = -1;  // the write (from 0) that fails
  const ProfileWrite write = [&](const std::string& section, const std::string& key, int value) {
    // The number of successful writes so far is the index of the current one, and a failing write
    // is not recorded. With 3, the write of Top fails.
    if (static_cast<int>(written.size()) == fail_at) return false;
    written.push_back(section + "/" + key + "=" + std::to_string(value));
    return true;
  };
  ASSERT_TRUE(manager.StoreWindowPosition("Pos", write));
  // Edges are stored rather than a size: 10 + 300 = 310 and 20 + 200 = 220.
  EXPECT_EQ(written, (std::vector<std::string>{"Pos/(valid)=0", "Pos/Left=10", "Pos/Right=310", "Pos/Top=20",
                                               "Pos/Bottom=220", "Pos/Visibility=0", "Pos/State=-1",
                                               "Pos/(valid)=1"}));
  // A failing write stops the rest: "(valid)" stays 0.
  written.clear();
  fail_at = 3;
  EXPECT_FALSE(manager.StoreWindowPosition("Pos", write));
  EXPECT_EQ(written, (std::vector<std::string>{"Pos/(valid)=0", "Pos/Left=10", "Pos/Right=310"}));

  // Into the console's ini file.
  const auto path = std::filesystem::temp_directory_path() / ("layout_test_" + std::to_string(getpid()) + ".ini");
  auto ini = IniTreeDb::FromText(path.string(), "[Other]\nKey=1\n");
  ASSERT_TRUE(ini);
  ASSERT_TRUE(manager.StoreWindowPosition("Dialog", IniProfileWrite(*ini)));
  // Loading the path again shows that the values reached the disk and not just the tree in memory.
  auto back = IniTreeDb::Load(path.string());
  ASSERT_TRUE(back);
  int32_t valid = 0, right = 0;
  EXPECT_EQ(back->GetValue("Dialog", "(valid)", valid), 1);
  EXPECT_EQ(back->GetValue("Dialog", "Right", right), 1);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(right, 310);
  std::filesystem::remove(path);
}

TEST(SizingDialog, ClosingStoresThePlacementOnceAndForgetsTheControls) {
  Dialog d;
  std::vector<std::string> keys;
  d.dialog.SetProfileSection("Sized", [&](const std::string&, const std::string& key, int) {
    keys.push_back(key);
    return true;
  });
  d.dialog.done(QDialog::Accepted);
  // Eight writes make up one complete placement, with "(valid)" counted twice.
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(d.dialog.RecordCount(), 0u);
  // The explicit call after closing must not store the placement a second time.
  d.dialog.DestroyWindow();
  EXPECT_EQ(keys.size(), 8u);
}

TEST(SizeGrip, SitsInTheCornerAndHidesWhileMaximised) {
  cdxCSizingDialog dialog;
  dialog.resize(200, 100);
  dialog.InitWindow(kSizeWidth | kSizeHeight, std::nullopt, &dialog, true);
  cdxCSizeIconCtrl* grip = dialog.SizeGrip();
  ASSERT_NE(grip, nullptr);
  // The grip is registered like any other control, which is how it follows the corner.
  EXPECT_NE(dialog.RecordOf(grip), nullptr);
  // QRect's bottomRight is the last pixel inside, hence 199 and 99, unlike the exclusive edges of
  // Edges.
  EXPECT_EQ(grip->geometry().bottomRight(), QPoint(199, 99));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_TRUE(grip->IsDrawn());
  dialog.resize(260, 140);
  QApplication::processEvents();
  EXPECT_EQ(grip->geometry().bottomRight(), QPoint(259, 139));  // follows the corner
  dialog.showMaximized();
  QApplication::processEvents();
  // Without this check, a platform that ignores the request would make the next expectation fail
  // for the wrong reason.
  ASSERT_TRUE(dialog.isMaximized());
  EXPECT_FALSE(grip->IsDrawn());
  // The setting takes effect at once, while the dialog is still maximised.
  grip->SetHideWhenMaximised(false);
  EXPECT_TRUE(grip->IsDrawn());
  dialog.RemoveAllControls();
  // Removing the controls drops the grip as well, so the local pointer is not used after this.
  EXPECT_EQ(dialog.SizeGrip(), nullptr);
}

}  // namespace
}  // namespace vr::console
