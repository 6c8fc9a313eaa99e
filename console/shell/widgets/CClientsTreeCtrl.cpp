/*
 * Adds client icons to the selection tree and reports clicks and key presses to the owner.
 * Initialise() must run before clients are inserted, because the icons come from m_images.
 */
#include "console/shell/widgets/CClientsTreeCtrl.h"

#include <QMouseEvent>

#include "console/shell/widgets/widget_images.h"

namespace vr::console {

CClientsTreeCtrl::CClientsTreeCtrl(QWidget* parent) : CSelectionTreeCtrl(parent) {}

void CClientsTreeCtrl::Initialise() {
  m_images = ClientImages();
  setIconSize(QSize(16, 16));
  CSelectionTreeCtrl::Initialise();
}

QTreeWidgetItem* CClientsTreeCtrl::InsertClient(const QString& text, int image, QTreeWidgetItem* parent) {
  QTreeWidgetItem* item = InsertItem(text, parent);
  // An index outside the list, or any index before Initialise(), leaves the item without an icon.
  if (image >= 0 && image < m_images.size()) item->setIcon(0, m_images[image]);
  return item;
}

void CClientsTreeCtrl::mousePressEvent(QMouseEvent* event) {
  // The base handles the press before the signal goes out, so the owner sees the tree after that
  // handling.
  CSelectionTreeCtrl::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) emit clickedOrKeyPressed();
}

void CClientsTreeCtrl::keyPressEvent(QKeyEvent* event) {
  CSelectionTreeCtrl::keyPressEvent(event);
  emit clickedOrKeyPressed();
}

}  // namespace vr::console
