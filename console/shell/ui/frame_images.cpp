/*
 * Paints the console's pictures with QPainter at run time. A toolbar index becomes a shape in
 * ShapeOf, DrawImage picks the strip's two colours, and DrawShape paints the shape with them; the
 * section and window icons skip the index and hand DrawShape a shape and colours directly. Shapes
 * are laid out on one 20 x 18 grid, so the 32 x 32 icons scale the painter and not the
 * coordinates. Nothing is cached: a call draws anew, and QPixmap needs the GUI application object
 * to exist first.
 */
#include "console/shell/ui/frame_images.h"

#include <QPainter>
#include <QPainterPath>

namespace vr::console {

namespace {

// What an image shows.
enum class Shape {
  // DrawShape switches over these without a default, so a new entry draws nothing until it gets a
  // case there.
  kPlug, kUnplug, kInfo, kBlank, kMonitor, kGroup, kShield, kTemplate, kGears, kClock,
  kBell, kEnvelope, kReport, kLog, kRefresh, kAdd, kDelete, kCheck, kUncheck, kMove,
  kProperties, kStop, kStopAll, kRun, kRename, kRead, kUnread, kFolder
};

// Several indexes may share a picture: 15, 20, 25 and 29 all give the plus sign. An index not
// listed, such as 19 or 44, falls to the folder, and so would one out of range, which ToolbarImage
// turns away beforehand.
Shape ShapeOf(int index) {
  switch (index) {
    case 0: return Shape::kPlug;
    case 1: return Shape::kUnplug;
    case 2: return Shape::kInfo;
    case 3: return Shape::kMonitor;
    case 4: return Shape::kGroup;
    case 45: return Shape::kShield;
    case 5: return Shape::kTemplate;
    case 6: return Shape::kGears;
    case 7: return Shape::kClock;
    case 8: return Shape::kBell;
    case 9: return Shape::kEnvelope;
    case 10: return Shape::kReport;
    case 11: return Shape::kLog;
    case 14: return Shape::kRefresh;
    case 15: case 20: case 25: case 29: return Shape::kAdd;
    case 16: case 21: case 26: case 31: case 37: case 39: return Shape::kDelete;
    case 17: return Shape::kCheck;
    case 18: return Shape::kUncheck;
    case 23: return Shape::kMove;
    case 22: case 33: return Shape::kProperties;
    case 35: return Shape::kStop;
    case 36: return Shape::kStopAll;
    case 30: return Shape::kRun;
    case 32: return Shape::kRename;
    case 40: return Shape::kRead;
    case 41: return Shape::kUnread;
    // DrawShape paints nothing for these, so the image stays transparent but keeps its place in
    // the strip.
    case 12: case 13: return Shape::kBlank;
    default: return Shape::kFolder;
  }
}

// `grey`: the disabled strip, where the coloured marks (refresh, add, delete,
// stop, run, the unread dot) take the ink's grey like the rest, so a disabled
// button never looks like an enabled one.
void DrawShape(QPainter& p, Shape shape, const QColor& ink, const QColor& fill, bool grey = false) {
  // For marks with a colour of their own. Whatever uses `ink` or `fill` needs no such step, as
  // DrawImage has already made both grey for the disabled strip.
  const auto accent = [&](const QColor& c) { return grey ? ink : c; };
  p.setRenderHint(QPainter::Antialiasing, true);
  // The starting pen and brush: a case that sets neither gets an ink outline and the fill colour.
  // A case that changes them leaves them changed, since the painter's state is not saved here.
  QPen pen(ink, 1.2);
  p.setPen(pen);
  p.setBrush(fill);
  switch (shape) {
    case Shape::kPlug:
      p.drawRect(QRectF(3, 6, 7, 6));
      p.drawLine(QPointF(10, 7.5), QPointF(15, 7.5));
      p.drawLine(QPointF(10, 10.5), QPointF(15, 10.5));
      p.drawLine(QPointF(1, 9), QPointF(3, 9));
      break;
    case Shape::kUnplug:
      p.drawRect(QRectF(2, 6, 6, 6));
      p.drawRect(QRectF(12, 6, 6, 6));
      p.setPen(QPen(accent(QColor(200, 0, 0)), 1.5));
      p.drawLine(QPointF(9, 4), QPointF(11, 14));
      break;
    case Shape::kInfo:
      p.drawEllipse(QRectF(3, 2, 14, 14));
      p.setPen(QPen(Qt::white, 2));
      p.drawLine(QPointF(10, 8), QPointF(10, 13));
      p.drawPoint(QPointF(10, 5.5));
      break;
    case Shape::kBlank: break;
    case Shape::kMonitor:
      p.drawRect(QRectF(3, 3, 14, 9));
      p.drawLine(QPointF(10, 12), QPointF(10, 15));
      p.drawLine(QPointF(6, 15), QPointF(14, 15));
      break;
    case Shape::kGroup:
      p.drawRect(QRectF(1.5, 3, 9, 6));
      p.drawRect(QRectF(9.5, 9, 9, 6));
      break;
    case Shape::kShield: {
      QPainterPath path;
      path.moveTo(10, 2);
      path.lineTo(17, 5);
      path.quadTo(16, 13, 10, 16);
      path.quadTo(4, 13, 3, 5);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case Shape::kTemplate:
    case Shape::kReport:
    case Shape::kLog:
      p.drawRect(QRectF(4, 2, 12, 14));
      // Lines at y = 5, 8 and 11; the next step, 14, is past the limit.
      for (int y = 5; y <= 13; y += 3) p.drawLine(QPointF(6, y), QPointF(14, y));
      if (shape == Shape::kReport) {
        // The solid block is all that tells a report from the other two, which come out alike.
        p.setBrush(ink);
        p.drawRect(QRectF(11, 10, 3, 4));
      }
      break;
    case Shape::kGears:
      p.drawEllipse(QRectF(3, 3, 9, 9));
      p.drawEllipse(QRectF(10, 9, 7, 7));
      break;
    case Shape::kClock:
      p.drawEllipse(QRectF(3, 2, 14, 14));
      // Both hands start at the centre of the disc, (3 + 7, 2 + 7) = (10, 9).
      p.drawLine(QPointF(10, 9), QPointF(10, 4.5));
      p.drawLine(QPointF(10, 9), QPointF(13.5, 9));
      break;
    case Shape::kBell: {
      QPainterPath path;
      path.moveTo(4, 13);
      path.quadTo(6, 11, 6, 7);
      path.quadTo(10, 1, 14, 7);
      path.quadTo(14, 11, 16, 13);
      path.closeSubpath();
      p.drawPath(path);
      p.drawEllipse(QRectF(8.5, 13, 3, 3));
      break;
    }
    case Shape::kEnvelope:
      p.drawRect(QRectF(2, 4, 16, 10));
      p.drawLine(QPointF(2, 4), QPointF(10, 10));
      p.drawLine(QPointF(18, 4), QPointF(10, 10));
      break;
    case Shape::kRefresh:
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(accent(QColor(0, 128, 0)), 2));
      // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock: the
      // arc starts at 30 degrees and sweeps 280, which leaves a gap of 80 on the right. The
      // arrowhead below sits at the 30 degree end.
      p.drawArc(QRectF(4, 3, 12, 12), 30 * 16, 280 * 16);
      p.setBrush(accent(QColor(0, 128, 0)));
      p.drawPolygon(QPolygonF({QPointF(13, 2), QPointF(17, 6), QPointF(12, 7)}));
      break;
    case Shape::kAdd:
      p.setPen(QPen(accent(QColor(0, 128, 0)), 3));
      p.drawLine(QPointF(10, 3), QPointF(10, 15));
      p.drawLine(QPointF(4, 9), QPointF(16, 9));
      break;
    case Shape::kDelete:
      p.setPen(QPen(accent(QColor(200, 0, 0)), 3));
      p.drawLine(QPointF(4, 3), QPointF(16, 15));
      p.drawLine(QPointF(16, 3), QPointF(4, 15));
      break;
    case Shape::kCheck:
    case Shape::kUncheck:
      // The box is white in all strips; the tick is drawn in ink and so turns grey with the
      // disabled strip.
      p.setBrush(Qt::white);
      p.drawRect(QRectF(3, 3, 12, 12));
      if (shape == Shape::kCheck) {
        p.setPen(QPen(ink, 2));
        p.drawPolyline(QPolygonF({QPointF(5, 9), QPointF(8, 12), QPointF(13, 5)}));
      }
      break;
    case Shape::kMove:
      p.drawLine(QPointF(3, 9), QPointF(16, 9));
      p.drawPolygon(QPolygonF({QPointF(12, 5), QPointF(17, 9), QPointF(12, 13)}));
      break;
    case Shape::kProperties:
      p.drawRect(QRectF(3, 2, 14, 14));
      p.drawLine(QPointF(6, 6), QPointF(14, 6));
      p.drawLine(QPointF(6, 10), QPointF(11, 10));
      break;
    case Shape::kStop:
    case Shape::kStopAll:
      p.setBrush(accent(QColor(200, 0, 0)));
      p.drawRect(QRectF(5, 4, 10, 10));
      // The smaller square comes second, so it lies over the upper left corner of the large one.
      if (shape == Shape::kStopAll) p.drawRect(QRectF(2, 1, 6, 6));
      break;
    case Shape::kRun:
      p.setBrush(accent(QColor(0, 128, 0)));
      p.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(15, 9), QPointF(6, 15)}));
      break;
    case Shape::kRename:
      p.drawRect(QRectF(2, 6, 16, 7));
      p.drawLine(QPointF(12, 4), QPointF(12, 15));
      break;
    case Shape::kRead:
    case Shape::kUnread:
      p.drawRect(QRectF(2, 4, 16, 10));
      p.drawLine(QPointF(2, 4), QPointF(10, 10));
      p.drawLine(QPointF(18, 4), QPointF(10, 10));
      if (shape == Shape::kUnread) {
        p.setBrush(accent(QColor(255, 200, 0)));
        // Drawn last, so that the dot covers the envelope's corner.
        p.drawEllipse(QRectF(12, 1, 6, 6));
      }
      break;
    case Shape::kFolder:
      p.drawRect(QRectF(2, 5, 16, 10));
      p.drawRect(QRectF(2, 3, 6, 2));
      break;
  }
}

