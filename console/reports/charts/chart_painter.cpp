// Painting chart drawings with QPainter and saving chart bitmaps.
#include "console/reports/charts/chart_painter.h"

#include <QPolygon>
#include <QString>

#include "common/base/file_util.h"
#include "common/proto/bitmap_records.h"

namespace vr::console {

// Turns the shape lists into pixels and the pixels into bitmap files. Layouts measure text with
// the same ChartFont that the painter later sets, so their boxes fit the painted text.
// RenderChartWithTitle lets the caller paint the chart on an image and adds the title bar, and
// SaveChartBitmap repacks such an image for the 24-bit encoder.
QColor ToQColor(ChartColor color) { return QColor(color.r, color.g, color.b); }

QFont ChartFont(bool bold) {
  QFont font(QStringLiteral("tahoma"));
  font.setStyleHint(QFont::SansSerif);
  // A size in pixels rather than points keeps the text the same height whatever the display's
  // resolution.
  font.setPixelSize(13);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  return font;
}

// Both fonts are measured once and kept; Qt needs its GUI application object to exist by then.
QtChartTextMeasure::QtChartTextMeasure() : m_normal(ChartFont(false)), m_bold(ChartFont(true)) {}

int QtChartTextMeasure::TextWidth(const std::string& text, bool bold) const {
  return (bold ? m_bold : m_normal).horizontalAdvance(QString::fromStdString(text));
}

int QtChartTextMeasure::TextHeight(bool bold) const { return (bold ? m_bold : m_normal).height(); }

void PaintChartDrawing(QPainter& painter, const ChartDrawing& drawing) {
  // Pairs with the restore at the end, so the caller's pen, brush, font and hints survive. Within
  // the list the state carries over from shape to shape, so each case sets what it uses.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setBackgroundMode(Qt::TransparentMode);
  for (const ChartOp& op : drawing) {
    switch (op.kind) {
      case ChartOp::Kind::kRect: {
        if (op.rect.width() <= 0 || op.rect.height() <= 0) break;
        const QRect r(op.rect.left, op.rect.top, op.rect.width(), op.rect.height());
        painter.fillRect(r, ToQColor(op.fill));
        if (!(op.pen == op.fill)) {
          painter.setPen(QPen(ToQColor(op.pen), 1));
          painter.setBrush(Qt::NoBrush);
          // A one-pixel outline covers one column and row more than the size given to drawRect, so
          // a 12 x 10 swatch is outlined as 11 x 9 to stay within its fill.
          painter.drawRect(r.adjusted(0, 0, -1, -1));
        }
        break;
      }
      case ChartOp::Kind::kPolygon: {
        QPolygon polygon;
        for (const ChartPoint& p : op.points) polygon << QPoint(p.x, p.y);
        painter.setPen(QPen(ToQColor(op.pen), 1));
        // Set for each polygon, since an outlined rectangle before it leaves the painter without a
        // brush.
        painter.setBrush(ToQColor(op.fill));
        painter.drawPolygon(polygon);
        break;
      }
      case ChartOp::Kind::kLine:
        if (op.points.size() == 2) {
          painter.setPen(QPen(ToQColor(op.fill), 1));
          painter.drawLine(QPoint(op.points[0].x, op.points[0].y), QPoint(op.points[1].x, op.points[1].y));
        }
        break;
      case ChartOp::Kind::kText: {
        const QRect box(op.rect.left, op.rect.top, op.rect.width(), op.rect.height());
        const int align = op.align == ChartTextAlign::kLeft    ? Qt::AlignLeft
                          : op.align == ChartTextAlign::kRight ? Qt::AlignRight
                                                               : Qt::AlignHCenter;
        painter.setFont(ChartFont(op.bold));
        painter.setPen(ToQColor(op.fill));
        // A line break in the text is painted as a space.
        painter.drawText(box, align | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(op.text));
        break;
      }
    }
  }
  painter.restore();
}

QImage RenderChartWithTitle(ChartSize size, const std::string& title, const ChartPalette& palette,
                            const std::function<void(QPainter&)>& paint) {
  // A height of 0 is allowed and gives the title bar alone: 300 x 0 becomes an image of 300 x 20.
  if (size.width <= 0 || size.height < 0) return {};
  QImage image(size.width, size.height + kChartTitleBarHeight, QImage::Format_RGB32);
  if (image.isNull()) return image;
  image.fill(ToQColor(palette.BackgroundColor()));
  QPainter painter(&image);
  // The shift applies to the chart only; restoring it puts the title bar back at row 0.
  painter.save();
  painter.translate(0, kChartTitleBarHeight);
  paint(painter);
  painter.restore();
  ChartDrawing bar;
  // Painted after the chart, so it covers anything the chart painted above its own origin.
  DrawChartTitleBar(bar, ChartRect{0, 0, size.width, kChartTitleBarHeight}, title, palette);
  PaintChartDrawing(painter, bar);
  return image;
}

bool SaveChartBitmap(const QImage& image, const std::string& path) {
  if (image.isNull()) return false;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  const auto width = static_cast<uint32_t>(rgb.width());
  const auto height = static_cast<uint32_t>(rgb.height());
  std::vector<uint8_t> pixels;
  pixels.reserve(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < rgb.height(); ++y) {
    const uchar* line = rgb.constScanLine(y);
    // Image lines are padded to a multiple of 4 bytes, so only the pixels are copied: 15 of the 16
    // bytes for a width of 5.
    pixels.insert(pixels.end(), line, line + static_cast<size_t>(width) * 3);
  }
  const std::vector<uint8_t> file = proto::encode_bitmap24(width, height, pixels);
  // An empty result from the encoder counts as failure, and no file is written.
  return !file.empty() && write_file_atomic(path, file);
}

}  // namespace vr::console
