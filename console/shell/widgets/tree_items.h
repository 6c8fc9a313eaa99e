// Placing a new item in a QTreeWidget the way the console's trees insert: under
// `parent` (null: top level), right after `after` when that is one of its
// siblings, else last.
#pragma once

#include <QTreeWidget>

namespace vr::console {

inline void PlaceTreeItem(QTreeWidget* tree, QTreeWidgetItem* item, QTreeWidgetItem* parent,
                          QTreeWidgetItem* after) {
  if (parent) {
    const int at = after && after->parent() == parent ? parent->indexOfChild(after) + 1 : parent->childCount();
    parent->insertChild(at, item);
  } else {
    const int at = after && !after->parent() ? tree->indexOfTopLevelItem(after) + 1 : tree->topLevelItemCount();
    tree->insertTopLevelItem(at, item);
  }
}

}  // namespace vr::console
