/*
 * Draws the logo over the toolbar's own painting, placed from the right edge so that it follows
 * the width.
 */
#include "console/shell/widgets/CMyToolbar.h"

#include <QPainter>

#include "console/shell/widgets/widget_images.h"

namespace vr::console {

CMyToolbar::CMyToolbar(QWidget* parent) : QToolBar(parent) {
  m_logo = TransparentBitmap{kToolbarLogoTransparent, ToolbarLogo()};
  setMovable(false);
}

void CMyToolbar::paintEvent(QPaintEvent* event) {
  // The base class paints first, or it would cover the logo.
  QToolBar::paintEvent(event);
  QPainter painter(this);
  DrawTransparentBitmap(painter, m_logo, width() - kLogoOffset, 2);
}

}  // namespace vr::console
