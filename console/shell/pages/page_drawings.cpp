// The drawings of the e-mail page and the network builder (see page_drawings.h).
#include "console/shell/pages/page_drawings.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vr::console {

namespace {

// Paints the pictures in memory, with every shape placed by fixed pixel coordinates. Three of the
// four pictures start from the transparent pixmap made here, while the watermark fills its own
// background instead. Watermark and header share one network drawing that takes a centre and a
// scale, so a change to its proportions shows in both.
QPixmap blank(int w, int h) {
  QPixmap p(w, h);
  p.fill(Qt::transparent);
  return p;
}

// A small network: three computers joined to a hub.
void draw_network(QPainter& g, QPointF hub, double scale) {
  g.setPen(QPen(QColor(0x2B, 0x57, 0x97), 1.5 * scale));
  // Offsets grow with the scale while the hub stays put: at scale 2.4 around (82, 120) the upper
  // machines are centred at y 81.6 and the lower one at y 168.
  const QPointF machines[] = {hub + QPointF(-18, -16) * scale, hub + QPointF(18, -16) * scale,
                              hub + QPointF(0, 20) * scale};
  // The lines go first so that the filled hub and boxes cover their ends.
  for (const QPointF& m : machines) g.drawLine(hub, m);
  g.setBrush(QColor(0xF2, 0xB1, 0x34));
  g.drawEllipse(hub, 4 * scale, 4 * scale);
  g.setBrush(QColor(0xE8, 0xF0, 0xFB));
  for (const QPointF& m : machines) g.drawRoundedRect(QRectF(m - QPointF(8, 6) * scale, QSizeF(16, 12) * scale), 2, 2);
}

}  // namespace

QPixmap MailLevelImage(bool on) {
  QPixmap p = blank(16, 16);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(QColor(0x55, 0x60, 0x70), 1));
  g.setBrush(on ? QColor(0xE4, 0xF4, 0xE4) : QColor(Qt::white));
  // The half-pixel origin lets the one-pixel outline fill whole pixels, from 1 to 2, instead of
  // blurring over two.
  g.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
  if (on) {
    g.setPen(QPen(QColor(0x1E, 0x8A, 0x2E), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(4.2, 8.3);
    tick.lineTo(7, 11.2);
    tick.lineTo(12, 4.8);
    g.drawPath(tick);
  }
  return p;
}

QPixmap NetBuilderWatermark() {
  // No transparent fill is needed here, because the gradient covers the whole pixmap.
  QPixmap p(164, 560);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  QLinearGradient bg(0, 0, 0, 560);
  bg.setColorAt(0, QColor(0x1F, 0x4E, 0x8C));
  bg.setColorAt(1, QColor(0x5E, 0x93, 0xD1));
  g.fillRect(p.rect(), bg);
  draw_network(g, QPointF(82, 120), 2.4);
  return p;
}

QPixmap NetBuilderHeader() {
  QPixmap p = blank(49, 49);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  draw_network(g, QPointF(24, 23), 1.0);
  return p;
}

QPixmap DropMarkerImage(DropMarkerKind kind) {
  QPixmap p = blank(32, 9);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  const QColor colour(0xC0, 0x30, 0x20);
  g.setPen(QPen(colour, 2));
  // The line starts at x 8, where the arrow's tip ends, and y 4.5 is the middle of the 9-pixel
  // height.
  g.drawLine(QPointF(8, 4.5), QPointF(31, 4.5));
  g.setPen(Qt::NoPen);
  g.setBrush(colour);
  QPainterPath arrow;
  arrow.moveTo(0, 0.5);
  arrow.lineTo(8, 4.5);
  arrow.lineTo(0, 8.5);
  arrow.closeSubpath();
  g.drawPath(arrow);
  // A stop bar at the list's end: up at the top, down at the bottom.
  g.setPen(QPen(colour, 2));
  // A marker between two rows matches neither test and gets no bar.
  if (kind == DropMarkerKind::kAboveFirst) g.drawLine(QPointF(31, 0), QPointF(31, 5));
  if (kind == DropMarkerKind::kBelowLast) g.drawLine(QPointF(31, 4), QPointF(31, 9));
  return p;
}

}  // namespace vr::console