QPixmap DrawImage(int index, FrameImages::Strip strip) {
  QPixmap image(FrameImages::kWidth, FrameImages::kHeight);
  // A new pixmap's pixels are undefined until filled; without this, the parts a shape leaves free
  // could show garbage.
  image.fill(Qt::transparent);
  QPainter p(&image);
  QColor ink(40, 60, 130), fill(170, 190, 235);
  if (strip == FrameImages::Strip::kDisabled) {
    ink = QColor(128, 128, 128);
    fill = QColor(212, 212, 212);
  } else if (strip == FrameImages::Strip::kHot) {
    ink = QColor(20, 40, 170);
    fill = QColor(140, 190, 255);
  }
  DrawShape(p, ShapeOf(index), ink, fill, strip == FrameImages::Strip::kDisabled);
  return image;
}

}  // namespace

QPixmap FrameImages::ToolbarImage(Strip strip, int index) {
  // Needed because ShapeOf would answer a bad index with a folder.
  if (index < 0 || index >= kCount) return {};
  return DrawImage(index, strip);
}

QPixmap FrameImages::ToolbarStrip(Strip strip) {
  // 46 images of 20 pixels make a strip 920 wide; image 45 starts at x = 900.
  QPixmap all(kWidth * kCount, kHeight);
  all.fill(Qt::transparent);
  QPainter p(&all);
  for (int i = 0; i < kCount; ++i) p.drawPixmap(i * kWidth, 0, DrawImage(i, strip));
  return all;
}

