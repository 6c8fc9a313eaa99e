// ExportReportCharts: the charts view in an offscreen application.
#include "tools/vrreport/report_charts.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <QApplication>

#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "console/reports/charts/ChartReportView.h"
#include "console/reports/charts/chart_page.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "tools/vrreport/report_print.h"

namespace vr::tools {

namespace {
// Builds one chart view from the model's chart definitions and lays it out, then takes one of two
// ways: ExportHtml writes the page to the target, or print_charts writes a print page to a
// temporary folder, reads it back and passes its HTML to PrintReportPdf. Both ways clear the
// view's charts and return 0 or 3. The QApplication must exist before the view, since Qt allows no
// widget without one.
constexpr uint32_t kStrConsoleTitle = 270;
constexpr int kViewWidth = 700;
constexpr int kViewHeight = 500;
}  // namespace

namespace {

// The print page and its images in a temporary folder, printed as a PDF; the
// folder is removed afterwards.
int print_charts(console::ChartReportView& view, console::ReportModel& model, const std::string& out,
                 const std::string& page_title) {
  // mkdtemp replaces the six X's in this string in place, so folder then holds the real path.
  std::string folder = (std::filesystem::temp_directory_path() / "vrreport-charts-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::fprintf(stderr, "vrreport: cannot make a temporary folder\n");
    return 3;
  }
  const std::string page = folder + "/chart.html";
  std::string error;
  int rc = 0;
  if (view.WritePrintPage(model, page, page_title) != 1) {
    error = view.last_error();
    rc = 3;
  } else if (const auto html = read_text_file(page); !html) {
    error = "cannot read " + page;
    rc = 3;
  } else if (PrintReportPdf(*html, out, &error, folder) != 0) {
    rc = 3;
  }
  // The error_code overload does not report a failed removal by throwing, so rc still tells only
  // how the print went.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (rc != 0) std::fprintf(stderr, "vrreport: %s\n", printable_text(error).c_str());
  return rc;
}

}  // namespace

int ExportReportCharts(console::ReportModel& model, const std::string& report_path, const std::string& out,
                       const std::string& templates_folder, bool print, const std::string& page_title,
                       char** argv) {
  // Charts are drawn in a widget, without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps a reference to the count, so this variable must outlive app. A count of 1
  // hides the tool's own options from Qt.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  model.ReportChartDefs();

  const console::ChartPalette palette;
  console::ChartReportView view;
  view.set_templates_folder(templates_folder);
  view.resize(kViewWidth, kViewHeight);
  view.show();
  for (const console::ReportChartDef& chart : model.charts()) (void)view.AddChart(chart, &palette);
  // Delivers the events pending from show and resize before the charts are laid out.
  QApplication::processEvents();
  view.LayoutCharts();
  if (print) {
    const int rc = print_charts(view, model, out, page_title);
    view.ClearCharts();
    return rc;
  }
  const int written = view.ExportHtml(report_path, out, LoadResCString(console::kTextFiles),
                                      LoadResCString(kStrConsoleTitle), 0);
  view.ClearCharts();
  if (written != 1) {
    std::fprintf(stderr, "vrreport: %s\n", printable_text(view.last_error()).c_str());
    return 3;
  }
  return 0;
}

}  // namespace vr::tools
