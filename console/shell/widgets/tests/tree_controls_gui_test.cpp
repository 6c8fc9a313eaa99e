// The tree controls on screen (offscreen): clicks, check boxes, header sorting,
// the model's consistency, the HTML pane's drag band, and screenshots.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "console/shell/widgets/CAStatic.h"
#include "console/shell/widgets/CClientsTreeCtrl.h"
#include "console/shell/widgets/CDHtmlDialogEx.h"
#include "console/shell/widgets/CMyToolbar.h"
#include "console/shell/widgets/CTreeListCtrl.h"
#include "console/shell/widgets/CTreeListHeader.h"
#include "console/shell/widgets/CWebLink.h"
#include "console/shell/widgets/DrawTransparentBitmap.h"
#include "console/shell/widgets/check_toggle.h"
#include "console/shell/widgets/widget_images.h"
#include "gui_test_support.h"

namespace vr::console {
namespace {

// Feeds mouse and key events to shown widgets and reads back their rows, check states, colours,
// signals and painted pixels. ClientTree and GroupTree fill a tree, show it and wait until it is
// on screen, because clicks are aimed at rectangles that exist only after layout. column0 lists
// the texts of one level, the top one for a null parent, so that sorting can be compared level by
// level. Two tests that edit or click also attach a CheckedModel before their first change and
// read its findings at the end.
QStringList column0(CTreeListCtrl& tree, QTreeWidgetItem* parent) {
  QStringList out;
  const int count = parent ? parent->childCount() : tree.topLevelItemCount();
  for (int i = 0; i < count; ++i) out << tree.GetItemText(parent ? parent->child(i) : tree.topLevelItem(i), 0);
  return out;
}

// Three levels of clients, groups and members in no order.
struct ClientTree {
  CTreeListCtrl tree;
  ClientTree() {
    tree.SetImageList(ClientImages());
    tree.SetCheckBoxes(true);
    tree.SetColumns({"Name", "IP Address", "Status"}, {160, 110, 80});
    tree.SetColumnAlignment(2, Qt::AlignRight);
    for (const char* top : {"pc10", "PC9", "pc2"}) {
      QTreeWidgetItem* item = tree.InsertItem(top, 0, 0);
      tree.SetItemText(item, 1, QStringLiteral("10.0.0.%1").arg(tree.topLevelItemCount()));
      tree.SetItemText(item, 2, "Online");
      for (const char* child : {"b10", "b9", "A1"}) {
        // Three children under each top-level row and three leaves under each child make 3 + 9 +
        // 27 = 39 rows, unsorted at each depth.
        QTreeWidgetItem* c = tree.InsertItem(child, 1, 1, item);
        for (const char* leaf : {"x3", "x20", "x1"}) tree.InsertItem(leaf, 9, 9, c);
      }
    }
    tree.resize(420, 300);
    tree.show();
    (void)QTest::qWaitForWindowExposed(&tree);
  }
};

TEST(TreeListGuiTest, ModelStaysConsistentThroughEdits) {
  ClientTree t;
  testing::CheckedModel checked(t.tree.model());
  QTreeWidgetItem* first = t.tree.topLevelItem(0);
  // The tree has three columns, yet the text is stored at index 4. The skipped cell 3 then reads
  // as empty.
  EXPECT_TRUE(t.tree.SetItemText(first, 4, "late column"));
  EXPECT_EQ(t.tree.GetItemText(first, 3), QString());
  EXPECT_EQ(t.tree.SetItemColor(first, kColourSearchHighlight, true), 1);
  EXPECT_EQ(first->foreground(0).color(), QColor(2, 2, 253));
  t.tree.SetItemBold(first, true);
  EXPECT_TRUE(first->font(0).bold());
  t.tree.SetItemData(first, 42);
  EXPECT_EQ(CTreeListCtrl::GetItemRecord(first)->data, 42u);
  EXPECT_EQ(first->data(2, Qt::TextAlignmentRole).toInt() & Qt::AlignRight, Qt::AlignRight);
  EXPECT_EQ(t.tree.GetRootItemIndex(t.tree.topLevelItem(2)), 2);
  // For a row that is not top-level the result is the number of top-level rows, here 3. The null
  // item at the end gives 0 in the same way, as the tree is empty by then.
  EXPECT_EQ(t.tree.GetRootItemIndex(first->child(0)), 3);  // not a top-level row
  // Reorders the children as well, so the child indexes below refer to the sorted order.
  t.tree.SortByColumn(0, true);
  // Records freed from a chain of siblings: the rows stay, without records.
  t.tree.DeleteItemData(first->child(1));
  // Freeing starts at the given row and takes in its later siblings and their children; the
  // sibling before it keeps its record.
  EXPECT_NE(CTreeListCtrl::GetItemRecord(first->child(0)), nullptr);
  EXPECT_EQ(CTreeListCtrl::GetItemRecord(first->child(1)), nullptr);
  EXPECT_EQ(CTreeListCtrl::GetItemRecord(first->child(2)->child(0)), nullptr);
  EXPECT_FALSE(t.tree.SetItemText(first->child(1), 0, "x"));
  // 0 reports that no colour was set because the row has no record; the same call gave 1 above.
  EXPECT_EQ(t.tree.SetItemColor(first->child(1), 0, false), 0);
  EXPECT_FALSE(t.tree.DeleteItem(first->child(1)));  // no record: not deleted
  EXPECT_EQ(first->childCount(), 3);
  // This row was before the freed ones and still has its record, so it can be deleted.
  EXPECT_TRUE(t.tree.DeleteItem(first->child(0)));
  EXPECT_EQ(first->childCount(), 2);
  t.tree.DeleteAllItems();
  EXPECT_EQ(t.tree.topLevelItemCount(), 0);
  EXPECT_EQ(t.tree.GetRootItemIndex(nullptr), 0);
  EXPECT_TRUE(checked.Findings().isEmpty()) << checked.Findings().join('\n').toStdString();
}

TEST(TreeListGuiTest, ClicksToggleChecksCtrlClickSelectsAndRightOfTheColumnsNothing) {
  ClientTree t;
  QSignalSpy pressed(&t.tree, &CTreeListCtrl::leftButtonPressed);
  QTreeWidgetItem* a = t.tree.topLevelItem(0);
  QTreeWidgetItem* b = t.tree.topLevelItem(1);
  // Both points are taken before the window is widened further down; the y of onB is used again
  // there.
  const QPoint onA = t.tree.visualItemRect(a).center();
  const QPoint onB = t.tree.visualItemRect(b).center();

  // A plain click in the middle of a row does two things: it toggles the check box and selects the
  // row.
  QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, Qt::NoModifier, onA);
  EXPECT_TRUE(t.tree.GetCheck(a));
  EXPECT_TRUE(a->isSelected());
  EXPECT_EQ(pressed.count(), 1);

