// The charts pane on screen (offscreen): a report's bar and pie charts laid
// out under their title bars, the scroll position kept, a drag on the pie, a
// chart written as a bitmap under its title bar and the charts' HTML page.
// The pane is kept as a screenshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/proto/bitmap_records.h"
#include "console/reports/charts/BarChart3DCtrl.h"
#include "console/reports/charts/ChartReportView.h"
#include "console/reports/charts/PieChartCtrl.h"
#include "console/reports/charts/tests/chart_gui_support.h"
#include "console/shell/widgets/tests/gui_test_support.h"

namespace vr::console {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::ink;
using testing::send_mouse;
using testing::text;

const std::string kFixtures = VR_CHART_FIXTURES;
const ChartColor kTitleBar{0xF2, 0xF2, 0xFF};

// Lets the pane's scroll bars come or go after a change of size.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

class ReportChartsView : public ::testing::Test {
 protected:
  void SetUp() override {
    ReportModel model(ReportModelInputs{});
    ASSERT_EQ(model.Load(kFixtures + "charts.rep"), 0);
    model.ReportChartDefs();
    ASSERT_EQ(model.charts().size(), 2u);
    view_.resize(640, 400);
    view_.show();
    for (const ReportChartDef& c : model.charts()) ASSERT_NE(view_.AddChart(c, &palette_), nullptr);
    view_.LayoutCharts();
    settle();
  }

