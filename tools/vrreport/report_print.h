// A report page (HTML text) printed to a PDF file by the console's print path
// (console/reports/report_print.h), without a display. The PDF is written to a
// temporary file beside the target and renamed over it, so a failed print
// leaves no half file.
#pragma once

#include <string>

namespace vr::tools {

// 0 written; 1 the PDF could not be written. Images the page names by
// relative paths are read from `base_folder` (none when it is empty). Needs a
// QGuiApplication.
[[nodiscard]] int PrintReportPdf(const std::string& html, const std::string& target, std::string* error,
                                 const std::string& base_folder = {});

}  // namespace vr::tools