  // Ctrl adds b to the selection and leaves both check boxes alone.
  QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, Qt::ControlModifier, onB);
  EXPECT_TRUE(a->isSelected());
  EXPECT_TRUE(b->isSelected());
  EXPECT_FALSE(t.tree.GetCheck(b));
  EXPECT_TRUE(t.tree.GetCheck(a));
  QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, Qt::ControlModifier, onB);
  EXPECT_FALSE(b->isSelected());

  // Right of the last column: nothing changes and nobody is told.
  t.tree.resize(600, 300);
  // Lets the resize take effect before the viewport's width is read.
  QApplication::processEvents();
  // Makes sure the point lies inside the viewport but past the last column. With columns of 160,
  // 110 and 80 pixels it is at x = 360.
  ASSERT_LT(t.tree.TotalColumnsWidth() + 10, t.tree.viewport()->width());
  const QPoint beyond(t.tree.TotalColumnsWidth() + 10, onB.y());
  QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, Qt::NoModifier, beyond);
  EXPECT_FALSE(t.tree.GetCheck(b));
  EXPECT_FALSE(b->isSelected());
  EXPECT_TRUE(a->isSelected());
  // One plain click and two with Ctrl; the click beyond the columns was not reported.
  EXPECT_EQ(pressed.count(), 3);

  // Space toggles the current row's check box.
  t.tree.setCurrentItem(b);
  QSignalSpy keys(&t.tree, &CTreeListCtrl::keyPressed);
  QTest::keyClick(t.tree.viewport(), Qt::Key_Space);
  EXPECT_TRUE(t.tree.GetCheck(b));
  EXPECT_EQ(keys.count(), 1);
}

