// ExportReportCharts: the charts view in an offscreen application.
#include "tools/vrreport/report_charts.h"

#include <cstdio>

#include <QApplication>

#include "common/base/peer_text.h"
#include "console/reports/charts/ChartReportView.h"
#include "console/reports/charts/chart_page.h"
#include "console/shell/core/console_strings.h"

namespace vr::tools {

namespace {
constexpr uint32_t kStrConsoleTitle = 270;
constexpr int kViewWidth = 700;
constexpr int kViewHeight = 500;
}  // namespace

int ExportReportCharts(console::ReportModel& model, const std::string& report_path, const std::string& out,
                       const std::string& templates_folder, char** argv) {
  // Charts are drawn in a widget, without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  model.ReportChartDefs();

  const console::ChartPalette palette;
  console::ChartReportView view;
  view.set_templates_folder(templates_folder);
  view.resize(kViewWidth, kViewHeight);
  view.show();
  for (const console::ReportChartDef& chart : model.charts()) (void)view.AddChart(chart, &palette);
  QApplication::processEvents();
  view.LayoutCharts();
  const int written = view.ExportHtml(report_path, out, LoadResCString(console::kStrChartFilesSuffix),
                                      LoadResCString(kStrConsoleTitle), 0);
  view.ClearCharts();
  if (written != 1) {
    std::fprintf(stderr, "vrreport: %s\n", printable_text(view.last_error()).c_str());
    return 3;
  }
  return 0;
}

}  // namespace vr::tools
