// The settings tree's in-place edit box: plain, digits only (edit-number items)
// or password characters, opened over an item's label with the item's value all
// selected. Enter stores, Escape discards, losing the focus stores (the first
// loss right after opening excepted, see in_place_editor_rules.h). The tree
// stores the text and closes the box when it says Finished.
#pragma once

#include <QLineEdit>

#include "console/shell/task_tree/in_place_editor_driver.h"

class QTreeWidgetItem;

namespace vr::console {

class CInPlaceEdit : public QLineEdit {
  Q_OBJECT

 public:
  enum class Mode { kPlain, kDigits, kPassword };
  static constexpr int kMaxLength = 255;

  CInPlaceEdit(QWidget* parent, QTreeWidgetItem* item, const QString& value, Mode mode);
  QTreeWidgetItem* Item() const { return m_item; }
  Mode EditMode() const { return m_mode; }

 signals:
  // Once: the text and whether it is to be stored.
  void Finished(QTreeWidgetItem* item, const QString& text, bool commit);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QTreeWidgetItem* m_item;
  Mode m_mode;
  InPlaceEditorDriver m_driver;
};

}  // namespace vr::console