TEST(TreeListGuiTest, HeaderSortsEveryDepthAndMovesTheMark) {
  ClientTree t;
  QHeaderView* header = t.tree.header();
  // 20 pixels into the title, away from its edge, where a press would start resizing the column.
  const QPoint title0(header->sectionViewportPosition(0) + 20, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, title0);
  // Numbers compare by value and letters without case: 2, 9, 10. A plain text sort would put
  // "pc10" before "pc2".
  EXPECT_EQ(column0(t.tree, nullptr), QStringList({"pc2", "PC9", "pc10"}));
  for (int i = 0; i < 3; ++i) {
    QTreeWidgetItem* top = t.tree.topLevelItem(i);
    EXPECT_EQ(column0(t.tree, top), QStringList({"A1", "b9", "b10"}));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(column0(t.tree, top->child(k)), QStringList({"x1", "x3", "x20"}));
  }
  // -2 is neither a mark nor the -1 that means no mark, so the check fails if GetSortImage does
  // not write to it.
  int mark = -2;
  ASSERT_TRUE(t.tree.Header()->GetSortImage(0, &mark));
  EXPECT_EQ(mark, CTreeListHeader::kSortAscending);
  ASSERT_TRUE(t.tree.Header()->GetSortImage(1, &mark));
  EXPECT_EQ(mark, -1);

  // A second click on the title of the sorted column reverses the order, again at each depth.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, title0);
  EXPECT_EQ(column0(t.tree, nullptr), QStringList({"pc10", "PC9", "pc2"}));
  EXPECT_EQ(column0(t.tree, t.tree.topLevelItem(1)->child(0)), QStringList({"x20", "x3", "x1"}));
  ASSERT_TRUE(t.tree.Header()->GetSortImage(0, &mark));
  EXPECT_EQ(mark, CTreeListHeader::kSortDescending);

  // Another column starts ascending and takes the mark.
  const QPoint title1(header->sectionViewportPosition(1) + 20, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, title1);
  EXPECT_EQ(t.tree.SortedColumn(), 1);
  EXPECT_TRUE(t.tree.SortedAscending());
  ASSERT_TRUE(t.tree.Header()->GetSortImage(0, &mark));
  EXPECT_EQ(mark, -1);
}

TEST(TreeListGuiTest, CellTextsStayInsideTheirColumn) {
  // Gives the rightmost x with a pixel that is not white, or -1 when nothing was drawn.
  auto drawn_columns = [](int width) {
    QImage image(200, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
      // The painter must end before the image's pixels are read, hence the inner block.
      QPainter painter(&image);
      painter.setPen(Qt::black);
      // The rectangle is 200 pixels wide whatever the column, so it is the width argument that has
      // to hold the text back.
      CTreeListCtrl::DrawCellText(painter, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", QRect(0, 0, 200, 20), width, Qt::AlignLeft);
    }
    int last = -1;
    for (int x = 0; x < image.width(); ++x)
      for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) != QColor(Qt::white).rgb()) last = x;
    return last;
  };
  EXPECT_EQ(drawn_columns(4), -1);  // nothing in a column of 4 pixels
  const int last = drawn_columns(60);
  EXPECT_GE(last, 0);
  // The last 4 pixels of the column stay empty too: with 60 the text ends before x = 56.
  EXPECT_LT(last, 60 - 4);
}

TEST(TreeListGuiTest, ScreenshotWithSortMarksAndCheckBoxes) {
  ClientTree t;
  // Sorted first, because the calls below pick their rows by position.
  t.tree.SortByColumn(0, true);
  t.tree.SetCheck(t.tree.topLevelItem(1), true);
  t.tree.expandItem(t.tree.topLevelItem(1));
  t.tree.SetItemColor(t.tree.topLevelItem(2), kColourSearchHighlight, true);
  t.tree.SetItemBold(t.tree.topLevelItem(0), true);
  t.tree.SetItemText(t.tree.topLevelItem(0), 1, "a text far too wide for its column");
  t.tree.setCurrentItem(t.tree.topLevelItem(1)->child(0));
  QApplication::processEvents();
  const QImage shot = t.tree.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  const std::string path = testing::screenshot_dir() + "/tree_list.png";
  ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG")) << path;
  // Reading the file back shows that it holds a complete picture, not just that save() returned
  // true.
  EXPECT_EQ(QImage(QString::fromStdString(path)).size(), shot.size());
}

// ---- selection tree -------------------------------------------------------

