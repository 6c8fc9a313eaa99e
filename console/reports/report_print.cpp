// SetUpReportPrinter and PrintReportPage (see report_print.h).
//
// The document is laid out against an image of kReportLayoutDpi, so its font
// and pixel sizes never depend on the screen or the printer, with a page size
// that is the printer's paint area at that resolution. QTextDocument::print
// then fits each laid-out page to the printer's paint area, which scales it by
// the printer's resolution over kReportLayoutDpi; it also keeps the dialog's
// page range, copies and page order.
#include "console/reports/report_print.h"

#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QUrl>

#include "console/reports/page_images.h"

namespace vr::console {

void SetUpReportPrinter(QPrinter& printer) {
  printer.setResolution(kReportPrinterDpi);
  printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 12, 12, 12),
                                    QPageLayout::Millimeter));
}

bool PrintReportPage(const std::string& html, const std::string& base_folder, QPrinter& printer) {
  // The layout's device: only its resolution is used.
  QImage layout_device(1, 1, QImage::Format_RGB32);
  const int dots_per_meter = qRound(kReportLayoutDpi / 0.0254);
  layout_device.setDotsPerMeterX(dots_per_meter);
  layout_device.setDotsPerMeterY(dots_per_meter);

  QTextDocument document;
  document.documentLayout()->setPaintDevice(&layout_device);
  if (!base_folder.empty()) document.setBaseUrl(QUrl::fromLocalFile(QString::fromStdString(base_folder + "/")));
  document.setHtml(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
  if (!base_folder.empty()) AddPageImages(document, base_folder);
  const QRectF area = printer.pageLayout().paintRect(QPageLayout::Inch);
  document.setPageSize(QSizeF(area.width() * kReportLayoutDpi, area.height() * kReportLayoutDpi));

  document.print(&printer);
  const bool printed = printer.printerState() != QPrinter::Error && printer.printerState() != QPrinter::Aborted;
  document.documentLayout()->setPaintDevice(nullptr);
  return printed;
}

}  // namespace vr::console
