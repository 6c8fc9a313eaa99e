// Rows are QTreeWidgetItems of a type of our own that own their TreeListItem
// record and answer the model's questions from it (texts, colour, bold font,
// the column's alignment); sorting compares records in natural order. A
// delegate draws the texts so that they are cut with "..." the console's way,
// and keeps a row's own colour when it is selected without the full-row flag.
#include "console/shell/widgets/CTreeListCtrl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "console/shell/widgets/CTreeListHeader.h"
#include "console/shell/widgets/tree_items.h"

namespace vr::console {

namespace {

// A type number of its own lets row_of recognise these rows before it casts.
constexpr int kRowType = QTreeWidgetItem::UserType + 140;

// The record holds texts, colour and boldness; icon and check state stay in the base class's
// storage. Once DeleteItemData has freed the record, the row answers from that storage alone, and
// its texts are empty there because setData never passes them on.
class RowItem : public QTreeWidgetItem {
 public:
  RowItem() : QTreeWidgetItem(kRowType), record(std::make_unique<TreeListItem>()) {}

  QVariant data(int column, int role) const override {
    if (!record) return QTreeWidgetItem::data(column, role);
    // Null until the row is placed, hence the checks below. The cast requires that these rows are
    // put only into a CTreeListCtrl.
    auto* tree = static_cast<CTreeListCtrl*>(treeWidget());
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        return record->GetCellText(column);
      case Qt::ForegroundRole:
        return tree ? QVariant(QBrush(tree->ResolveColour(record->colour))) : QVariant();
      case Qt::FontRole:
        if (record->bold && tree) {
          QFont f = tree->font();
          f.setBold(true);
          return f;
        }
        // An invalid value leaves the row with the view's own font.
        return {};
      case Qt::TextAlignmentRole:
        return tree ? QVariant(static_cast<int>(tree->ColumnAlignment(column) | Qt::AlignVCenter))
                    : QVariant();
      default:
        return QTreeWidgetItem::data(column, role);
    }
  }

  // Texts go to the record and are dropped when there is none; the other roles take the normal
  // way.
  void setData(int column, int role, const QVariant& value) override {
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
      if (record) {
        record->SetCellText(column, value.toString());
        emitDataChanged();
      }
      return;
    }
    QTreeWidgetItem::setData(column, role, value);
  }

  // Both texts come through data() and so from the records. A row outside a tree compares by
  // column 0.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return TreeListNaturalCompare(text(column), other.text(column)) < 0;
  }

  // Makes the protected emitDataChanged available to the control, which writes to records directly
  // and must then announce the change itself.
  void changed() { emitDataChanged(); }

  // Null after DeleteItemData, so test it before use.
  std::unique_ptr<TreeListItem> record;
};

RowItem* row_of(QTreeWidgetItem* item) {
  return item && item->type() == kRowType ? static_cast<RowItem*>(item) : nullptr;
}

class RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(CTreeListCtrl* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

  // The style draws the row with its text blanked, which leaves background, icon and check box to
  // it; the text follows separately through DrawCellText. The selection flag is taken out of the
  // option when the full-row flag is off, so `selected` has to be read before that.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const bool selected = opt.state & QStyle::State_Selected;
    if (selected && !m_tree->IsFullRow()) opt.state &= ~QStyle::State_Selected;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    painter->save();
    painter->setFont(opt.font);
    const bool highlighted = selected && m_tree->IsFullRow();
    painter->setPen(highlighted ? opt.palette.color(QPalette::HighlightedText)
                                : opt.palette.color(QPalette::Text));
    // The row's own colour gives way only to the highlight's text colour.
    if (!highlighted) {
      const QVariant fg = index.data(Qt::ForegroundRole);
      if (fg.canConvert<QBrush>()) painter->setPen(fg.value<QBrush>().color());
    }
    // DrawCellText takes 4 pixels off the width, so the added 2 make up for the shift of 2. For an
    // area 100 wide starting at 50, the text box starts at 52 and is 102 - 4 = 98 wide, ending
    // where the area ends.
    CTreeListCtrl::DrawCellText(*painter, text, area.adjusted(2, 0, 0, 0), area.width() + 2, opt.displayAlignment);
    painter->restore();
  }

 private:
  CTreeListCtrl* m_tree;
};

}  // namespace