struct GroupTree {
  CClientsTreeCtrl tree;
  // Both items belong to the tree and are valid only as long as it is.
  QTreeWidgetItem* group;
  QTreeWidgetItem* other;
  GroupTree() {
    tree.Initialise();
    group = tree.InsertClient("Sales", 2);
    for (const char* name : {"pc-1", "pc-2", "pc-3"}) tree.InsertClient(name, 0, group);
    other = tree.InsertClient("Support", 2);
    tree.InsertClient("pc-9", 1, other);
    // Rows in a folded group have no rectangle on screen, so a click on their check boxes would
    // miss.
    tree.expandAll();
    tree.resize(300, 300);
    tree.show();
    (void)QTest::qWaitForWindowExposed(&tree);
  }
  void click(QTreeWidgetItem* item) {
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, tree.CheckBoxRect(item).center());
  }
};

TEST(SelectionTreeGuiTest, ClicksOnCheckBoxesFollowTheRules) {
  GroupTree t;
  testing::CheckedModel checked(t.tree.model());
  // An empty rectangle would send the clicks below to the wrong place, so the test stops here.
  ASSERT_FALSE(t.tree.CheckBoxRect(t.group->child(0)).isEmpty());
  t.click(t.group->child(0));
  EXPECT_EQ(CSelectionTreeCtrl::GetCheckState(t.group->child(0)), kChecked);
  EXPECT_EQ(CSelectionTreeCtrl::GetCheckState(t.group), kPartlyChecked);
  // The tree's own state and the role that Qt's views read must agree.
  EXPECT_EQ(t.group->data(0, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);

  // A click on the partly checked group clears it and all its members.
  t.click(t.group);
  EXPECT_EQ(CSelectionTreeCtrl::GetCheckState(t.group), kUnchecked);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CSelectionTreeCtrl::GetCheckState(t.group->child(i)), kUnchecked);

  // Checking every member one by one turns the group checked.
  for (int i = 0; i < 3; ++i) t.click(t.group->child(i));
  // Each click updates the group from its members, so it becomes checked at the last one without
  // being clicked itself.
  EXPECT_EQ(CSelectionTreeCtrl::GetCheckState(t.group), kChecked);

  // A client added under a checked group arrives checked, elsewhere not.
  QTreeWidgetItem* late = t.tree.InsertClient("pc-4", 0, t.group);
  EXPECT_EQ(CSelectionTreeCtrl::GetCheckState(late), kChecked);
  EXPECT_EQ(CSelectionTreeCtrl::GetCheckState(t.tree.InsertClient("pc-10", 0, t.other)), kUnchecked);

  // A double click on a check box does not fold the group; space toggles.
  ASSERT_TRUE(t.other->isExpanded());
  // Checks only that the group stays open; the state of its check box may change on the way.
  QTest::mouseDClick(t.tree.viewport(), Qt::LeftButton, Qt::NoModifier, t.tree.CheckBoxRect(t.other).center());
  EXPECT_TRUE(t.other->isExpanded());
  t.tree.setCurrentItem(t.other);
  // Read after the double click, which can itself change the state, so the comparison covers the
  // space key alone.
  const int before = CSelectionTreeCtrl::GetCheckState(t.other);
  QTest::keyClick(t.tree.viewport(), Qt::Key_Space);
  EXPECT_NE(CSelectionTreeCtrl::GetCheckState(t.other), before);
  EXPECT_TRUE(checked.Findings().isEmpty()) << checked.Findings().join('\n').toStdString();
}

TEST(SelectionTreeGuiTest, ClientsTreeTellsItsOwnerAfterEveryClickAndKey) {
  GroupTree t;
  QSignalSpy told(&t.tree, &CClientsTreeCtrl::clickedOrKeyPressed);
  // The signal reports the click itself, not a change: it comes even where no item was hit.
  QTest::mouseClick(t.tree.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 290));  // below every item
  EXPECT_EQ(told.count(), 1);
  t.click(t.other);
  EXPECT_EQ(told.count(), 2);
  QTest::keyClick(t.tree.viewport(), Qt::Key_Down);
  EXPECT_EQ(told.count(), 3);
}

// ---- small controls -------------------------------------------------------

