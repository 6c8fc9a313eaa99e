// AlertListModel: the Alerts page's list as a Qt item model, without widgets.
// One row per alert the server listed; each row keeps a copy of its
// AlertRecord (the record's path is the alert's identity in every order to the
// server) and its unread state, which the list shows in bold and by which
// every command decides whether an alert is unread.
//
// The counts (total, unread, read) follow the rows: a load sets them, a mark
// or a removal moves them, and none goes below 0. The sort column and
// direction survive a load, which leaves the rows in file order until a
// column is clicked again.
//
// Also here: the texts of the page's status line, the toolbar state bits and
// the enabling of the page's context menu. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "common/proto/alert_records.h"

namespace vr::console {

// Columns in display order.
enum AlertColumn : int {
  kAlertType = 0,
  kAlertApplication,
  kAlertComputer,
  kAlertSubject,
  kAlertDate,
  kAlertTime,
  kAlertComputerIp,
  kAlertColumnCount
};

// Images of the alert list: 0 critical, 1 warning, 2 information.
inline constexpr int kAlertImageCount = 3;

// "Critical", "Warning", "Information" (480-482) for the stored levels 0-2;
// empty for any other level (an unreadable one is stored as 0xFFFFFFFF).
[[nodiscard]] QString AlertLevelText(uint32_t level);
// The level's image, or -1 for a level without one.
[[nodiscard]] int AlertLevelImage(uint32_t level);
// The text a column sorts by: the level as a number for column 0, else the
// record's field; empty for another column.
[[nodiscard]] std::string AlertSortText(const proto::AlertRecord& record, int column);
// Two records by a column (CompareListTexts of their texts); descending
// turns the order. -1, 0 or 1.
[[nodiscard]] int CompareAlertRows(const proto::AlertRecord& a, const proto::AlertRecord& b, int column,
                                   bool ascending);

struct AlertCounts {
  int32_t total = 0, unread = 0, read = 0;
  bool operator==(const AlertCounts&) const = default;
};

// Status texts: "%d alerts, %d unread, %d read." with the filter remark
// (kTextAlertCountsFiltered) when the list is filtered, else kTextAlertCounts;
// `id` another text of that form (kTextAlertCountsAfterMark, ...AfterDelete,
// ...AfterRead).
[[nodiscard]] QString AlertStatusText(const AlertCounts& counts, bool filtered);
[[nodiscard]] QString AlertCountsText(uint32_t id, const AlertCounts& counts);

// The page's commands.
enum AlertCommand : int {
  kCmdAlertDeleteSelected = 333,
  kCmdAlertMarkRead = 334,
  kCmdAlertMarkUnread = 335,
  kCmdAlertDeleteAll = 336,
  kCmdAlertDeleteRead = 337,
  kCmdAlertRefresh = 339,
  kCmdAlertShowAll = 33006,
  kCmdAlertExportSelected = 33042,
  kCmdAlertExportAll = 33047,
  // The toolbar's and the frame's menu's twins.
  kCmdAlertToolbarRefresh = 1910,
  kCmdAlertToolbarDelete = 1980,
  kCmdAlertToolbarMarkRead = 1890,
  kCmdAlertToolbarMarkUnread = 1900,
};

class AlertListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kImageRole = Qt::UserRole + 1;  // int: the row's image, -1 none

  struct Row {
    proto::AlertRecord record;
    bool unread = false;
  };

  explicit AlertListModel(QObject* parent = nullptr);

  // What DecorationRole gives for an image number (unset: none).
  void SetImageProvider(std::function<QVariant(int)> provider) { m_imageProvider = std::move(provider); }

  // Replaces the rows with `records` in file order (a record whose read word
  // is 0 is unread) and sets the counts.
  void Load(std::vector<proto::AlertRecord> records);
  void Clear() { Load({}); }
  [[nodiscard]] int RowCount() const { return static_cast<int>(m_rows.size()); }
  [[nodiscard]] const Row& RowAt(int row) const { return m_rows[static_cast<size_t>(row)]; }
  // The row of an alert path; -1 when none.
  [[nodiscard]] int FindRow(const std::string& path) const;
  [[nodiscard]] const AlertCounts& Counts() const { return m_counts; }

  // Marks the alert unread or read: its bold flag and the counts. False when
  // there is no such row or it is in that state already.
  bool SetUnread(const std::string& path, bool unread);
  // Removes the alert's row and counts it out. False when there is no such row.
  bool Remove(const std::string& path);

  // A click on a column header: the sort column again flips the direction,
  // another column sorts ascending. Rows that compare equal keep their order.
  void OnColumnClick(int column);
  [[nodiscard]] int SortColumn() const { return m_sortColumn; }
  [[nodiscard]] bool SortAscending() const { return m_sortAscending; }

  // 0 without a selection, else bit 0, with bit 1 when a selected row is
  // unread and bit 2 when one is read.
  [[nodiscard]] int ToolbarState(const std::vector<int>& selected) const;

  // ---- QAbstractItemModel ----
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  void RowChanged(int row);

  std::vector<Row> m_rows;
  AlertCounts m_counts;
  int m_sortColumn = -1;
  bool m_sortAscending = true;
  std::function<QVariant(int)> m_imageProvider;
};

// The page's state for its commands (kAlertState* of pane_commands.h): the
// selection's bits (ToolbarState), 8 when the list holds read alerts, 16 when
// it holds any, 32 when it shows some clients' alerts only.
[[nodiscard]] int AlertCommandState(const AlertListModel& model, const std::vector<int>& selected, bool filtered);
// Whether a command (the page's id or the frame's) acts at that state: the
// one rule of the frame's menu, its toolbar and the page's popup
// (PaneCommandEnabled, pane 6).
[[nodiscard]] bool AlertCommandEnabled(int state, int command);

}  // namespace vr::console
