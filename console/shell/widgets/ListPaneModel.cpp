// The rows of a styled list pane (see ListPaneModel.h).
#include "console/shell/widgets/ListPaneModel.h"

namespace vr::console {

ListPaneModel::ListPaneModel(QObject* parent) : QAbstractTableModel(parent) {}

void ListPaneModel::SetColumns(std::vector<ListPaneColumn> columns) {
  // Rows are dropped within the same reset as the columns, because their arrays are sized for the
  // old column count.
  beginResetModel();
  m_rows.clear();
  m_columns = std::move(columns);
  endResetModel();
}

int ListPaneModel::SetSingleColumn(int width, const QString& title) {
  SetColumns({{title, width}});
  return 1;
}

int ListPaneModel::InsertRow(int row, const QString& text) {
  const int count = RowCount();
  // kAppend is replaced before the range check, which would refuse it. With 3 rows it becomes 3; 3
  // itself is accepted too, and 4 answers -1.
  if (row == kAppend) row = count;
  if (row < 0 || row > count || m_columns.empty()) return -1;
  Row r;
  // Both arrays get one entry per column here; CellText and data rely on this and check the column
  // only against the column count.
  r.texts.resize(m_columns.size());
  r.texts[0] = text;
  r.styles.resize(m_columns.size());
  // The range is inclusive, so one row is named as both first and last, and views must hear of it
  // before m_rows changes.
  beginInsertRows({}, row, row);
  m_rows.insert(m_rows.begin() + row, std::move(r));
  endInsertRows();
  return row;
}

int ListPaneModel::SetCellText(int row, int column, const QString& text) {
  if (row < 0 || row >= RowCount() || column < 0 || column >= columnCount()) return -1;
  m_rows[static_cast<size_t>(row)].texts[static_cast<size_t>(column)] = text;
  CellChanged(row, column);
  return 0;
}

QString ListPaneModel::CellText(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0 || column >= columnCount()) return {};
  return m_rows[static_cast<size_t>(row)].texts[static_cast<size_t>(column)];
}

ListPaneCellStyle* ListPaneModel::StyleFor(int row, int column) {
  if (row < 0 || row >= RowCount() || column < 0 || column >= columnCount()) return nullptr;
  auto& styles = m_rows[static_cast<size_t>(row)].styles;
  // After FreeRowStyles the array is empty, so even column 0 fails here, and the setters answer -1
  // without sending a change.
  if (static_cast<size_t>(column) >= styles.size()) return nullptr;
  return &styles[static_cast<size_t>(column)];
}

int ListPaneModel::SetCellBold(int row, int column, bool bold) {
  ListPaneCellStyle* style = StyleFor(row, column);
  if (style == nullptr) return -1;
  style->bold = bold ? 1 : 0;
  CellChanged(row, column);
  return 0;
}

int ListPaneModel::SetCellTextColor(int row, int column, uint32_t colour) {
  ListPaneCellStyle* style = StyleFor(row, column);
  if (style == nullptr) return -1;
  style->text_colour = colour;
  CellChanged(row, column);
  return 0;
}

std::optional<ListPaneCellStyle> ListPaneModel::CellStyle(int row, int column) const {
  // The cast only shares the lookup: StyleFor changes nothing itself, and the caller gets a copy
  // of the entry.
  ListPaneCellStyle* style = const_cast<ListPaneModel*>(this)->StyleFor(row, column);
  if (style == nullptr) return std::nullopt;
  return *style;
}

int ListPaneModel::FreeRowStyles() {
  // Styles are created only in InsertRow, so these rows stay plain until they are deleted; rows
  // inserted later have styles again.
  for (Row& r : m_rows) r.styles.clear();
  if (!m_rows.empty()) emit dataChanged(index(0, 0), index(RowCount() - 1, columnCount() - 1));
  return 0;
}

bool ListPaneModel::DeleteRow(int row) {
  if (row < 0 || row >= RowCount()) return false;
  beginRemoveRows({}, row, row);
  m_rows.erase(m_rows.begin() + row);
  endRemoveRows();
  return true;
}

void ListPaneModel::DeleteAllRows() {
  // Without rows the range would run from 0 to -1, which beginRemoveRows does not allow.
  if (m_rows.empty()) return;
  beginRemoveRows({}, 0, RowCount() - 1);
  m_rows.clear();
  endRemoveRows();
}

void ListPaneModel::CellChanged(int row, int column) {
  const QModelIndex cell = index(row, column);
  emit dataChanged(cell, cell);
}

// A valid parent is a cell, and cells of a flat table have no children.
int ListPaneModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int ListPaneModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant ListPaneModel::data(const QModelIndex& index, int role) const {
  // This check guards the unchecked vector accesses below against invalid or outdated indexes.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Row& r = m_rows[static_cast<size_t>(index.row())];
  const size_t column = static_cast<size_t>(index.column());
  // Supplies the default colours for a row without styles; it must outlive the reference below.
  const ListPaneCellStyle plain;
  const ListPaneCellStyle& style = column < r.styles.size() ? r.styles[column] : plain;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return r.texts[column];
    case kBoldRole: return style.bold != 0;
    case kTextColourRole: return style.text_colour;
    case kBackgroundRole: return style.background;
    default: return {};
  }
}

QVariant ListPaneModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return m_columns[static_cast<size_t>(section)].title;
  return {};
}

}  // namespace vr::console
