/*
 * Makes a label act as a link: a left click opens the target, and the handlers here set the hover
 * and visited flags, then call UpdateLook to turn them into a colour.
 */
#include "console/shell/widgets/CWebLink.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

namespace vr::console {

CWebLink::CWebLink(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  SetUnderline(true);
}

void CWebLink::SetUnderline(bool on) {
  QFont f = font();
  f.setUnderline(on);
  setFont(f);
  UpdateLook();
}

// Hover wins over visited, so a visited link still reacts to the pointer.
QColor CWebLink::CurrentColour() const {
  if (m_hover) return QColor::fromRgb(kHover);
  return QColor::fromRgb(m_visited ? kVisited : kNormal);
}

void CWebLink::UpdateLook() {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, CurrentColour());
  setPalette(p);
  adjustSize();
}

void CWebLink::enterEvent(QEnterEvent* event) {
  m_hover = true;
  UpdateLook();
  QLabel::enterEvent(event);
}

void CWebLink::leaveEvent(QEvent* event) {
  m_hover = false;
  UpdateLook();
  QLabel::leaveEvent(event);
}

void CWebLink::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the label cancels the click.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  if (m_target.isEmpty()) {
    emit emptyTargetClicked();
    return;
  }
  // The link counts as visited only when openUrl reports success.
  if (QDesktopServices::openUrl(QUrl::fromUserInput(m_target))) {
    m_visited = true;
    UpdateLook();
  }
}

}  // namespace vr::console
