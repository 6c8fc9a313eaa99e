/*
 * Ties a layout manager to the life of a dialog. A resize lays the controls out again, a change of
 * the lock renews the size limits, and closing or destroying the dialog stores its placement and
 * drops the controls, once. The size grip hides and ignores the mouse while its window is
 * maximised, unless told otherwise.
 */
#include "console/shell/ui/cdxCSizingDialog.h"

#include <QEvent>
#include <QPaintEvent>
#include <QResizeEvent>

namespace vr::console {

cdxCSizingDialog::cdxCSizingDialog(QWidget* parent) : QDialog(parent) {}

cdxCSizingDialog::~cdxCSizingDialog() { DestroyWindow(); }

void cdxCSizingDialog::SetProfileSection(std::string section, ProfileWrite write) {
  m_profileSection = std::move(section);
  m_profileWrite = std::move(write);
}

void cdxCSizingDialog::DestroyWindow() {
  if (m_destroyed) return;
  // Set first, so the destructor's call after done() stores nothing a second time.
  m_destroyed = true;
  if (ManagedWindow() && !m_profileSection.empty()) (void)StoreWindowPosition(m_profileSection, m_profileWrite);
  RemoveAllControls();
}

void cdxCSizingDialog::done(int result) {
  // Comes before QDialog::done, which hides the dialog, so the placement is taken from the window
  // as the user left it.
  DestroyWindow();
  QDialog::done(result);
}

void cdxCSizingDialog::ApplyTrackingLimits() {
  if (!isWindow()) return;
  const auto limits = CurrentTrackingLimits();
  if (!limits) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return;
  }
  // The limits are outer sizes; the widget's are inner ones.
  const QSize frame = frameGeometry().size() - size();
  // With a frame of 16 by 39, an outer minimum of 400 by 300 becomes an inner one of 384 by 261.
  setMinimumSize(limits->minimum - frame);
  // QWIDGETSIZE_MAX means no limit and is passed on whole; less the frame it would become a real
  // limit.
  setMaximumSize(limits->maximum.width() == QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX
                                                             : limits->maximum.width() - frame.width(),
                 limits->maximum.height() == QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX
                                                              : limits->maximum.height() - frame.height());
}

void cdxCSizingDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (ManagedWindow() && !isMinimized() && !IsLocked()) ReorganizeControls(true);
}

cdxCSizeIconCtrl::cdxCSizeIconCtrl(QWidget* parent) : QSizeGrip(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::SizeFDiagCursor);
}

bool cdxCSizeIconCtrl::IsDrawn() const {
  const QWidget* top = window();
  return !(m_hideWhenMaximised && top && top->isMaximized());
}

void cdxCSizeIconCtrl::paintEvent(QPaintEvent* event) {
  if (!IsDrawn()) return;
  QSizeGrip::paintEvent(event);
}

bool cdxCSizeIconCtrl::event(QEvent* event) {
  // A maximised window cannot be resized: neither cursor nor dragging then.
  if (!IsDrawn()) {
    switch (event->type()) {
      case QEvent::Enter:
        unsetCursor();
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
        // Handled here, so QSizeGrip does not see the event and cannot start a drag.
        return true;
      default:
        break;
    }
  } else if (event->type() == QEvent::Enter) {
    setCursor(Qt::SizeFDiagCursor);
  }
  return QSizeGrip::event(event);
}

}  // namespace vr::console
