// A tree with three-state check boxes by which the administrator picks clients:
// checking a group checks its members, and a group shows whether all, some or
// none of its members are checked (the rules are in check_toggle.h).
//
// The check state of an item is 0 (no check box), 1 not checked, 2 checked or
// 3 partly checked; the style's own check indicator shows it. A click on the
// check box or space on the current item toggles it; a double click on a check
// box does nothing else (no expansion). An item inserted under a checked or
// partly checked item arrives checked. Qt's automatic tristate is not used: it
// would turn a partly checked parent checked.
#pragma once

#include <QRect>
#include <QTreeWidget>

namespace vr::console {

class CSelectionTreeCtrl : public QTreeWidget {
  Q_OBJECT

 public:
  explicit CSelectionTreeCtrl(QWidget* parent = nullptr);

  // Lines between items; the rest of the set-up belongs to the owner.
  virtual void Initialise();

  // A new item with a check box (not checked, or checked under a marked parent).
  QTreeWidgetItem* InsertItem(const QString& text, QTreeWidgetItem* parent = nullptr,
                              QTreeWidgetItem* after = nullptr);
  [[nodiscard]] static int GetCheckState(const QTreeWidgetItem* item);
  // Sets the state as it is, without the rules (0 removes the check box).
  static void SetCheckState(QTreeWidgetItem* item, int state);
  // Toggles the item by the rules.
  void ToggleItem(QTreeWidgetItem* item);
  // Where the item's check box is drawn (viewport coordinates).
  [[nodiscard]] QRect CheckBoxRect(QTreeWidgetItem* item) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnRowsInserted(const QModelIndex& parent, int first, int last);
  bool OnCheckBox(const QPoint& point, QTreeWidgetItem** item) const;
};

}  // namespace vr::console
