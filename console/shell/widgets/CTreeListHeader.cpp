// Sort marks are painted over the style's own section: 16 pixels left of the
// text area's right end for left and centred columns, at its left end for
// right-aligned ones. The style's own sort indicator stays off.
#include "console/shell/widgets/CTreeListHeader.h"

#include <QPainter>

#include "console/shell/widgets/widget_images.h"

namespace vr::console {

CTreeListHeader::CTreeListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setSortIndicatorShown(false);
  setHighlightSections(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_images = SortMarkImages();
}

void CTreeListHeader::SetSortImage(int column, int image) {
  m_sortImages[column] = image;
  viewport()->update();
}

bool CTreeListHeader::GetSortImage(int column, int* image) const {
  const auto it = m_sortImages.find(column);
  if (it == m_sortImages.end()) return false;
  if (image) *image = it->second;
  return true;
}

void CTreeListHeader::SetSortImageList(QList<QPixmap> images) {
  m_images = std::move(images);
  viewport()->update();
}

void CTreeListHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  painter->save();
  QHeaderView::paintSection(painter, rect, logicalIndex);
  painter->restore();
  int image = -1;
  if (!GetSortImage(logicalIndex, &image) || image < 0 || image >= m_images.size()) return;
  const QPixmap& mark = m_images[image];
  const int margin = 2 * fontMetrics().horizontalAdvance(QLatin1Char(' '));
  const QVariant align = model() ? model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole)
                                 : QVariant();
  const bool right = align.isValid() && (align.toInt() & Qt::AlignRight);
  const int x = right ? rect.left() + margin : rect.right() - margin - 16;
  const int y = rect.top() + (rect.height() - mark.height()) / 2;
  painter->save();
  painter->setClipRect(rect);
  painter->drawPixmap(x, y, mark);
  painter->restore();
}

}  // namespace vr::console
