// The 3-D pie chart's painting: the frame, the projected faces of its scene
// around the centre of the chart area left of the legend, and the legend
// ("label - value - percentage %", both numbers whole). A pie asks for 300 x
// 300 pixels whatever its content.
#pragma once

#include <string>
#include <vector>

#include "console/reports/charts/chart_legend.h"
#include "console/reports/charts/pie_scene.h"

namespace vr::console {

struct PieChartGeometry {
  ChartRect paint;
  ChartLegend legend;
  ChartRect legend_box;
  ChartPoint centre;  // screen point of the scene's origin
};

ChartSize PieChartSize(const ChartSeries& series);

std::vector<std::string> PieLegendRows(const ChartSeries& series);

PieChartGeometry ComputePieChart(const ChartSeries& series, int selected, ChartRect client, int width,
                                 const ChartTextMeasure& measure);

// The screen point of a projected point (y up) about `centre`, and back.
ChartPoint PieToScreen(ChartPoint centre, ChartPoint p);
ChartPoint ScreenToPie(ChartPoint centre, ChartPoint p);

// Without a palette only the frame is painted.
ChartDrawing DrawPieChart(const PieChartGeometry& geometry, const PieScene& scene, const ChartPalette* palette);

}  // namespace vr::console