  ChartPalette palette_;
  ChartReportView view_;
};

TEST_F(ReportChartsView, ChartsStandUnderTheirTitleBars) {
  ASSERT_EQ(view_.chart_count(), 2);
  auto* bars = dynamic_cast<BarChart3DCtrl*>(view_.chart(0));
  auto* pie = dynamic_cast<PieChartCtrl*>(view_.chart(1));
  ASSERT_NE(bars, nullptr);
  ASSERT_NE(pie, nullptr);
  EXPECT_EQ(bars->title(), "Threats by kind");
  EXPECT_EQ(pie->title(), "Computers scanned");
  // Worms 17, Dialers 9, Trojans 7, Adware 3: four bars.
  ASSERT_EQ(bars->series().count(), 4);
  EXPECT_EQ(bars->series().labels()[0], "Worms");
  const int bar_height = 60 + 29 * 4;
  const int client = view_.viewport()->width();
  EXPECT_EQ(bars->geometry(), QRect(0, 25, client, bar_height));
  EXPECT_EQ(pie->geometry(), QRect(0, bar_height + 50, client, 300));
  EXPECT_EQ(view_.widget()->size(), QSize(client, bar_height + 50 + 300));

  // The first layout starts at the top; a later one keeps the position.
  EXPECT_EQ(view_.verticalScrollBar()->value(), 0);
  view_.verticalScrollBar()->setValue(60);
  view_.resize(600, 420);
  settle();
  EXPECT_EQ(view_.verticalScrollBar()->value(), 60);
  EXPECT_EQ(pie->y(), bar_height + 50);
  view_.verticalScrollBar()->setValue(0);

  // A chart wider than the pane keeps its own width and widens the area.
  view_.resize(200, 420);
  settle();
  EXPECT_EQ(bars->width(), 61 + 58 * 4);
  EXPECT_EQ(pie->width(), 300);
  EXPECT_EQ(view_.widget()->width(), 300);
  view_.resize(640, 400);
  settle();
  EXPECT_EQ(view_.viewport()->width(), client);
  EXPECT_EQ(bars->width(), client);

  // The title bars: #f2f2ff with the title's ink in the middle.
  const QImage shot = testing::grab(view_);
  const QPoint origin = view_.widget()->mapTo(&view_, QPoint(0, 0));
  for (const int top : {0, bar_height + 25}) {
    EXPECT_EQ(at(shot, {origin.x() + 3, origin.y() + top + 2}), kTitleBar) << top;
    EXPECT_EQ(at(shot, {origin.x() + client - 3, origin.y() + top + 17}), kTitleBar) << top;
    EXPECT_GT(ink(shot, ChartRect{origin.x() + client / 2 - 60, origin.y() + top, origin.x() + client / 2 + 60,
                                  origin.y() + top + 20}),
              20)
        << top;
    EXPECT_EQ(at(shot, {origin.x() + 3, origin.y() + top + 22}), (ChartColor{255, 255, 255})) << top;
  }
  shot.save(QString::fromStdString(vr::console::testing::screenshot_dir() + "/charts-view.png"));
  if (const char* keep = std::getenv("VR_CHART_SHOTS")) shot.save(QString::fromUtf8(keep) + "/charts-view.png");

  view_.ClearCharts();
  EXPECT_EQ(view_.chart_count(), 0);
  EXPECT_TRUE(view_.widget()->findChildren<ChartAreaWnd*>().isEmpty());
}

TEST_F(ReportChartsView, DraggingThePieInThePane) {
  auto* pie = dynamic_cast<PieChartCtrl*>(view_.chart(1));
  ASSERT_NE(pie, nullptr);
  const PieChartGeometry g = pie->Geometry(0);
  const ChartPoint start = PieToScreen(g.centre, {-40, 40});
  const QPoint from(start.x, start.y);

  PieScene expected = pie->scene();
  send_mouse(*pie, QEvent::MouseButtonPress, from, Qt::ShiftModifier);
  send_mouse(*pie, QEvent::MouseMove, from + QPoint(15, 10), Qt::ShiftModifier);
  send_mouse(*pie, QEvent::MouseButtonRelease, from + QPoint(15, 10), Qt::ShiftModifier);
  expected.Turn(15, ChartAxis::kVertical);
  expected.Project();
  ASSERT_EQ(pie->scene().faces().size(), expected.faces().size());
  for (size_t i = 0; i < expected.faces().size(); ++i) EXPECT_EQ(pie->scene().faces()[i].points, expected.faces()[i].points);

  // Without Shift a drag down tips the pie further back: its top edge comes lower.
  auto top_edge = [](const PieScene& scene) {
    int top = -1000;
    for (const ProjectedFace& f : scene.faces()) {
      for (const ChartPoint& p : f.points) top = std::max(top, p.y);
    }
    return top;
  };
  const int before = top_edge(pie->scene());
  send_mouse(*pie, QEvent::MouseButtonPress, from);
  send_mouse(*pie, QEvent::MouseMove, from + QPoint(1, 20));
  send_mouse(*pie, QEvent::MouseButtonRelease, from + QPoint(1, 20));
  EXPECT_LT(top_edge(pie->scene()), before);
}

TEST_F(ReportChartsView, ChartBitmapUnderItsTitleBar) {
  vr::testing::TempDir dir("charts-view");
  const std::string path = dir / "bars.bmp";
  ASSERT_EQ(view_.RenderChartToBitmap(path, 0, 0), 1);
  const auto bytes = read_file(path);
  ASSERT_TRUE(bytes.has_value());
  const auto h = proto::decode_bitmap_headers(*bytes);
  ASSERT_TRUE(h.has_value());
  const ChartAreaWnd* bars = view_.chart(0);
  EXPECT_EQ(h->file_size, bytes->size());
  EXPECT_EQ(h->pixels_offset, 54u);
  EXPECT_EQ(h->bits, 24);
  EXPECT_EQ(h->width, bars->width());
  EXPECT_EQ(h->height, bars->height() + 20);

  const QImage image(QString::fromStdString(path));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(bars->width(), bars->height() + 20));
  EXPECT_EQ(at(image, {1, 1}), kTitleBar);
  EXPECT_EQ(at(image, {image.width() - 2, 18}), kTitleBar);
  EXPECT_GT(ink(image, ChartRect{image.width() / 2 - 60, 0, image.width() / 2 + 60, 20}), 20);
  EXPECT_EQ(at(image, {1, 21}), (ChartColor{255, 255, 255}));
  // The chart below the bar, moved down by 20: the first bar's front face.
  const BarChartBar first = dynamic_cast<const BarChart3DCtrl*>(bars)->Geometry(0).bars[0];
  const ChartPoint centre{(first.front.left + first.front.right) / 2, (first.front.top + first.front.bottom) / 2 + 20};
  EXPECT_EQ(at(image, centre), palette_.GetColor(0)) << text(at(image, centre));

