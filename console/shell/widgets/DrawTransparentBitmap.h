// Drawing a bitmap with one colour left out (transparent), as the toolbar's logo
// and other bitmaps of the console are drawn. The bitmap itself is not changed.
#pragma once

#include <QColor>
#include <QPixmap>

class QPainter;

namespace vr::console {

// A bitmap with the colour that is drawn transparent in it.
struct TransparentBitmap {
  QRgb transparent = 0;
  QPixmap bitmap;
};

// The bitmap with every pixel of `transparent` made fully transparent.
[[nodiscard]] QPixmap MaskedBitmap(const QPixmap& bitmap, QRgb transparent);
void DrawTransparentBitmap(QPainter& painter, const QPixmap& bitmap, int x, int y, QRgb transparent);
void DrawTransparentBitmap(QPainter& painter, const TransparentBitmap& bitmap, int x, int y);

}  // namespace vr::console
