// The Alerts page's list model and its small rules (see alert_list_model.h).
#include "console/alerts/alert_list_model.h"

#include <algorithm>
#include <iterator>

#include "console/res/text_ids.h"
#include "console/shell/core/pane_commands.h"
#include "console/shell/widgets/ListPaneModel.h"
#include "console/shell/widgets/list_sort.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

// Titles of the columns.
constexpr uint32_t kColumnTitle[kAlertColumnCount] = {kTextType,
                                                      kTextApplication,
                                                      kTextAlertsComputerName,
                                                      kTextSubject,
                                                      kTextAlertDateColumn,
                                                      kTextAlertTimeColumn,
                                                      kTextAlertsComputerIp};

QString Local(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// The record's field of a column (not the type).
const std::string* Field(const proto::AlertRecord& r, int column) {
  // The type column has no text member, its value being the numeric level, so callers handle it
  // before they use the pointer or test for null.
  switch (column) {
    case kAlertApplication: return &r.product_name;
    case kAlertComputer: return &r.machine_name;
    case kAlertSubject: return &r.subject;
    case kAlertDate: return &r.date;
    case kAlertTime: return &r.time;
    case kAlertComputerIp: return &r.machine_ip;
    default: return nullptr;
  }
}

// The table's texts hold three "%d", filled in order (the text is never used
// as a format).
QString FillCounts(const QString& format, const AlertCounts& c) {
  QString out;
  const int32_t values[] = {c.total, c.unread, c.read};
  size_t next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    // Bounds are checked before the look at the next character. With counts 5, 2 and 3, "%d/%d/%d"
    // becomes "5/2/3"; a fourth "%d" would stay as it is, because the values are used up.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd' && next < std::size(values)) {
      out += QString::number(values[next++]);
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace

QString AlertLevelText(uint32_t level) {
  switch (level) {
    case 0: return ResText(kTextAlertsCritical);
    case 1: return ResText(kTextAlertsWarning);
    case 2: return ResText(kTextAlertsInformation);
    default: return {};
  }
}

// The level is unsigned, so one comparison covers the range; -1 means the row has no image.
int AlertLevelImage(uint32_t level) { return level < kAlertImageCount ? static_cast<int>(level) : -1; }

std::string AlertSortText(const proto::AlertRecord& record, int column) {
  // The type sorts by its level number, not by the word shown, so the order does not depend on the
  // language of the texts.
  if (column == kAlertType) return std::to_string(record.level);
  const std::string* field = Field(record, column);
  return field ? *field : std::string();
}

int CompareAlertRows(const proto::AlertRecord& a, const proto::AlertRecord& b, int column, bool ascending) {
  const int c = CompareListTexts(AlertSortText(a, column), AlertSortText(b, column));
  // Only the sign turns round. Equal rows still compare as 0, which lets the stable sort keep
  // their order in both directions.
  return ascending ? c : -c;
}

QString AlertStatusText(const AlertCounts& counts, bool filtered) {
  return AlertCountsText(filtered ? kTextAlertCountsFiltered : kTextAlertCounts, counts);
}

QString AlertCountsText(uint32_t id, const AlertCounts& counts) { return FillCounts(ResText(id), counts); }

AlertListModel::AlertListModel(QObject* parent) : QAbstractTableModel(parent) {}

void AlertListModel::Load(std::vector<proto::AlertRecord> records) {
  beginResetModel();
  m_rows.clear();
  m_rows.reserve(records.size());
  m_counts = {};
  for (auto& r : records) {
    // Read before the record is moved into the row below. Zero means unread and any other value
    // read; the counts are rebuilt from the same flag, so they agree with the rows.
    const bool unread = r.read_by_user == 0;
    (unread ? m_counts.unread : m_counts.read) += 1;
    m_rows.push_back({std::move(r), unread});
  }
  m_counts.total = static_cast<int32_t>(m_rows.size());
  endResetModel();
}

// Rows are found by path because sorting and removal change row numbers. The match is exact, the
// first one wins, and the search is linear.
int AlertListModel::FindRow(const std::string& path) const {
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].record.path == path) return static_cast<int>(i);
  }
  return -1;
}

bool AlertListModel::SetUnread(const std::string& path, bool unread) {
  const int row = FindRow(path);
  // An unknown path and an unchanged state both return false before the counts are touched, so
  // repeating a mark cannot count a row twice.
  if (row < 0 || m_rows[static_cast<size_t>(row)].unread == unread) return false;
  Row& r = m_rows[static_cast<size_t>(row)];
  r.unread = unread;
  r.record.read_by_user = unread ? 0 : -1;
  // The references pick which count loses the row and which gains it. With 2 unread and 3 read,
  // marking one row read leaves 1 and 4, and the total stays 5.
  int32_t& from = unread ? m_counts.read : m_counts.unread;
  int32_t& to = unread ? m_counts.unread : m_counts.read;
  from = std::max(0, from - 1);
  to += 1;
  // Announced last, so a slot that reads the model sees the new flag and the new counts.
  RowChanged(row);
  return true;
}

