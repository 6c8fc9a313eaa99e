/*
 * Draws a pixmap with one colour masked out: the drawing overloads lead down to MaskedBitmap,
 * which builds a masked copy on each call.
 */
#include "console/shell/widgets/DrawTransparentBitmap.h"

#include <QBitmap>
#include <QPainter>

namespace vr::console {

QPixmap MaskedBitmap(const QPixmap& bitmap, QRgb transparent) {
  QPixmap out = bitmap;  // implicit sharing: the caller's bitmap is left as it is
  // Alpha is forced to opaque, so 0x00FF00FF is looked up as 0xFFFF00FF and equals opaque pixels.
  out.setMask(QBitmap::fromImage(bitmap.toImage().createMaskFromColor(transparent | 0xFF000000u, Qt::MaskInColor)));
  return out;
}

void DrawTransparentBitmap(QPainter& painter, const QPixmap& bitmap, int x, int y, QRgb transparent) {
  if (bitmap.isNull()) return;
  painter.drawPixmap(x, y, MaskedBitmap(bitmap, transparent));
}

void DrawTransparentBitmap(QPainter& painter, const TransparentBitmap& bitmap, int x, int y) {
  DrawTransparentBitmap(painter, bitmap.bitmap, x, y, bitmap.transparent);
}

}  // namespace vr::console
