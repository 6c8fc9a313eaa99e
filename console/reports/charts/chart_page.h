// The charts of a report as an HTML page: the report page's head (filled from
// the report's header as the report page fills it), a centred block with one
// image per chart, and the foot. The images are 24-bit bitmaps "chart1.bmp",
// "chart2.bmp", ... in a folder beside the page named after it: the page
// F/R.html puts its images in "F/R files/" and refers to them as
// "R files/chart1.bmp".
//
// The page is written atomically once the images are; a chart whose bitmap
// cannot be made is left out of the page. An image folder that exists is
// reused (its images overwritten); one that cannot be made ends the export
// before the page is written, so no half-made page is left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/reports/report_model.h"

namespace vr::console {

// The width of every chart on a printed page.
inline constexpr int kChartPrintWidth = 600;

// folder = the text before the last '/', name = the text after it less
// everything from its last '.'. False (the outputs untouched) without a '/'.
[[nodiscard]] bool SplitPath(const std::string& full_path, std::string& folder, std::string& name);

struct ChartPageRequest {
  std::string report_path;       // the report whose header heads the page
  std::string html_path;         // the page to write
  std::string folder_suffix;     // appended to the page name for the image folder
  std::string page_title;
  std::string templates_folder;  // names the report's template (ReadReportHeader)
};

// Renders chart `index` (from 0) into the bitmap file `path`; true when written.
using ChartBitmapWriter = std::function<bool(const std::string& path, int index)>;

// 1 when the page was written; 0 with `error` set when the path has no '/',
// the image folder cannot be made or the page cannot be written.
[[nodiscard]] int ExportChartsPage(const ChartPageRequest& request, int chart_count,
                                   const ChartBitmapWriter& write_bitmap, std::string* error);

// The page that prints a report with its charts: the page by items of
// `model` (header, summary, details; never the summary only) without its foot,
// a title row "Report charts", then one image per chart whose bitmap was
// written (callers write them kChartPrintWidth wide) in a cell spanning the
// row, and the foot. The images go to the folder page name + `folder_suffix`
// beside the page, made or reused. 1 when written; 0 with `error` set when
// the path has no '/', the folder cannot be made or the page not written.
[[nodiscard]] int WriteChartsPrintPage(ReportModel& model, const std::string& page_path,
                                       const std::string& folder_suffix, const std::string& page_title,
                                       int chart_count, const ChartBitmapWriter& write_bitmap, std::string* error);

}  // namespace vr::console