bool AlertListModel::Remove(const std::string& path) {
  const int row = FindRow(path);
  if (row < 0) return false;
  // The count is chosen while the row still exists, since its unread flag decides which one
  // shrinks.
  int32_t& count = m_rows[static_cast<size_t>(row)].unread ? m_counts.unread : m_counts.read;
  count = std::max(0, count - 1);
  m_counts.total = std::max(0, m_counts.total - 1);
  // Qt requires this call before the rows change and endRemoveRows after, so that views and
  // persistent indexes follow the removal.
  beginRemoveRows({}, row, row);
  m_rows.erase(m_rows.begin() + row);
  endRemoveRows();
  return true;
}

void AlertListModel::OnColumnClick(int column) {
  if (column < 0 || column >= kAlertColumnCount) return;
  // A click on the current sort column turns the direction round; another column starts ascending.
  m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
  m_sortColumn = column;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Taken after the signal above, because views and selection models may create persistent indexes
  // while they handle it; an earlier list would miss those.
  const QModelIndexList before = persistentIndexList();
  std::vector<size_t> order(m_rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts row numbers rather than rows, so the old rows stay in place for the comparisons and the
  // mapping from old to new positions is known afterwards.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return CompareAlertRows(m_rows[a].record, m_rows[b].record, column, m_sortAscending) < 0;
  });
  std::vector<Row> sorted;
  sorted.reserve(m_rows.size());
  std::vector<int> new_position(m_rows.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // The inverse of the order: with order 2, 0, 1 the new positions are 1, 2, 0, so old row 0 is
    // now row 1. Each old row occurs once in the order, so each record is moved only once.
    new_position[order[i]] = static_cast<int>(i);
    sorted.push_back(std::move(m_rows[order[i]]));
  }
  m_rows = std::move(sorted);
  QModelIndexList after;
  for (const QModelIndex& i : before) after << index(new_position[static_cast<size_t>(i.row())], i.column());
  // Keeps the selection and the current row on the same alerts instead of on the same row numbers.
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int AlertListModel::ToolbarState(const std::vector<int>& selected) const {
  int state = 0;
  for (int row : selected) {
    if (row < 0 || row >= RowCount()) continue;
    // Bit 1 says that something is selected, bit 2 that an unread row is among it, bit 4 a read
    // one. One unread and one read row give 7, only read rows give 5, and no valid row gives 0.
    state |= 1 | (m_rows[static_cast<size_t>(row)].unread ? 2 : 4);
  }
  return state;
}

void AlertListModel::RowChanged(int row) {
  // Reports the whole row, since the unread state makes the text bold in every column.
  emit dataChanged(index(row, 0), index(row, kAlertColumnCount - 1));
}

// The table is flat: a valid parent is a cell, and cells have no children.
int AlertListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int AlertListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kAlertColumnCount; }

QVariant AlertListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Row& r = m_rows[static_cast<size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      if (column == kAlertType) return AlertLevelText(r.record.level);
      // The index check has bounded the column and the type was handled above, so Field finds a
      // member here.
      return Local(*Field(r.record, column));
    case ListPaneModel::kBoldRole: return r.unread;
    case kImageRole: return column == kAlertType ? AlertLevelImage(r.record.level) : -1;
    case Qt::DecorationRole: {
      const int image = column == kAlertType ? AlertLevelImage(r.record.level) : -1;
      // Without a provider, or for a column or level without an image, an invalid QVariant leaves
      // the cell undecorated.
      return image >= 0 && m_imageProvider ? m_imageProvider(image) : QVariant();
    }
    default: return {};
  }
}

QVariant AlertListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kAlertColumnCount) return {};
  if (role == Qt::DisplayRole) return ResText(kColumnTitle[section]);
  return {};
}

int AlertCommandState(const AlertListModel& model, const std::vector<int>& selected, bool filtered) {
  int state = model.ToolbarState(selected);
  // This bit and the next describe the whole list, not the selection, so commands that need no
  // selected row can follow them.
  if (model.Counts().read != 0) state |= kAlertStateReadListed;
  if (model.Counts().total != 0) state |= kAlertStateListed;
  if (filtered) state |= kAlertStateFiltered;
  return state;
}

// A command the table gives no answer for counts as disabled.
bool AlertCommandEnabled(int state, int command) { return PaneCommandEnabled(6, state, command).value_or(false); }

}  // namespace vr::console