TEST(SmallControlsGuiTest, HtmlPaneDragBand) {
  QWidget page;
  page.resize(400, 400);
  auto* pane = new CDHtmlDialogEx(&page);
  // The pane begins at page y 200, so a y inside the pane is 200 less than on the page: -100 is
  // page y 100. The line's position and the signal use page coordinates.
  pane->setGeometry(0, 200, 400, 200);
  pane->SetHtml("<p>Status</p>");
  page.show();
  (void)QTest::qWaitForWindowExposed(&page);
  QSignalSpy resized(pane, &CDHtmlDialogEx::resizeRequested);

  // Below the band a press does nothing.
  QTest::mousePress(pane, Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
  EXPECT_FALSE(pane->IsDragging());
  QTest::mouseRelease(pane, Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));

  QTest::mousePress(pane, Qt::LeftButton, Qt::NoModifier, QPoint(50, 2));
  ASSERT_TRUE(pane->IsDragging());
  EXPECT_TRUE(pane->DragLine()->isVisible());
  QTest::mouseMove(pane, QPoint(50, -100));  // page y 100: inside the band
  EXPECT_EQ(pane->DragLine()->y(), 100);
  QTest::mouseMove(pane, QPoint(50, -150));  // page y 50: too near the top
  // A move out of range is ignored, not clamped: the line stays at the last position that was
  // allowed.
  EXPECT_EQ(pane->DragLine()->y(), 100);
  QTest::mouseMove(pane, QPoint(50, 170));   // page y 370: too near the bottom
  EXPECT_EQ(pane->DragLine()->y(), 100);
  QTest::mouseMove(pane, QPoint(50, 160));   // page y 360: the last row allowed
  EXPECT_EQ(pane->DragLine()->y(), 360);
  QTest::mouseRelease(pane, Qt::LeftButton, Qt::NoModifier, QPoint(50, 160));
  EXPECT_FALSE(pane->DragLine()->isVisible());
  // The owner is told once, on release, with the final position. The moves and the earlier press
  // outside the band sent nothing.
  ASSERT_EQ(resized.count(), 1);
  EXPECT_EQ(resized.at(0).at(0).toInt(), 360);
}

TEST(SmallControlsGuiTest, LabelsLinksAndTransparentBitmaps) {
  CAStatic label;
  label.SetLabel("Engine:");
  const QSize labelOnly = label.GetTextExtent();
  QFont bold = label.font();
  bold.setBold(true);
  // The label is measured in bold, with 8 pixels added.
  EXPECT_EQ(labelOnly.width(), QFontMetrics(bold).horizontalAdvance("Engine:") + 8);
  label.SetValue("5.2");
  EXPECT_EQ(label.GetSecondText(), "5.2");
  // The value is measured in the normal font and joins the label's width with no further gap.
  EXPECT_EQ(label.GetTextExtent().width(), labelOnly.width() + QFontMetrics(label.font()).horizontalAdvance("5.2"));

  CWebLink link("Help");
  // The link was given no target, so a click has to end in this signal.
  QSignalSpy empty(&link, &CWebLink::emptyTargetClicked);
  EXPECT_EQ(link.CurrentColour(), QColor(0, 0, 255));
  link.show();
  (void)QTest::qWaitForWindowExposed(&link);
  QTest::mouseClick(&link, Qt::LeftButton, Qt::NoModifier, link.rect().center());
  EXPECT_EQ(empty.count(), 1);
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);

  // The logo's grey is left out; the bitmap itself keeps it.
  const QPixmap logo = ToolbarLogo();
  ASSERT_FALSE(logo.isNull());
  // Filled with green so that it shows which pixels of the logo were left out.
  QImage canvas(logo.size(), QImage::Format_ARGB32);
  canvas.fill(Qt::green);
  {
    // Ends the painter before the canvas is read.
    QPainter painter(&canvas);
    DrawTransparentBitmap(painter, logo, 0, 0, kToolbarLogoTransparent);
  }
  // The logo's corner has the transparent colour, which is why the same corner of the canvas must
  // still be green.
  EXPECT_EQ(logo.toImage().pixel(0, 0), kToolbarLogoTransparent);
  EXPECT_EQ(canvas.pixel(0, 0), QColor(Qt::green).rgb());
  EXPECT_NE(canvas.pixel(10, 10), QColor(Qt::green).rgb());  // the logo's own colours stay

  CMyToolbar toolbar;
  toolbar.resize(400, 30);
  const QImage bar = toolbar.grab().toImage();
  // Compares a point inside the logo, placed from the right edge, with plain bar at the same
  // height, so shading from top to bottom cannot make the difference.
  EXPECT_NE(bar.pixel(400 - CMyToolbar::kLogoOffset + 10, 12), bar.pixel(10, 12));
}

}  // namespace
}  // namespace vr::console
