// TaskTableModel: the sortable table model of the task lists (running tasks,
// scheduled tasks). It holds the rows of a load, shows their cells, and sorts
// them by a column as the lists do: a click on a column header sorts the
// sorted column the other way and another column ascending; a new load keeps
// the column and direction. Persistent indexes follow their rows through a
// sort. What differs between the lists comes from a traits class:
//
//   struct Traits {
//     using Row = ...;
//     static constexpr int kColumnCount;
//     static uint32_t HeaderTextId(int column);           // string-table id
//     static std::string CellText(const Row&, int column);
//     static bool Sortable(int column);
//     // Whether the column compares its cell texts (CompareListTexts); other
//     // sortable columns compare by Compare (-1, 0, 1).
//     static bool ComparesTexts(int column);
//     static int Compare(const Row&, const Row&, int column);
//     static QVariant UserData(const Row&);               // Qt::UserRole
//   };
//
// A list that keeps an index of its rows re-builds it in RowsMoved(), called
// after every change of the rows' order or number. A list's page sorts it
// through TaskTableBase, whatever its rows. GUI thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "console/shell/core/console_strings.h"
#include "console/shell/widgets/list_sort.h"

namespace vr::console {

// What a task list's page needs of its table whatever its rows: the sort
// of a header click.
class TaskTableBase : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  // A click on a column header: the sorted column reverses, another sorts
  // ascending. False (nothing moved) for a column that does not sort.
  virtual bool SortByColumn(int column) = 0;
  [[nodiscard]] virtual bool SortAscending() const = 0;
};

// An item of a task list's right-click menu.
struct TaskMenuItem {
  int command;  // 0: a separator
  const char* text;
};

template <typename Traits>
class TaskTableModel : public TaskTableBase {
 public:
  explicit TaskTableModel(QObject* parent = nullptr) : TaskTableBase(parent) {}

  // The rows of a load (sorted again when a column is sorted).
  void SetRows(std::vector<typename Traits::Row> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    RowsSet();
    if (m_sortColumn >= 0) {
      Sort(m_sortColumn, m_ascending, nullptr);
    } else {
      RowsMoved();
    }
    endResetModel();
  }
  void Clear() { SetRows({}); }

  [[nodiscard]] int RowCount() const { return static_cast<int>(m_rows.size()); }
  [[nodiscard]] const typename Traits::Row& Row(int row) const { return m_rows[static_cast<size_t>(row)]; }
  [[nodiscard]] const std::vector<typename Traits::Row>& Rows() const { return m_rows; }

  bool SortByColumn(int column) override {
    if (!SortableColumn(column)) return false;
    Reorder(column, column == m_sortColumn ? !m_ascending : true);
    return true;
  }
  [[nodiscard]] int SortColumn() const { return m_sortColumn; }
  [[nodiscard]] bool SortAscending() const override { return m_ascending; }

  // ---- QAbstractItemModel ----
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : RowCount(); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : Traits::kColumnCount; }
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
    if (!index.isValid() || index.row() >= RowCount() || index.column() >= Traits::kColumnCount) return {};
    const typename Traits::Row& row = m_rows[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
      const std::string text = Traits::CellText(row, index.column());
      return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    if (role == Qt::UserRole) return Traits::UserData(row);
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= Traits::kColumnCount)
      return {};
    return QString::fromStdString(LoadResCString(Traits::HeaderTextId(section)));
  }
  // The order asked for (a column that does not sort changes nothing).
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override {
    if (SortableColumn(column)) Reorder(column, order == Qt::AscendingOrder);
  }

 protected:
  // After the rows of a load were set, before they are sorted.
  virtual void RowsSet() {}
  // After the rows' order or number changed.
  virtual void RowsMoved() {}

  // The row leaves the list.
  void RemoveRowAt(int row) {
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    RowsMoved();
    endRemoveRows();
  }
  typename Traits::Row& MutableRow(int row) { return m_rows[static_cast<size_t>(row)]; }

 private:
  static bool SortableColumn(int column) {
    return column >= 0 && column < Traits::kColumnCount && Traits::Sortable(column);
  }

  void Reorder(int column, bool ascending) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> moved_to;  // new position of each old row
    Sort(column, ascending, &moved_to);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before) after.append(index(moved_to[static_cast<size_t>(i.row())], i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

  // A stable sort; each row's compared text is built once.
  void Sort(int column, bool ascending, std::vector<int>* moved_to) {
    m_sortColumn = column;
    m_ascending = ascending;
    std::vector<size_t> order(m_rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    const bool by_text = Traits::ComparesTexts(column);
    std::vector<std::string> texts;
    if (by_text) {
      texts.reserve(m_rows.size());
      for (const auto& r : m_rows) texts.push_back(Traits::CellText(r, column));
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const int c = by_text ? CompareListTexts(texts[a], texts[b]) : Traits::Compare(m_rows[a], m_rows[b], column);
      return ascending ? c < 0 : c > 0;
    });
    std::vector<typename Traits::Row> sorted;
    sorted.reserve(m_rows.size());
    if (moved_to) moved_to->assign(m_rows.size(), 0);
    for (size_t n = 0; n < order.size(); ++n) {
      sorted.push_back(std::move(m_rows[order[n]]));
      if (moved_to) (*moved_to)[order[n]] = static_cast<int>(n);
    }
    m_rows = std::move(sorted);
    RowsMoved();
  }

  std::vector<typename Traits::Row> m_rows;
  int m_sortColumn = -1;
  bool m_ascending = true;
};

}  // namespace vr::console
