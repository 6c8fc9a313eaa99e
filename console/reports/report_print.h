// The one way a report page (HTML) is printed, by the report view's Print
// (through the print dialog) and by vrreport's PDFs alike.
//
// The page is laid out as on a 96-dpi screen, page by page at the size of the
// printer's paint area, and each page is scaled to the printer's resolution:
// a text the page sets 12 pixels high is 9 points high on paper, whatever
// resolution the printer (or the print dialog) chose. Images the page names by
// relative paths come from the page's folder (see page_images.h).
#pragma once

#include <string>

class QPrinter;

namespace vr::console {

// The resolution the page is laid out at: pixel sizes of the page are pixels
// at this resolution.
inline constexpr int kReportLayoutDpi = 96;
// The resolution a report printer starts with.
inline constexpr int kReportPrinterDpi = 600;

// Gives `printer` the report's page before the print dialog shows it: A4
// portrait with 12 mm margins, kReportPrinterDpi.
void SetUpReportPrinter(QPrinter& printer);

// Prints the page `html` on `printer` as above; images are read from
// `base_folder` (none when it is empty). False when the printer could not be
// started or reported an error. Needs a QGuiApplication; GUI thread only.
[[nodiscard]] bool PrintReportPage(const std::string& html, const std::string& base_folder, QPrinter& printer);

}  // namespace vr::console
