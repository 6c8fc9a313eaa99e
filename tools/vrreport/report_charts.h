// vrreport charts: a report's charts as the charts view exports them.
#pragma once

#include <string>

#include "console/reports/report_model.h"

namespace vr::tools {

// The charts of the loaded `model` in a charts view (offscreen), exported as
// the page `out` with its images beside it; the report at `report_path` heads
// the page. With `print`, the report's page by items and its charts printed
// as the PDF `out` under `page_title` instead. 0 written; 3 the output cannot
// be written (the reason on stderr).
int ExportReportCharts(console::ReportModel& model, const std::string& report_path, const std::string& out,
                       const std::string& templates_folder, bool print, const std::string& page_title,
                       char** argv);

}  // namespace vr::tools