  // A given width, and an index outside the charts.
  ASSERT_EQ(view_.RenderChartToBitmap(dir / "pie.bmp", 1, 600), 1);
  EXPECT_EQ(QImage(QString::fromStdString(dir / "pie.bmp")).size(), QSize(600, 320));
  EXPECT_EQ(view_.RenderChartToBitmap(dir / "none.bmp", 2, 0), 0);
  EXPECT_EQ(view_.RenderChartToBitmap(dir / "none.bmp", -1, 0), 0);
  EXPECT_FALSE(fs::exists(dir / "none.bmp"));
  EXPECT_EQ(view_.RenderChartToBitmap(dir / "missing/x.bmp", 0, 0), 0);
}

TEST_F(ReportChartsView, ExportedPageLoadsWithItsImages) {
  vr::testing::TempDir dir("charts-view");
  const std::string page = dir / "Threats.html";
  ASSERT_EQ(view_.ExportHtml(kFixtures + "charts.rep", page, " files", "Console", 0), 1) << view_.last_error();
  for (const char* name : {"chart1.bmp", "chart2.bmp"}) {
    const QImage image(QString::fromStdString(dir / "Threats files/" + name));
    EXPECT_FALSE(image.isNull()) << name;
  }
  EXPECT_EQ(QImage(QString::fromStdString(dir / "Threats files/chart2.bmp")).height(), 320);
  const std::string html = read_text_file(page).value_or("");
  EXPECT_NE(html.find("<img src=\"Threats files/chart2.bmp\"><br>\n</center>\n"), std::string::npos);

  QTextDocument document;
  document.setBaseUrl(QUrl::fromLocalFile(QString::fromStdString(dir.path() + "/")));
  document.setHtml(QString::fromStdString(html));
  EXPECT_TRUE(document.toPlainText().contains("Threats found in June"));
  // Laid out and drawn, the page shows the charts: the first bar's colour
  // and the title bars' #f2f2ff are on it.
  document.setTextWidth(760);
  QImage rendered(760, int(document.size().height()) + 1, QImage::Format_RGB32);
  rendered.fill(Qt::white);
  {
    QPainter painter(&rendered);
    document.drawContents(&painter);
  }
  auto count = [&](ChartColor c) {
    int n = 0;
    for (int y = 0; y < rendered.height(); ++y) {
      for (int x = 0; x < rendered.width(); ++x) n += at(rendered, {x, y}) == c ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(count(palette_.GetColor(0)), 1000);
  EXPECT_GT(count(kTitleBar), 2 * 600 * 20);
  if (const char* keep = std::getenv("VR_CHART_SHOTS")) rendered.save(QString::fromUtf8(keep) + "/charts-page.png");

  // The failure of the page leaves the reason.
  EXPECT_EQ(view_.ExportHtml(kFixtures + "charts.rep", "page.html", " files", "Console", 0), 0);
  EXPECT_FALSE(view_.last_error().empty());
}

TEST_F(ReportChartsView, PrintPageFollowsTheDetailsWithTheCharts) {
  vr::testing::TempDir dir("charts-view");
  ReportModelInputs inputs;
  inputs.server_name = "srv";
  ReportModel model(inputs);
  ASSERT_EQ(model.Load(kFixtures + "charts.rep"), 0);
  model.set_summary_only(true);
  const std::string page = dir / "chart.html";
  ASSERT_EQ(view_.WritePrintPage(model, page, "charts.rep"), 1) << view_.last_error();
  EXPECT_TRUE(model.summary_only());
  for (const char* name : {"chart1.bmp", "chart2.bmp"}) {
    const QImage image(QString::fromStdString(dir / "chart files/" + name));
    EXPECT_EQ(image.width(), 600) << name;
  }
  const std::string html = read_text_file(page).value_or("");
  // The details (never the summary only), then the charts' title and images.
  const size_t details = html.find(">Report details<");
  const size_t charts = html.find(">Report charts<");
  ASSERT_NE(details, std::string::npos) << html;
  ASSERT_NE(charts, std::string::npos) << html;
  EXPECT_LT(details, charts);
  EXPECT_NE(html.find("<tr><td colspan='3'><br><br>\n<img src=\"chart files/chart1.bmp\"><br>\n"
                      "<img src=\"chart files/chart2.bmp\"><br>\n<br></td></tr>\n",
                      charts),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("</html>", charts), std::string::npos);

  // A page path without a folder writes nothing.
  EXPECT_EQ(view_.WritePrintPage(model, "chart.html", "charts.rep"), 0);
  EXPECT_FALSE(view_.last_error().empty());
}

}  // namespace
}  // namespace vr::console
