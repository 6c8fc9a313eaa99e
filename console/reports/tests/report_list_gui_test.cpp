// The report list on screen (offscreen): its model checked by Qt's tester
// through a render and a clear, its rows and kinds, and the kinds' colours and
// fonts probed on a grab of the control. The grab is kept as a screenshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>

#include "common/base/clock.h"
#include "common/base/testing/temp_dir.h"
#include "console/reports/CReportListCtrl.h"
#include "console/reports/report_model.h"
#include "console/shell/widgets/tests/gui_test_support.h"

namespace vr::console {
namespace {

const char kReport[] =
    "[General]\nDescription = \"d\"\n[Machines]\nws01 = 10.0.0.1\nws02 = 10.0.0.2\n"
    "[ReportSection]\nSUMMARY_Files = \"Files scanned\"\nSUMMARY_Missing = \"Not scanned\"\n"
    "Infected = \"Infected files\"\n"
    "[SUMMARY_Files.ws01]\nOperation = \"sum\"\n06122007103000 = 120\n"
    "[SUMMARY_Missing.ws02]\nOperation = \"negdateauto\"\nDate = \"never\"\nExpire = 7\n"
    "Resolver = \"scan.tsk\"\n06122007103000 = \"WWWWWWWWWWWW\"\n"
    "[Infected.ws01]\n06122007103000 = \"WWWWWWWWWWWW\"\n";

// Pixels of `rect` in `image` that `pick` accepts.
template <typename Pick>
int pixels(const QImage& image, const QRect& rect, Pick pick) {
  int n = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) n += pick(image.pixelColor(x, y)) ? 1 : 0;
  }
  return n;
}

bool dark(const QColor& c) { return c.red() < 90 && c.green() < 90 && c.blue() < 90; }
bool red(const QColor& c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; }
bool grey(const QColor& c) {
  return c.red() > 90 && c.red() < 200 && std::abs(c.red() - c.green()) < 12 && std::abs(c.red() - c.blue()) < 12;
}

TEST(ReportCoreListGuiTest, RenderClearAndPaint) {
  vr::testing::TempDir dir("reportcore");
  const std::string rep = dir / "r.rep";
  std::ofstream(rep) << kReport;
  FakeClock clock;
  ReportModelInputs inputs;
  inputs.server_name = "srv01";
  inputs.clock = &clock;
  ReportModel model(inputs);
  ASSERT_EQ(model.Load(rep), 0);

  CReportListCtrl list;
  testing::CheckedModel checked(list.model());
  list.resize(640, 480);
  list.show();
  model.Render(list, "r", kReportPageSections);
  EXPECT_TRUE(checked.Findings().isEmpty()) << checked.Findings().join("\n").toStdString();

  const ReportListModel& rows = *list.model_rows();
  EXPECT_EQ(rows.headerData(0, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(rows.headerData(1, Qt::Horizontal).toString(), "Value");
  std::vector<std::string> lines;
  for (int r = 0; r < rows.rowCount(); ++r) {
    lines.push_back(std::to_string(rows.kind(r)) + "|" + rows.index(r, 0).data().toString().toStdString() + "|" +
                    rows.index(r, 1).data().toString().toStdString());
  }
  const std::vector<std::string> expected = {
      "2|Report summary|",
      "3|      Server|srv01",
      "3|      Number of computers|2",
      "3|      |",
      "3|      Files scanned|120",
      "4|      Not scanned|",
      "5|      ws02|",
      "3|          At 06/12/2007 - 10:30:00 :|WWWWWWWWWWWW",
      "1||",
      "2|Report details|",
      "1||",
      "2|Computers|",
      "4|      Number of computers|2",
      "3|      ws01|10.0.0.1",
      "3|      ws02|10.0.0.2",
      "1||",
      "2|Infected files|",
      "4|      ws01|",
      "3|          At 06/12/2007 - 10:30:00 :|WWWWWWWWWWWW",
  };
  EXPECT_EQ(lines, expected);

  // The kinds as painted: a grab of the list at its size.
  QApplication::processEvents();
  const QImage image = list.viewport()->grab().toImage();
  list.grab().save(QString::fromStdString(testing::screenshot_dir() + "/reportmodel-list.png"));
  auto cell = [&](int row, int column) { return list.visualRect(rows.index(row, column)).adjusted(1, 1, -1, -1); };
  // A title's band is #f2f2ff where no text is (the far right of its value
  // cell; row 9, away from the current row's frame).
  const QRect band = cell(9, 1);
  EXPECT_EQ(image.pixelColor(band.right() - 2, band.center().y()), QColor(0xf2, 0xf2, 0xff));
  // A plain row's name is grey, its value black; a highlighted row is red.
  EXPECT_GT(pixels(image, cell(1, 0), grey), 0);
  EXPECT_EQ(pixels(image, cell(1, 0), red), 0);
  EXPECT_GT(pixels(image, cell(1, 1), dark), 0);
  EXPECT_GT(pixels(image, cell(6, 0), red), 0);
  EXPECT_EQ(pixels(image, cell(4, 0), red), 0);
  // Fonts: the same value "2" inks more in an emphasised row (row 12, bold)
  // than in a plain one (row 2, normal weight).
  const int normal_ink = pixels(image, cell(2, 1), dark);
  EXPECT_GT(normal_ink, 0);
  EXPECT_GT(pixels(image, cell(12, 1), dark), normal_ink) << "the emphasised value is not bold";

  list.Clear();
  EXPECT_EQ(rows.rowCount(), 0);
  model.Render(list, "r", kReportPageComputers);
  EXPECT_GT(rows.rowCount(), 0);
  list.Clear();
  EXPECT_TRUE(checked.Findings().isEmpty()) << checked.Findings().join("\n").toStdString();
}

}  // namespace
}  // namespace vr::console