// Qt picks the Active pixmap for a button under the mouse, hence the hot strip there. For an index
// out of range the three pixmaps are null, addPixmap ignores them, and the icon stays null.
QIcon FrameImages::ToolbarIcon(int index) {
  QIcon icon;
  icon.addPixmap(ToolbarImage(Strip::kNormal, index), QIcon::Normal);
  icon.addPixmap(ToolbarImage(Strip::kDisabled, index), QIcon::Disabled);
  icon.addPixmap(ToolbarImage(Strip::kHot, index), QIcon::Active);
  return icon;
}

QIcon FrameImages::SectionIcon(int section) {
  static const Shape kShapes[] = {Shape::kMonitor, Shape::kTemplate, Shape::kBell, Shape::kReport};
  // The bound follows the four entries of kShapes; a fifth needs both changed.
  if (section < 0 || section > 3) return {};
  QPixmap image(32, 32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  // Stretches the grid to the square: 1.6 times across and about 1.78 times down, so shapes come
  // out slightly taller than in the toolbar.
  p.scale(32.0 / kWidth, 32.0 / kHeight);
  DrawShape(p, kShapes[section], QColor(255, 255, 255), QColor(120, 150, 230));
  return QIcon(image);
}

// Makes a tile that repeats without a seam: dots sit at 1 and 5, and the next tile's first is at 8
// + 1 = 9, so the spacing stays 4. Lighter and darker dots alternate like a chessboard.
QPixmap FrameImages::BarPattern() {
  QPixmap tile(8, 8);
  tile.fill(QColor(66, 84, 156));
  QPainter p(&tile);
  p.setPen(QColor(74, 93, 168));
  p.drawPoint(1, 1);
  p.drawPoint(5, 5);
  p.setPen(QColor(60, 77, 146));
  p.drawPoint(5, 1);
  p.drawPoint(1, 5);
  return tile;
}

QPixmap FrameImages::BarCorner() {
  QPixmap corner(48, 48);
  corner.fill(Qt::transparent);
  QPainter p(&corner);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  // An alpha of 110 out of 255 lets the bar's background show through the shield.
  p.setBrush(QColor(129, 147, 219, 110));
  QPainterPath shield;
  shield.moveTo(24, 6);
  shield.lineTo(40, 12);
  shield.quadTo(38, 32, 24, 42);
  shield.quadTo(10, 32, 8, 12);
  shield.closeSubpath();
  p.drawPath(shield);
  return corner;
}

QIcon FrameImages::WindowIcon() {
  QPixmap image(32, 32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.scale(32.0 / kWidth, 32.0 / kHeight);
  // The toolbar's shield shape in stronger colours; `grey` keeps its default, false.
  DrawShape(p, Shape::kShield, QColor(30, 50, 130), QColor(90, 130, 220));
  return QIcon(image);
}

}  // namespace vr::console
