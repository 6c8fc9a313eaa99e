// The settings tree's item images (see task_item_images.h), drawn with QPainter
// on a transparent ground so that they suit light and dark palettes alike.
#include "console/shell/task_tree/task_item_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "console/shell/task_tree/task_item_rules.h"

namespace vr::console {

namespace {

// Paints the item images into transparent pixmaps of 16 by 16, each through a small function that
// sets its own pens and brushes. TaskItemImages goes through the image numbers in order, so a
// pixmap's place in the list is its number, and the tree can index the list directly. Most
// coordinates end in .5, which centres a one-pixel line on a pixel and keeps it sharp under
// antialiasing.
const QColor kInk(60, 60, 60);
const QColor kBox(250, 250, 250);
const QColor kAccent(30, 110, 200);
const QColor kFolder(230, 180, 60);
const QColor kFolderDark(180, 130, 30);

// The tick is drawn over the finished box, so both states share the same outline.
void check_box(QPainter& p, bool on) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(kBox);
  p.drawRect(QRectF(2.5, 2.5, 11, 11));
  if (!on) return;
  p.setPen(QPen(kAccent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
}

void radio(QPainter& p, bool on) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(kBox);
  p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  if (!on) return;
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  // The dot keeps the ring's centre: 5.5 + 5 / 2 and 2.5 + 11 / 2 are both 8.
  p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
}

void folder(QPainter& p, bool open) {
  p.setPen(QPen(kFolderDark, 1));
  p.setBrush(kFolder);
  p.drawRect(QRectF(1.5, 4.5, 13, 9));
  p.drawRect(QRectF(1.5, 3.5, 5, 1));
  if (open) {
    p.setBrush(kFolder.lighter(125));
    // The lighter front covers the body and ends on the same bottom edge, 4.5 + 9 = 13.5.
    p.drawPolygon(QPolygonF({QPointF(3.5, 7.5), QPointF(15.5, 7.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
  }
}

void edit_box(QPainter& p) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(kBox);
  p.drawRect(QRectF(0.5, 4.5, 15, 8));
  p.setPen(QPen(kAccent, 1));
  p.drawLine(QPointF(3.5, 6), QPointF(3.5, 11));
  p.setPen(QPen(kInk, 1));
  p.drawLine(QPointF(5.5, 8.5), QPointF(11.5, 8.5));
}

void combo(QPainter& p) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(kBox);
  p.drawRect(QRectF(0.5, 4.5, 15, 8));
  p.setBrush(kInk);
  p.setPen(Qt::NoPen);
  p.drawPolygon(QPolygonF({QPointF(10, 7), QPointF(14, 7), QPointF(12, 10)}));
  // The arrow is filled without an outline, so the pen has to be set again for the text line.
  p.setPen(QPen(kInk, 1));
  p.drawLine(QPointF(2.5, 8.5), QPointF(7.5, 8.5));
}

void list(QPainter& p) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(kBox);
  p.drawRect(QRectF(1.5, 1.5, 13, 13));
  // Whole rows are listed and 0.5 added at drawing, so the lines lie at 5.5, 8.5 and 11.5.
  for (int y : {5, 8, 11}) {
    p.setPen(QPen(kAccent, 1));
    p.drawLine(QPointF(3.5, y + 0.5), QPointF(4.5, y + 0.5));
    p.setPen(QPen(kInk, 1));
    p.drawLine(QPointF(6.5, y + 0.5), QPointF(12.5, y + 0.5));
  }
}

void add_entry(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 150, 60));
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  // A pen two wide is sharp on whole coordinates: at x = 8 it fills 7 to 9.
  p.setPen(QPen(Qt::white, 2));
  p.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
  p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
}

void custom(QPainter& p) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(kBox);
  p.drawRect(QRectF(0.5, 4.5, 15, 8));
  p.setBrush(kInk);
  p.setPen(Qt::NoPen);
  for (qreal x : {4.0, 8.0, 12.0}) p.drawEllipse(QPointF(x, 8.5), 1.2, 1.2);
}

}  // namespace

QList<QPixmap> TaskItemImages(uint32_t images_id) {
  QList<QPixmap> images;
  // An unknown set gives an empty list, and the tree then shows its items without icons.
  if (images_id != kTaskItemImagesId) return images;
  for (int i = 0; i < kTaskItemImageCount; ++i) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (i) {
      case kImageUnchecked: check_box(p, false); break;
      case kImageChecked: check_box(p, true); break;
      case kImageRadioOff: radio(p, false); break;
      case kImageRadioOn: radio(p, true); break;
      case kImageFolderClosed: folder(p, false); break;
      case kImageFolderOpen: folder(p, true); break;
      case kImageEdit: edit_box(p); break;
      case kImageCombo: combo(p); break;
      case kImageList: list(p); break;
      case kImageAddItem: add_entry(p); break;
      // Catches each number without a case of its own, so the list still gets one pixmap per
      // number.
      default: custom(p); break;
    }
    // Painting must be over before the pixmap is copied into the list.
    p.end();
    images.push_back(pixmap);
  }
  return images;
}

}  // namespace vr::console
