// A report page (HTML text) printed to a PDF file through QTextDocument and
// QPrinter, without a display. The PDF is written to a temporary file beside
// the target and renamed over it, so a failed print leaves no half file.
#pragma once

#include <string>

namespace vr::tools {

// 0 written; 1 the PDF could not be written. Needs a QGuiApplication.
[[nodiscard]] int PrintReportPdf(const std::string& html, const std::string& target, std::string* error);

}  // namespace vr::tools