// The header must be installed before the settings and connections that rely on it. Expansion by
// double click is switched off in the view because mouseDoubleClickEvent does it, and the resize
// connection keeps m_totalWidth current while columns are dragged.
CTreeListCtrl::CTreeListCtrl(QWidget* parent) : QTreeWidget(parent), m_header(new CTreeListHeader(this)) {
  setHeader(m_header);
  m_header->setSectionsClickable(true);  // the view resets it: sorting is ours, not the view's
  setItemDelegate(new RowDelegate(this));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setUniformRowHeights(true);
  setExpandsOnDoubleClick(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  connect(m_header, &QHeaderView::sectionClicked, this, &CTreeListCtrl::OnHeaderClicked);
  connect(m_header, &QHeaderView::sectionResized, this, [this] { UpdateColumnsWidth(); });
  connect(this, &QTreeWidget::itemSelectionChanged, this, &CTreeListCtrl::selectionChangedNotice);
}

CTreeListCtrl::~CTreeListCtrl() = default;

// Titles beyond the end of `widths` keep the width they have, and surplus widths are ignored. The
// closing call brings the total up to date even when no setColumnWidth changed a size.
void CTreeListCtrl::SetColumns(const QStringList& titles, const QList<int>& widths) {
  setColumnCount(static_cast<int>(titles.size()));
  setHeaderLabels(titles);
  for (int i = 0; i < titles.size() && i < widths.size(); ++i) setColumnWidth(i, widths[i]);
  UpdateColumnsWidth();
}

// The header item is the one place where the alignment is kept: ColumnAlignment reads it back for
// the cells, so a repaint is enough to move their texts.
void CTreeListCtrl::SetColumnAlignment(int column, Qt::Alignment alignment) {
  headerItem()->setTextAlignment(column, alignment | Qt::AlignVCenter);
  viewport()->update();
}

// Reduces the stored flags to a single horizontal one, right before centre; anything else, or
// nothing stored, counts as left.
Qt::Alignment CTreeListCtrl::ColumnAlignment(int column) const {
  const QVariant v = headerItem()->data(column, Qt::TextAlignmentRole);
  if (!v.isValid()) return Qt::AlignLeft;
  const auto a = Qt::Alignment(v.toInt());
  if (a & Qt::AlignRight) return Qt::AlignRight;
  if (a & Qt::AlignHCenter) return Qt::AlignHCenter;
  return Qt::AlignLeft;
}

void CTreeListCtrl::SetFullRow(bool on) {
  m_fullRow = on;
  viewport()->update();
}

// Measures with the painter's current font, so the caller must set the font first, as the delegate
// does for bold rows.
void CTreeListCtrl::DrawCellText(QPainter& painter, const QString& text, const QRect& area, int width,
                                 Qt::Alignment alignment) {
  const QFontMetrics metrics(painter.font());
  const QString shown = ElideCellText(text, width, [&](const QString& s) { return metrics.horizontalAdvance(s); });
  if (shown.isEmpty()) return;
  const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
  painter.drawText(QRect(area.left(), area.top(), width - 4, area.height()),
                   static_cast<int>(horizontal | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

// The two system colours are compared as whole values before the number is split into bytes. Red
// is the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
QColor CTreeListCtrl::ResolveColour(uint32_t colour) const {
  if (colour == kColourWindowText) return palette().color(QPalette::Text);
  if (colour == kColourGrayText) return palette().color(QPalette::Disabled, QPalette::Text);
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

// The item is filled before it is placed, so it enters the tree complete. An image index outside
// the list leaves the row without an icon, and an unusable `selectedImage` leaves it with the same
// picture in both states.
QTreeWidgetItem* CTreeListCtrl::InsertItem(const QString& text, int image, int selectedImage,
                                           QTreeWidgetItem* parent, QTreeWidgetItem* after) {
  auto* item = new RowItem;
  item->record->SetCellText(0, text);
  if (image >= 0 && image < m_images.size()) {
    // A copy, so that adding the selected pixmaps does not alter the list's icon.
    QIcon icon = m_images[image];
    if (selectedImage >= 0 && selectedImage < m_images.size() && selectedImage != image)
      for (const QSize& size : m_images[selectedImage].availableSizes())
        icon.addPixmap(m_images[selectedImage].pixmap(size), QIcon::Selected);
    item->setIcon(0, icon);
  }
  // The check box is given at insertion only; switching the flag on later does not add one to
  // existing rows.
  if (m_checkBoxes) item->setData(0, Qt::CheckStateRole, Qt::Unchecked);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  PlaceTreeItem(this, item, parent, after);
  RepositionControls();
  return item;
}

TreeListItem* CTreeListCtrl::GetItemRecord(QTreeWidgetItem* item) {
  RowItem* row = row_of(item);
  return row ? row->record.get() : nullptr;
}

bool CTreeListCtrl::SetItemText(QTreeWidgetItem* item, int column, const QString& text) {
  RowItem* row = row_of(item);
  if (!row || !row->record) return false;
  row->record->SetCellText(column, text);
  row->changed();
  return true;
}

QString CTreeListCtrl::GetItemText(QTreeWidgetItem* item, int column) const {
  const TreeListItem* r = GetItemRecord(item);
  return r ? r->GetCellText(column) : QString();
}

void CTreeListCtrl::SetItemData(QTreeWidgetItem* item, uint32_t data) {
  RowItem* row = row_of(item);
  if (!row || !row->record) return;
  row->record->data = data;
  row->changed();
}

// A result of 0 can mean a stored 0 or a row without a record; GetItemRecord tells them apart.
uint32_t CTreeListCtrl::GetItemData(QTreeWidgetItem* item) const {
  const TreeListItem* r = GetItemRecord(item);
  return r ? r->data : 0;
}

void CTreeListCtrl::SetItemBold(QTreeWidgetItem* item, bool bold) {
  RowItem* row = row_of(item);
  if (!row || !row->record) return;
  row->record->bold = bold;
  row->changed();
}

// The change notice already refreshes the row; `redraw` repaints the whole viewport as well.
int CTreeListCtrl::SetItemColor(QTreeWidgetItem* item, uint32_t colour, bool redraw) {
  RowItem* row = row_of(item);
  if (!row || !row->record) return 0;
  row->record->colour = colour;
  row->changed();
  if (redraw) viewport()->update();
  return 1;
}

// Refuses a row whose record DeleteItemData has already freed. After success, pointers to the row
// and its descendants are invalid.
bool CTreeListCtrl::DeleteItem(QTreeWidgetItem* item) {
  if (!GetItemRecord(item)) return false;
  delete item;  // its children and every record go with it
  RepositionControls();
  return true;
}

// Walks from `first` to the end of its level, and the call on child(0) does the same one level
// down, so descendants lose their records before their parent does. Called with B among siblings
// A, B and C, it empties B and C and leaves A alone. An item outside the tree has index -1, and
// the loop does not start.
void CTreeListCtrl::DeleteItemData(QTreeWidgetItem* first) {
  if (!first) return;
  QTreeWidgetItem* parent = first->parent();
  const int start = parent ? parent->indexOfChild(first) : indexOfTopLevelItem(first);
  const int count = parent ? parent->childCount() : topLevelItemCount();
  for (int i = start; i >= 0 && i < count; ++i) {
    QTreeWidgetItem* item = parent ? parent->child(i) : topLevelItem(i);
    if (item->childCount() > 0) DeleteItemData(item->child(0));
    if (RowItem* row = row_of(item)) {
      row->record.reset();
      row->changed();
    }
  }
}

void CTreeListCtrl::DeleteAllItems() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  setUpdatesEnabled(false);
  clear();
  setUpdatesEnabled(true);
  QApplication::restoreOverrideCursor();
  RepositionControls();
}

// With three top-level rows, the second gives 1, while a nested row or null gives 3.
int CTreeListCtrl::GetRootItemIndex(QTreeWidgetItem* item) const {
  if (topLevelItemCount() == 0) return 0;
  const int index = item ? indexOfTopLevelItem(item) : -1;
  return index >= 0 ? index : topLevelItemCount();
}

// mousePressEvent compares clicks with this total, so it must follow changes to the columns.
// Visible columns of 120 and 80 and a hidden one give 200.
void CTreeListCtrl::UpdateColumnsWidth() {
  int total = 0;
  for (int i = 0; i < m_header->count(); ++i)
    if (!m_header->isSectionHidden(i)) total += m_header->sectionSize(i);
  m_totalWidth = total;
}

void CTreeListCtrl::RepositionControls() {
  UpdateColumnsWidth();
  updateGeometries();
  viewport()->update();
}

// Works regardless of the check box setting: it stores a state, and so a check box, even on a row
// that had none.
void CTreeListCtrl::SetCheck(QTreeWidgetItem* item, bool checked) {
  if (!item) return;
  item->setData(0, Qt::CheckStateRole, checked ? Qt::Checked : Qt::Unchecked);
}

// A row without a stored state reads as 0, which is Qt::Unchecked, so it counts as not checked.
bool CTreeListCtrl::GetCheck(QTreeWidgetItem* item) const {
  return item && item->data(0, Qt::CheckStateRole).toInt() == Qt::Checked;
}

void CTreeListCtrl::ToggleCheck(QTreeWidgetItem* item) {
  if (!m_checkBoxes || !item || !item->data(0, Qt::CheckStateRole).isValid()) return;
  SetCheck(item, !GetCheck(item));
}

// Clears the other marks first so that one column at most carries one. The column and direction
// are remembered for OnHeaderClicked to reverse.
void CTreeListCtrl::SortByColumn(int column, bool ascending) {
  for (int i = 0; i < m_header->count(); ++i) m_header->SetSortImage(i, -1);
  m_header->SetSortImage(column, ascending ? CTreeListHeader::kSortAscending
                                           : CTreeListHeader::kSortDescending);
  m_sortColumn = column;
  m_sortAscending = ascending;
  sortItems(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);  // every level
}

// Clicks on columns 2, 2 and 0 sort ascending, descending and ascending again.
void CTreeListCtrl::OnHeaderClicked(int column) {
  SortByColumn(column, column == m_sortColumn ? !m_sortAscending : true);
}

// Takes the button to be the strip one indentation wide just left of the label. With a label
// starting at 60 and an indentation of 20, x from 40 to 59 hits it. The item must not be null.
bool CTreeListCtrl::OnExpandButton(QTreeWidgetItem* item, int x) const {
  if (item->childCount() == 0 && item->childIndicatorPolicy() != QTreeWidgetItem::ShowIndicator)
    return false;
  const QRect label = visualItemRect(item);
  const int left = label.left() - indentation();
  return x >= left && x < label.left() && m_header->logicalIndexAt(x) == 0;
}

// Left and right presses do not reach the base class, so the selection rules for them are the ones
// written here. The test against the last column adds the scroll offset: with columns 400 wide
// scrolled by 50, a click at 360 counts as 410 and is dropped without a signal.
void CTreeListCtrl::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  if (event->button() == Qt::RightButton) {
    if (m_fullRow) {
      if (QTreeWidgetItem* item = itemAt(point)) setCurrentItem(item);
    }
    emit rightButtonPressed(modifiers, point);
    return;
  }
  if (event->button() != Qt::LeftButton) {
    QTreeWidget::mousePressEvent(event);
    return;
  }
  // Right of the last column: the click is ignored altogether.
  if (point.x() + horizontalOffset() > m_totalWidth) return;
  QTreeWidgetItem* item = itemAt(point);
  if (item && OnExpandButton(item, point.x())) {
    // The button expands or collapses the row (on release); nothing else changes.
    setFocus(Qt::MouseFocusReason);
    return;
  }
  if (item) {
    if (modifiers & Qt::ControlModifier) {
      item->setSelected(!item->isSelected());
    } else {
      // Clearing comes first and can send its own selection notice, so a listener may see an empty
      // selection before the new one. Without the full-row flag the selection stays empty.
      clearSelection();
      if (m_fullRow) setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      ToggleCheck(item);
    }
  }
  setFocus(Qt::MouseFocusReason);
  RepositionControls();
  // Sent last, so that slots find selection and check state already updated. A click below the
  // rows sends it too, with the selection unchanged.
  emit leftButtonPressed(modifiers, point);
}

// Only column 0 expands or collapses the row. The signal goes out for any button and also when no
// row was hit.
void CTreeListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (m_fullRow && event->button() == Qt::LeftButton) {
    QTreeWidgetItem* item = itemAt(point);
    if (item && m_header->logicalIndexAt(point.x()) == 0) {
      item->setExpanded(!item->isExpanded());
      RepositionControls();
    }
    setFocus(Qt::MouseFocusReason);
  }
  emit doubleClickedAt(event->modifiers(), point);
}

void CTreeListCtrl::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && m_checkBoxes && currentItem()) {
    ToggleCheck(currentItem());
  } else {
    QTreeWidget::keyPressEvent(event);
  }
  // The key may have expanded or collapsed a row, so the layout is refreshed before the signal
  // tells the owner.
  RepositionControls();
  emit keyPressed(event->key());
}

}  // namespace vr::console
