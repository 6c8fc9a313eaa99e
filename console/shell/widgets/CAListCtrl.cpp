/*
 * Sets up a flat, table-like tree and draws a hint text over it while it has no top-level items.
 */
#include "console/shell/widgets/CAListCtrl.h"

#include <QPainter>

namespace vr::console {

CAListCtrl::CAListCtrl(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
}

void CAListCtrl::SetEmptyText(const QString& text) {
  m_emptyText = text;
  viewport()->update();
}

// The base paints first, so the text lands on top of the empty list's background.
void CAListCtrl::paintEvent(QPaintEvent* event) {
  QTreeWidget::paintEvent(event);
  if (topLevelItemCount() > 0 || m_emptyText.isEmpty()) return;
  // The rows area of a scroll widget is its viewport, so the painter must open there and not on
  // the widget itself.
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  painter.drawText(viewport()->rect().adjusted(4, 8, -4, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   m_emptyText);
}

}  // namespace vr::console
