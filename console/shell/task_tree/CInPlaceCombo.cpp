// The in-place drop-down list (see CInPlaceCombo.h).
#include "console/shell/task_tree/CInPlaceCombo.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include "console/shell/task_tree/task_item_rules.h"

namespace vr::console {

// Wraps a fixed drop-down list whose key presses and focus losses go to the shared driver; its
// callback emits Finished with the entry selected at that moment, and drops the commit flag when
// the index is -1.
CInPlaceCombo::CInPlaceCombo(QWidget* parent, QTreeWidgetItem* item, const std::vector<std::string>& entries,
                             const std::string& value)
    : QComboBox(parent),
      m_item(item),
      m_driver(this, [this](bool commit) { emit Finished(m_item, currentText(), commit && currentIndex() >= 0); }) {
  setEditable(false);
  for (const std::string& entry : entries) addItem(QString::fromStdString(entry));
  setCurrentIndex(FindComboEntry(entries, value));
}

void CInPlaceCombo::keyPressEvent(QKeyEvent* event) {
  if (!m_driver.OnKey(event)) QComboBox::keyPressEvent(event);
}

// The base class finishes its own handling first, because the driver may emit Finished here.
void CInPlaceCombo::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  m_driver.OnFocusOut(event);
}

}  // namespace vr::console
