// The styled list pane and its delegate (see CListPane.h).
#include "console/shell/widgets/CListPane.h"

#include <QHeaderView>
#include <QPainter>

namespace vr::console {

namespace {

constexpr int kTextMargin = 4;

}  // namespace

// The system colour words are matched before the word is split into bytes, and they follow the
// palette. In other words red is the lowest byte: 0x00336699 gives red 0x99, green 0x66 and blue
// 0x33. The top byte is ignored.
QColor ResolveListColour(uint32_t colour, const QPalette& palette) {
  if (colour == kColourWindowText) return palette.color(QPalette::Text);
  if (colour == kColourWindow) return palette.color(QPalette::Base);
  if (colour == kColourGrayText) return palette.color(QPalette::Disabled, QPalette::Text);
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

void ListPaneDrawCell(QPainter* painter, const ListPaneCell& cell, const QPalette& palette, const QFont& font) {
  QColor text = cell.text_colour;
  QColor back = cell.background;
  // Selection replaces both of the cell's own colours; the bold flag still applies.
  if (cell.selected) {
    text = cell.focused ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText);
    back = cell.focused ? palette.color(QPalette::Highlight) : palette.color(QPalette::Button);
  }
  // The view draws its cells with one painter, so the font and pen set here must not reach the
  // next cell.
  painter->save();
  painter->fillRect(cell.rect, back);
  QRect area = cell.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
  if (!cell.icon.isNull()) {
    // The icon is 16 pixels square, or as small as a lower row demands, and centred: in a row 18
    // high it starts 1 pixel down.
    const int side = std::min(16, cell.rect.height());
    const QRect icon_rect(area.left(), cell.rect.top() + (cell.rect.height() - side) / 2, side, side);
    cell.icon.paint(painter, icon_rect);
    // QRect::right() is the last pixel inside the rectangle, hence the 1. In a cell starting at x
    // 0 the icon covers 4 to 19 and the text starts at 24.
    area.setLeft(icon_rect.right() + 1 + kTextMargin);
  }
  // A narrow column can leave no width after the margins and the icon; then only the background
  // and the icon are drawn.
  if (!cell.text.isEmpty() && area.width() > 0) {
    QFont f = font;
    if (cell.bold) f.setWeight(QFont::Bold);
    painter->setFont(f);
    painter->setPen(text);
    // Measured with f, not the font passed in, because bold text is wider and would be cut too
    // late.
    const QString shown = QFontMetrics(f).elidedText(cell.text, Qt::ElideRight, area.width());
    painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
  }
  painter->restore();
}

void ListPaneDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const QPalette& palette = option.palette;
  ListPaneCell cell;
  cell.rect = option.rect;
  cell.text = index.data(Qt::DisplayRole).toString();
  const QVariant icon = index.data(Qt::DecorationRole);
  if (icon.canConvert<QIcon>()) cell.icon = icon.value<QIcon>();
  const QVariant text_colour = index.data(ListPaneModel::kTextColourRole);
  const QVariant back = index.data(ListPaneModel::kBackgroundRole);
  // A model that does not answer a role returns an invalid QVariant, which would read as 0, that
  // is black; the default word is used instead.
  cell.text_colour = ResolveListColour(text_colour.isValid() ? text_colour.toUInt() : kColourWindowText, palette);
  cell.background = ResolveListColour(back.isValid() ? back.toUInt() : kColourWindow, palette);
  cell.bold = index.data(ListPaneModel::kBoldRole).toBool();
  cell.selected = (option.state & QStyle::State_Selected) != 0;
  // The focus is asked of the view, since State_HasFocus in the option concerns the current item
  // and not the list as a whole.
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  cell.focused = view != nullptr && view->hasFocus();
  ListPaneDrawCell(painter, cell, palette, option.font);
}

// The width must follow the layout of ListPaneDrawCell, or fitted columns would cut their text: a
// text of 50 pixels with an icon needs 50 + 8 + 20 = 78. The minimum height of 18 leaves one pixel
// above and below a 16 pixel icon.
QSize ListPaneDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QFont f = option.font;
  if (index.data(ListPaneModel::kBoldRole).toBool()) f.setWeight(QFont::Bold);
  const QFontMetrics metrics(f);
  int width = metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 2 * kTextMargin;
  if (index.data(Qt::DecorationRole).canConvert<QIcon>()) width += 16 + kTextMargin;
  return {width, std::max(metrics.height() + 4, 18)};
}

CListPane::CListPane(QWidget* parent, QAbstractItemModel* model) : QTreeView(parent) {
  // m_rows is set only here. With a caller's model it stays null, and the row operations below
  // then do nothing.
  if (model == nullptr) {
    m_rows = new ListPaneModel(this);
    model = m_rows;
  }
  setModel(model);
  setItemDelegate(new ListPaneDelegate(this));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // A stretched last section would override the width its column asks for.
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(true);
  // Connected after setModel(), so the view's own handling of the reset runs first and the header
  // has its new sections when the widths are applied.
  connect(model, &QAbstractItemModel::modelReset, this, &CListPane::ApplyWidths);
}

void CListPane::ApplyWidths() {
  if (m_rows == nullptr) return;
  const auto& columns = m_rows->Columns();
  for (size_t i = 0; i < columns.size(); ++i) header()->resizeSection(static_cast<int>(i), columns[i].width);
}

int CListPane::ListPaneInsertRow(int row, const QString& text) { return m_rows ? m_rows->InsertRow(row, text) : -1; }

int CListPane::ListPaneSetCellBold(int row, int column, bool bold) {
  return m_rows ? m_rows->SetCellBold(row, column, bold) : -1;
}

int CListPane::ListPaneSetCellTextColor(int row, int column, uint32_t colour) {
  return m_rows ? m_rows->SetCellTextColor(row, column, colour) : -1;
}

int CListPane::ListPaneFreeRowStyles() { return m_rows ? m_rows->FreeRowStyles() : -1; }

int CListPane::ListPaneSetSingleColumn(int width, const QString& title) {
  return m_rows ? m_rows->SetSingleColumn(width, title) : 0;
}

void CListPane::SetColumns(std::vector<ListPaneColumn> columns) {
  if (m_rows) m_rows->SetColumns(std::move(columns));
}

// The title's width is the lower bound: contents of 40 pixels under a title that needs 60 give 60.
// A column out of range is ignored.
void CListPane::AutoSizeColumn(int column) {
  if (model() == nullptr || column < 0 || column >= model()->columnCount()) return;
  resizeColumnToContents(column);
  const int title = header()->sectionSizeHint(column);
  if (header()->sectionSize(column) < title) header()->resizeSection(column, title);
}

}  // namespace vr::console
