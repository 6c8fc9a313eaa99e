// MakeChart: the series a report chart shows, made one way for the report
// view and for vrreport.
//
// Every point of the chart definition is added in order (equal labels add
// up), the items are sorted by value, everything after the ninth largest is
// folded into one item "Others", the ten are sorted again (the fold may be the
// largest) and their percentages computed.
#pragma once

#include "console/reports/charts/chart_series.h"
#include "console/reports/report_model.h"

namespace vr::console {

inline constexpr int kChartKeptItems = 9;
inline constexpr const char* kChartOthersLabel = "Others";

ChartSeries MakeChart(const ReportChartDef& chart);

}  // namespace vr::console
