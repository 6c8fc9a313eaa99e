// PrintReportPdf: QTextDocument laid out on A4 pages and printed as PDF.
#include "tools/vrreport/report_print.h"

#include <unistd.h>

#include <cstdio>

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

namespace vr::tools {
namespace {

// Printing lays out a copy of the document, which keeps the resources added
// to it but reads no file: every image the page names by a relative path is
// loaded from `base_folder` and added first. A name that leaves the folder is
// not read.
void add_images(QTextDocument& document, const std::string& base_folder) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (!format.isImageFormat()) continue;
      const QString name = format.toImageFormat().name();
      const QUrl url(name);
      if (!url.isRelative() || name.startsWith('/') || name.contains(QStringLiteral(".."))) continue;
      const QImage image(QString::fromStdString(base_folder) + '/' + url.path());
      if (!image.isNull()) document.addResource(QTextDocument::ImageResource, url, image);
    }
  }
}

}  // namespace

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
    if (!base_folder.empty()) add_images(document, base_folder);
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
