/*
 * Keeps a tree's check boxes by hand instead of leaving them to the view. SetCheckState stores the
 * tree's own state under a private role and its Qt form for the style to draw, so both are written
 * together. Clicks and the space key lead to ToggleItem, which lets ToggleCheck reach the items
 * through TreeAdapter. A row placed under a parent passes through OnRowsInserted, which derives
 * its state from the parent's; InsertItem must therefore give the item a check box before placing
 * it.
 */
#include "console/shell/widgets/CSelectionTreeCtrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionViewItem>

#include "console/shell/widgets/check_toggle.h"
#include "console/shell/widgets/tree_items.h"

namespace vr::console {

namespace {

// Our own state (0-3) lives beside the indicator's Qt::CheckState.
constexpr int kCheckRole = Qt::UserRole + 0x142;

Qt::CheckState indicator(int state) {
  switch (state) {
    case kChecked:
      return Qt::Checked;
    case kPartlyChecked:
      return Qt::PartiallyChecked;
    default:
      return Qt::Unchecked;
  }
}

// The rules' view of a QTreeWidget.
struct TreeAdapter {
  using Item = QTreeWidgetItem*;
  int state(Item i) const { return CSelectionTreeCtrl::GetCheckState(i); }
  void set_state(Item i, int s) const { CSelectionTreeCtrl::SetCheckState(i, s); }
  Item parent(Item i) const { return i->parent(); }
  std::vector<Item> children(Item i) const {
    std::vector<Item> out;
    for (int k = 0; k < i->childCount(); ++k) out.push_back(i->child(k));
    return out;
  }
  void expand(Item i) const { i->setExpanded(true); }
};

}  // namespace

CSelectionTreeCtrl::CSelectionTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setExpandsOnDoubleClick(true);
  connect(model(), &QAbstractItemModel::rowsInserted, this, &CSelectionTreeCtrl::OnRowsInserted);
}

void CSelectionTreeCtrl::Initialise() { setRootIsDecorated(true); }

int CSelectionTreeCtrl::GetCheckState(const QTreeWidgetItem* item) {
  if (!item) return kNoCheckBox;
  const QVariant v = item->data(0, kCheckRole);
  return v.isValid() ? v.toInt() : kNoCheckBox;
}

void CSelectionTreeCtrl::SetCheckState(QTreeWidgetItem* item, int state) {
  if (!item) return;
  // Invalid variants clear both roles. Writing 0 like the other states would leave an unchecked
  // box on the row, because indicator() maps it to Qt::Unchecked.
  if (state == kNoCheckBox) {
    item->setData(0, kCheckRole, QVariant());
    item->setData(0, Qt::CheckStateRole, QVariant());
    return;
  }
  item->setData(0, kCheckRole, state);
  item->setData(0, Qt::CheckStateRole, indicator(state));
}

QTreeWidgetItem* CSelectionTreeCtrl::InsertItem(const QString& text, QTreeWidgetItem* parent,
                                                QTreeWidgetItem* after) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);  // we toggle, not the view
  SetCheckState(item, kUnchecked);
  PlaceTreeItem(this, item, parent, after);
  return item;
}

// Top-level rows have no parent item and keep the state they came with. Children without a check
// box are left without one.
void CSelectionTreeCtrl::OnRowsInserted(const QModelIndex& parent, int first, int last) {
  QTreeWidgetItem* parentItem = itemFromIndex(parent);
  if (!parentItem) return;
  const int parentState = GetCheckState(parentItem);
  for (int row = first; row <= last; ++row) {
    QTreeWidgetItem* child = parentItem->child(row);
    if (child && GetCheckState(child) != kNoCheckBox) SetCheckState(child, InsertedCheckState(parentState));
  }
}

void CSelectionTreeCtrl::ToggleItem(QTreeWidgetItem* item) {
  if (!item) return;
  TreeAdapter tree;
  ToggleCheck(tree, item);
}

// Rebuilds a style option for the row, since the style places the indicator by the features, icon
// and text it finds there. A row without a check box gives an empty rectangle, which contains no
// point, so OnCheckBox fails for it.
QRect CSelectionTreeCtrl::CheckBoxRect(QTreeWidgetItem* item) const {
  if (!item || GetCheckState(item) == kNoCheckBox) return {};
  const QModelIndex index = indexFromItem(item, 0);
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  opt.rect = visualRect(index);
  opt.features |= QStyleOptionViewItem::HasCheckIndicator;
  opt.checkState = indicator(GetCheckState(item));
  opt.text = item->text(0);
  opt.icon = item->icon(0);
  if (!opt.icon.isNull()) opt.features |= QStyleOptionViewItem::HasDecoration;
  opt.features |= QStyleOptionViewItem::HasDisplay;
  return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, this);
}

bool CSelectionTreeCtrl::OnCheckBox(const QPoint& point, QTreeWidgetItem** item) const {
  QTreeWidgetItem* hit = itemAt(point);
  if (!hit || !CheckBoxRect(hit).contains(point)) return false;
  *item = hit;
  return true;
}

// The base class still gets the press after the toggle, so selection and current item follow the
// click. Qt delivers the second press of a double click to mouseDoubleClickEvent, so a double
// click toggles once.
void CSelectionTreeCtrl::mousePressEvent(QMouseEvent* event) {
  QTreeWidgetItem* item = nullptr;
  if (event->button() == Qt::LeftButton && OnCheckBox(event->position().toPoint(), &item))
    ToggleItem(item);
  QTreeWidget::mousePressEvent(event);
}

void CSelectionTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeWidgetItem* item = nullptr;
  if (OnCheckBox(event->position().toPoint(), &item)) {
    event->accept();  // no expansion from a double click on a check box
    return;
  }
  QTreeWidget::mouseDoubleClickEvent(event);
}

// Space stops here, so the base class does not act on it too. ToggleItem copes with there being no
// current item.
void CSelectionTreeCtrl::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    ToggleItem(currentItem());
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

}  // namespace vr::console
