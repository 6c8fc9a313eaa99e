// The styled list pane's drawing: the colours of a selected row with and
// without the focus, a red bold cell, and the pane on screen (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>

#include "console/shell/widgets/CListPane.h"
#include "console/shell/widgets/tests/gui_test_support.h"

namespace vr::console {
namespace {

// Counts the pixels of `image` inside `rect` that are `colour`.
int CountPixels(const QImage& image, const QRect& rect, QColor colour) {
  // QRect's right() and bottom() are the last column and row inside the rectangle, so the loops
  // include them; an empty rectangle gives 0.
  int n = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    // Each exact match adds 1. Glyph edges blended by antialiasing match neither the text nor the
    // background colour and are not counted.
    for (int x = rect.left(); x <= rect.right(); ++x) n += image.pixelColor(x, y) == colour;
  }
  return n;
}

// Every case gives the cell the same red text and pale yellow background, so only the selected and
// focused flags can change the colours found.
TEST(AlertsPageListPaneDrawTest, SelectionColoursWinOverCellStyles) {
  QPalette palette;
  palette.setColor(QPalette::Highlight, QColor(0, 0, 200));
  palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  palette.setColor(QPalette::Button, QColor(200, 200, 200));
  palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
  const QColor red = ResolveListColour(kColourRed, palette);
  ASSERT_EQ(red, QColor(255, 0, 0));
  struct Case {
    const char* what;
    bool selected, focused;
    QColor background;  // expected in the corner
    QColor text;        // expected among the glyphs
  };
  const Case cases[] = {
      {"plain cell in its own colours", false, false, QColor(255, 255, 224), red},
      {"selected in a focused list", true, true, QColor(0, 0, 200), QColor(255, 255, 255)},
      {"selected in a list without focus", true, false, QColor(200, 200, 200), QColor(0, 0, 0)},
  };
  for (const Case& c : cases) {
    QImage image(120, 20, QImage::Format_RGB32);
    // Magenta is in neither the palette entries set above nor the cell, so any magenta left after
    // drawing marks a pixel the cell did not paint.
    image.fill(Qt::magenta);
    QPainter painter(&image);
    QFont font = QApplication::font();
    font.setPixelSize(14);
    ListPaneCell cell{QRect(0, 0, 120, 20), "WWWW", {}, red, QColor(255, 255, 224), true, c.selected, c.focused};
    ListPaneDrawCell(&painter, cell, palette, font);
    painter.end();
    // Pixel (1, 1) lies outside the area searched for glyphs below, so it shows the background
    // alone.
    EXPECT_EQ(image.pixelColor(1, 1), c.background) << c.what;
    EXPECT_EQ(CountPixels(image, image.rect(), Qt::magenta), 0) << c.what << ": the cell is filled";
    // The area spans x 4 to 83 and y 2 to 17. Asking for more than 10 pixels, not an exact number,
    // leaves room for differences between fonts.
    EXPECT_GT(CountPixels(image, QRect(4, 2, 80, 16), c.text), 10) << c.what << ": text colour";
  }
}

TEST(AlertsPageListPaneDrawTest, BoldCellsDrawWiderThanPlainOnes) {
  QPalette palette;
  QFont font = QApplication::font();
  font.setPixelSize(14);
  // The image is not filled beforehand: the count relies on the white cell covering all 200 by 20
  // pixels, so that only glyphs are black.
  auto ink = [&](bool bold) {
    QImage image(200, 20, QImage::Format_RGB32);
    QPainter painter(&image);
    ListPaneCell cell{QRect(0, 0, 200, 20), "Line text", {}, Qt::black, Qt::white, bold, false, false};
    ListPaneDrawCell(&painter, cell, palette, font);
    painter.end();
    return CountPixels(image, image.rect(), Qt::black);
  };
  EXPECT_GT(ink(true), ink(false));
}

TEST(AlertsPageListPaneDrawTest, PaneShowsItsColumnsAndRows) {
  CListPane pane;
  pane.resize(500, 200);
  pane.SetColumns({{"Alert Message", 300}, {"Value", 150}});
  EXPECT_EQ(pane.header()->sectionSize(0), 300);
  EXPECT_EQ(pane.ListPaneInsertRow(ListPaneModel::kAppend, " Line one"), 0);
  EXPECT_EQ(pane.ListPaneInsertRow(ListPaneModel::kAppend, " plain"), 1);
  EXPECT_EQ(pane.ListPaneSetCellBold(0, 0, true), 0);
  EXPECT_EQ(pane.ListPaneSetCellTextColor(1, 1, kColourRed), 0);
  // The pane has columns 0 and 1, so column 3 is refused with -1, where the valid calls above
  // return 0.
  EXPECT_EQ(pane.ListPaneSetCellBold(0, 3, true), -1);
  pane.show();
  // Lets the shown pane handle its pending events before it is grabbed.
  QApplication::processEvents();
  pane.grab().save(QString::fromStdString(testing::screenshot_dir() + "/alerts_list_pane.png"));
  EXPECT_EQ(pane.ListPaneSetSingleColumn(800, "Alert Message"), 1);
  EXPECT_EQ(pane.model()->rowCount(), 0);
  EXPECT_EQ(pane.header()->sectionSize(0), 800);

  // A pane over another model has no rows of its own.
  ListPaneModel other;
  // The model passed in is a ListPaneModel too, yet Rows() is null and the row calls fail: being
  // handed a model decides this, not its type. It is declared first so that it outlives the pane.
  CListPane viewer(nullptr, &other);
  EXPECT_EQ(viewer.Rows(), nullptr);
  EXPECT_EQ(viewer.ListPaneInsertRow(0, "x"), -1);
  EXPECT_EQ(viewer.ListPaneSetSingleColumn(10, "x"), 0);
}

}  // namespace
}  // namespace vr::console
