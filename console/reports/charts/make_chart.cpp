// MakeChart.
#include "console/reports/charts/make_chart.h"

namespace vr::console {

ChartSeries MakeChart(const ReportChartDef& chart) {
  ChartSeries series;
  for (const ReportSeriePoint& p : chart.series) series.AddValue(p.label, p.value);
  // Sorting first keeps the nine largest points; folding in file order would
  // keep the first nine.
  series.SortByValue(true);
  series.FoldTail(kChartKeptItems, kChartOthersLabel);
  series.SortByValue(true);
  series.ComputePercentages();
  return series;
}

}  // namespace vr::console
