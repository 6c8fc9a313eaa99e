// PrintReportPdf: the report printer writing a PDF file.
#include "tools/vrreport/report_print.h"

#include <unistd.h>

#include <cstdio>

#include <QPrinter>

#include "console/reports/report_print.h"

namespace vr::tools {

// Prints into a temporary file named after the target and the process id, checks that the file
// exists, then renames it to the target. A failed print or rename removes the temporary file and
// sets the error text.
int PrintReportPdf(const std::string& html, const std::string& target, std::string* error,
                   const std::string& base_folder) {
  const std::string temporary = target + ".tmp" + std::to_string(::getpid());
  {
    // The printer lives in this inner block so that it is destroyed before the file is probed and
    // renamed.
    QPrinter printer;
    console::SetUpReportPrinter(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(temporary));
    if (!console::PrintReportPage(html, base_folder, printer)) {
      std::remove(temporary.c_str());
      *error = "cannot write " + temporary;
      return 1;
    }
  }
  FILE* probe = std::fopen(temporary.c_str(), "rb");
  if (probe == nullptr) {
    *error = "cannot write " + temporary;
    return 1;
  }
  std::fclose(probe);
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::remove(temporary.c_str());
    *error = "cannot rename the PDF to " + target;
    return 1;
  }
  return 0;
}

}  // namespace vr::tools
