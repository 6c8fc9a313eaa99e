// PrintReportPdf: QTextDocument laid out on A4 pages and printed as PDF.
#include "tools/vrreport/report_print.h"

#include <unistd.h>

#include <cstdio>

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QTextDocument>
#include <QUrl>

#include "console/reports/page_images.h"

namespace vr::tools {

int PrintReportPdf(const std::string& html, const std::string& target, std::string* error,
                   const std::string& base_folder) {
  const std::string temporary = target + ".tmp" + std::to_string(::getpid());
  {
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(temporary));
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 12, 12, 12),
                                      QPageLayout::Millimeter));
    QTextDocument document;
    if (!base_folder.empty()) document.setBaseUrl(QUrl::fromLocalFile(QString::fromStdString(base_folder + "/")));
    document.setHtml(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
    if (!base_folder.empty()) console::AddPageImages(document, base_folder);
    document.print(&printer);
    if (printer.printerState() == QPrinter::Error) {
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
