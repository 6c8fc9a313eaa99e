/*
 * Draws a label's text with a font and colour of its own; the setters store a value and schedule a
 * repaint, and painting settles a face still unset.
 */
#include "console/shell/ui/CTitleStatic.h"

#include <QPainter>

namespace vr::console {

CTitleStatic::CTitleStatic(QWidget* parent) : QLabel(parent) { setAttribute(Qt::WA_TranslucentBackground); }

QFont CTitleStatic::DrawFont() const {
  QFont f(m_face.isEmpty() ? font().family() : m_face);
  const int height = m_height > 0 ? m_height : font().pixelSize() > 0 ? font().pixelSize() : 12;
  f.setPixelSize(height);
  f.setWeight(m_bold ? QFont::Bold : QFont::Normal);
  f.setItalic(m_italic);
  return f;
}

void CTitleStatic::paintEvent(QPaintEvent*) {
  if (m_face.isEmpty()) {
    // Kept from now on, so a later change of the label's font no longer alters the face.
    m_face = font().family();
    if (m_height <= 0) m_height = QFontMetrics(font()).height();
  }
  QPainter p(this);
  p.setFont(DrawFont());
  p.setPen(m_colour);
  p.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap, text());
}

}  // namespace vr::console
