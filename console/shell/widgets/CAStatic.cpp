/*
 * Draws a bold label and a normal-weight value on one line and computes the size they need. A
 * change of either text goes through Redraw(), which renews both the layout's size and the
 * picture.
 */
#include "console/shell/widgets/CAStatic.h"

#include <algorithm>

#include <QPainter>

namespace vr::console {

CAStatic::CAStatic(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

QFont CAStatic::BoldFont() const {
  QFont bold = font();
  bold.setBold(true);
  return bold;
}

void CAStatic::Redraw() {
  // The size hint depends on the texts, so the layout has to ask for it again.
  updateGeometry();
  // The background is translucent, so what lies under the control is the parent's to paint.
  if (parentWidget())
    parentWidget()->update(geometry());
  else
    update();
}

void CAStatic::SetLabel(const QString& text) {
  m_label = text;
  Redraw();
}

void CAStatic::SetValue(const QString& text) {
  m_value = text;
  Redraw();
}

QSize CAStatic::GetTextExtent() const {
  const QFontMetrics bold(BoldFont());
  const QFontMetrics normal(font());
  // With a label 50 wide and a value 30 wide this gives 50 + 4 + 30 + 4 = 88, and sizeHint() adds
  // 4 for the left margin, making 92.
  const int width = bold.horizontalAdvance(m_label) + 4 + normal.horizontalAdvance(m_value) + 4;
  return QSize(width, std::max(bold.height(), normal.height()));
}

QSize CAStatic::sizeHint() const { return GetTextExtent() + QSize(4, 0); }

void CAStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Qt::black);
  QRect area = rect().adjusted(4, 0, 0, 0);
  painter.setFont(BoldFont());
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_label);
  if (m_value.isEmpty()) return;
  // The value starts where the bold label ends, so the label must be measured in the bold font: a
  // 50 wide label puts it at 4 + 50 = 54.
  area.setLeft(area.left() + QFontMetrics(BoldFont()).horizontalAdvance(m_label));
  painter.setFont(font());
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_value);
}

}  // namespace vr::console
