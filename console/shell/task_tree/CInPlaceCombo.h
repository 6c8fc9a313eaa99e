// The settings tree's in-place drop-down list: the entries of a combo item's
// List, the first entry that begins with the item's value selected (see
// FindComboEntry). Its keys and focus follow the edit box's rules; what it
// stores is the selected entry (nothing when none is selected).
#pragma once

#include <string>
#include <vector>

#include <QComboBox>

#include "console/shell/task_tree/in_place_editor_driver.h"

class QTreeWidgetItem;

namespace vr::console {

class CInPlaceCombo : public QComboBox {
  Q_OBJECT

 public:
  CInPlaceCombo(QWidget* parent, QTreeWidgetItem* item, const std::vector<std::string>& entries,
                const std::string& value);
  QTreeWidgetItem* Item() const { return m_item; }

 signals:
  // Once: the selected entry and whether it is to be stored.
  void Finished(QTreeWidgetItem* item, const QString& text, bool commit);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QTreeWidgetItem* m_item;
  InPlaceEditorDriver m_driver;
};

}  // namespace vr::console
