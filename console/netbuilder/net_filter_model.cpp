// The Network Builder's filter list (see net_filter_model.h).
#include "console/netbuilder/net_filter_model.h"

#include <algorithm>
#include <utility>

namespace vr::console {

namespace {

// The rows of the top and bottom zones of a drop target.
constexpr int kZoneRows = 9;

// Indexed by column, so the order must match the cases in data().
const char* const kTitles[NetFilterModel::kColumnCount] = {"Domain", "Filter String", "Group Name"};

}  // namespace

NetFilterModel::NetFilterModel(QObject* parent) : QAbstractTableModel(parent) {}

// The table is flat: a valid parent is a cell, and cells have no children. Called without a
// parent, this is also the bounds check of the editing methods.
int NetFilterModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int NetFilterModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant NetFilterModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  const NetFilter& f = m_rows[static_cast<size_t>(index.row())];
  // The filter's enabled flag shows as the check box of the first column; the other columns return
  // nothing for this role.
  if (role == Qt::CheckStateRole && index.column() == 0) return f.enabled ? Qt::Checked : Qt::Unchecked;
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    case 0: return QString::fromStdString(f.domain);
    case 1: return QString::fromStdString(f.filter);
    default: return QString::fromStdString(f.group);
  }
}

bool NetFilterModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::CheckStateRole || index.column() != 0) {
    return false;
  }
  // Only Qt::Checked enables the filter; a partial check counts as off.
  m_rows[static_cast<size_t>(index.row())].enabled = value.toInt() == Qt::Checked;
  MarksChanged(index.row(), index.row());
  return true;
}

QVariant NetFilterModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) return {};
  return QString::fromUtf8(kTitles[section]);
}

Qt::ItemFlags NetFilterModel::flags(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

// Both ends are inclusive and must be existing rows. Only the check column is reported, since the
// texts stay as they were.
void NetFilterModel::MarksChanged(int first, int last) {
  emit dataChanged(index(first, 0), index(last, 0), {Qt::CheckStateRole});
}

void NetFilterModel::SetFilters(std::vector<NetFilter> filters) {
  // A reset makes attached views drop their selection and current row, so callers have to select
  // again.
  beginResetModel();
  m_rows = std::move(filters);
  endResetModel();
}

int NetFilterModel::AddFilter(const NetFilter& filter) {
  const int row = rowCount();
  beginInsertRows({}, row, row);
  m_rows.push_back(filter);
  endInsertRows();
  return row;
}

// Replaces the three texts only; the check mark keeps its state, whatever texts.enabled holds.
bool NetFilterModel::SetTexts(int row, const NetFilter& texts) {
  if (row < 0 || row >= rowCount()) return false;
  NetFilter& f = m_rows[static_cast<size_t>(row)];
  f.domain = texts.domain;
  f.filter = texts.filter;
  f.group = texts.group;
  emit dataChanged(index(row, 0), index(row, kColumnCount - 1), {Qt::DisplayRole, Qt::ToolTipRole});
  return true;
}

// Works from the highest row down, so the rows still to go keep their numbers: for 1 and 3,
// removing 1 first would turn 3 into 2. Duplicates are dropped first, or the second pass would
// delete the neighbour that moved up. Returns how many rows really went.
int NetFilterModel::RemoveRows(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  int removed = 0;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (*it < 0 || *it >= rowCount()) continue;
    beginRemoveRows({}, *it, *it);
    m_rows.erase(m_rows.begin() + *it);
    endRemoveRows();
    ++removed;
  }
  return removed;
}

// Returns the row's new position, or -1 for the first row or one out of range.
int NetFilterModel::MoveUp(int row) {
  if (row < 1 || row >= rowCount()) return -1;
  return MoveByDrop(row, row - 1, DropZoneKind::kAbove);
}

int NetFilterModel::MoveDown(int row) {
  if (row < 0 || row + 1 >= rowCount()) return -1;
  return MoveByDrop(row, row + 1, DropZoneKind::kBelow);
}

// Shared by dragging and the up and down moves. Returns the row's new position, or -1 when nothing
// moves, which includes a drop on the middle zone.
int NetFilterModel::MoveByDrop(int from, int target, DropZoneKind zone) {
  if (from < 0 || from >= rowCount() || target < 0 || target >= rowCount()) return -1;
  if (zone != DropZoneKind::kAbove && zone != DropZoneKind::kBelow) return -1;
  // The position before which the row goes, counted before it leaves.
  const int before = zone == DropZoneKind::kAbove ? target : target + 1;
  // Both positions are the row's own place: row 2 dropped below row 1 or above row 3 stays where
  // it is.
  if (before == from || before == from + 1) return -1;
  // Qt wants the target counted with the row still in place, and wants the call before m_rows
  // changes.
  if (!beginMoveRows({}, from, from, {}, before)) return -1;
  NetFilter moved = std::move(m_rows[static_cast<size_t>(from)]);
  m_rows.erase(m_rows.begin() + from);
  // Erasing the row shifts those after it up by one. Row 1 dropped below row 3 has before 4 and
  // lands at 3; row 3 dropped above row 1 has before 1 and lands at 1.
  const int at = before > from ? before - 1 : before;
  m_rows.insert(m_rows.begin() + at, std::move(moved));
  endMoveRows();
  return at;
}

void NetFilterModel::CheckAll(bool checked) {
  // With no rows the range would end at -1, which is no valid index.
  if (m_rows.empty()) return;
  for (NetFilter& f : m_rows) f.enabled = checked;
  MarksChanged(0, rowCount() - 1);
}

void NetFilterModel::InvertChecks() {
  if (m_rows.empty()) return;
  for (NetFilter& f : m_rows) f.enabled = !f.enabled;
  MarksChanged(0, rowCount() - 1);
}

bool NetFilterModel::AnyChecked() const {
  return std::any_of(m_rows.begin(), m_rows.end(), [](const NetFilter& f) { return f.enabled; });
}

// Both edges belong to the row. With top 100 and bottom 129, y from 100 to 108 is above, 109 to
// 120 middle and 121 to 129 below. A row 18 high or less has no middle, and where the zones
// overlap, above wins.
DropZoneKind NetFilterModel::DropZone(int y, int top, int bottom) {
  if (y < top || y > bottom) return DropZoneKind::kNone;
  if (y < top + kZoneRows) return DropZoneKind::kAbove;
  if (y > bottom - kZoneRows) return DropZoneKind::kBelow;
  return DropZoneKind::kMiddle;
}

}  // namespace vr::console
