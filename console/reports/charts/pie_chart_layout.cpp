// The pie chart's frame, faces and legend.
#include "console/reports/charts/pie_chart_layout.h"

#include <utility>

namespace vr::console {

// Places the pie beside its legend and turns the projected scene into drawing operations.
// ComputePieChart measures the legend first, because its width decides how much room the pie has
// and so where the centre falls; DrawPieChart then paints from that geometry.
ChartSize PieChartSize(const ChartSeries& /*series*/) { return ChartSize{pie_layout::kSize, pie_layout::kSize}; }

std::vector<std::string> PieLegendRows(const ChartSeries& series) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < series.values().size(); ++i) {
    rows.push_back(series.labels()[i] + " - " + ChartNumberText(series.values()[i], 0) + " - " +
                   ChartNumberText(series.percentages()[i], 0) + " %");
  }
  return rows;
}

PieChartGeometry ComputePieChart(const ChartSeries& series, int selected, ChartRect client, int width,
                                 const ChartTextMeasure& measure) {
  PieChartGeometry g;
  g.paint = ChartPaintRect(client, width);
  g.legend = MeasureLegend(PieLegendRows(series), selected, measure);
  g.legend_box = LegendBox(g.legend, g.paint);
  // The legend takes its width off the right over the full height: a paint area 600 wide with a
  // legend of 200 leaves 0 to 400, so the centre is at x = 200.
  const ChartRect plot{g.paint.left, g.paint.top, g.paint.right - g.legend.size.width, g.paint.bottom};
  g.centre = ChartPoint{(plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2};
  return g;
}

ChartPoint PieToScreen(ChartPoint centre, ChartPoint p) { return ChartPoint{centre.x + p.x, centre.y - p.y}; }

// Exact inverse of PieToScreen: about centre (150, 150), screen point (100, 110) gives (-50, 40)
// and maps back to itself.
ChartPoint ScreenToPie(ChartPoint centre, ChartPoint p) { return ChartPoint{p.x - centre.x, centre.y - p.y}; }

ChartDrawing DrawPieChart(const PieChartGeometry& g, const PieScene& scene, const ChartPalette* palette) {
  ChartDrawing d;
  DrawChartFrame(d, g.paint, palette);
  if (palette == nullptr) return d;
  // Scene order matters, as later polygons cover earlier ones; PieScene::SliceAt relies on the
  // same order.
  for (const ProjectedFace& f : scene.faces()) {
    std::vector<ChartPoint> points;
    points.reserve(f.points.size());
    for (const ChartPoint& p : f.points) points.push_back(PieToScreen(g.centre, p));
    chart_draw::Polygon(d, std::move(points), f.color, f.slice);
  }
  DrawLegend(d, g.legend, g.legend_box, *palette);
  return d;
}

}  // namespace vr::console
