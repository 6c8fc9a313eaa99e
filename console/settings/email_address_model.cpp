// The E-mail Settings page's address list (see email_address_model.h).
#include "console/settings/email_address_model.h"

#include <algorithm>
#include <cstdlib>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

// Presents a vector of recipients as a table with one extra row on top, so table row r is element
// r - 1 of m_rows. Views read through data(); the four changing methods edit the vector and
// announce it with the matching begin/end pair or dataChanged, which keeps attached views and
// their selections in step. ColumnFlag ties a column to its level bit for both reading and
// toggling.
constexpr uint32_t kTextColumns[EmailAddressModel::kColumnCount] = {kTextEmailAddress, kTextEmailCritical,
                                                                    kTextEmailWarning, kTextEmailInformation};

QString res(uint32_t id) { return QString::fromStdString(LoadResCString(id)); }

}  // namespace

EmailAddressModel::EmailAddressModel(QObject* parent) : QAbstractTableModel(parent) {}

int EmailAddressModel::rowCount(const QModelIndex& parent) const {
  // The extra 1 is the add row, so an empty list still has one row. A valid parent gets 0 because
  // table cells have no children.
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size()) + 1;
}

int EmailAddressModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

uint32_t EmailAddressModel::ColumnFlag(int column) {
  switch (column) {
    case 1: return kMailCritical;
    case 2: return kMailWarning;
    case 3: return kMailInformation;
    default: return 0;
  }
}

// For a cell from 100, 21 wide, x = 105 gives |10 - 21| = 11, below 12 and a hit; x = 104 gives
// 13, a miss.
bool EmailAddressModel::HitsLevel(int x, int left, int width) {
  // Twice the distance from the centre, so that an odd width needs no rounding.
  return std::abs(2 * (x - left) - width) < 2 * kToggleReach;
}

QVariant EmailAddressModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  const int row = index.row();
  const int column = index.column();
  if (row == 0) {
    if (column == 0 && role == Qt::DisplayRole) return res(kTextClickHereAddNewEmail);
    return {};
  }
  const EmailRecipient& r = m_rows[static_cast<size_t>(row - 1)];
  if (column == 0) {
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return QString::fromStdString(r.address);
    return {};
  }
  const bool on = (r.flags & ColumnFlag(column)) != 0;
  if (role == LevelRole) return on;
  if (role == Qt::AccessibleTextRole) return on ? QStringLiteral("on") : QStringLiteral("off");
  return {};
}

QVariant EmailAddressModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return res(kTextColumns[section]);
  if (role == Qt::TextAlignmentRole) return section == 0 ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter);
  return {};
}

Qt::ItemFlags EmailAddressModel::flags(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void EmailAddressModel::SetRecipients(std::vector<EmailRecipient> rows) {
  beginResetModel();
  m_rows = std::move(rows);
  endResetModel();
}

int EmailAddressModel::AddAddress(const QString& address, uint32_t flags) {
  const std::string text = address.toStdString();
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].address != text) continue;
    // OR only adds levels: adding an address with Warning (2) to its Critical (1) row gives 3. The
    // mask drops bits that are no level.
    m_rows[i].flags |= flags & kMailAllLevels;
    const int row = static_cast<int>(i) + 1;
    emit dataChanged(index(row, 1), index(row, kColumnCount - 1), {LevelRole});
    return row;
  }
  // Taken before the insert, the row count is the new row's index: two recipients make three rows,
  // so the third becomes row 3.
  const int row = rowCount();
  beginInsertRows({}, row, row);
  m_rows.push_back({text, flags & kMailAllLevels});
  endInsertRows();
  return row;
}

bool EmailAddressModel::ToggleLevel(int row, int column) {
  const uint32_t flag = ColumnFlag(column);
  // Must come before the lookup, since row 0 would turn row - 1 into a huge index.
  if (row < 1 || row >= rowCount() || flag == 0) return false;
  m_rows[static_cast<size_t>(row - 1)].flags ^= flag;
  emit dataChanged(index(row, column), index(row, column), {LevelRole});
  return true;
}

int EmailAddressModel::RemoveRows(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  // A row given twice would otherwise also delete the recipient that moved up into its place.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  int removed = 0;
  // From the bottom up, so that the indexes still to come stay valid.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const int row = *it;
    if (row < 1 || row >= rowCount()) continue;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + (row - 1));
    endRemoveRows();
    ++removed;
  }
  return removed;
}

}  // namespace vr::console
