// NetFilterModel: the Network Builder's filter list as a Qt item model,
// without widgets. One row per filter, in the order the server applies them:
// Domain, Filter String and Group Name, and a check mark (column 0) that
// tells whether the filter is applied. A filter's mark belongs to the filter:
// Move Up, Move Down and a drop carry it along with the texts.
//
// A drop is placed by the zone of the target row under the cursor
// (DropZone): its top 9 pixels put the dragged row above it, its bottom 9
// pixels below it; the middle of a row and the space outside the rows leave
// the order as it was.
//
// GUI thread only.
#pragma once

#include <vector>

#include <QAbstractTableModel>

#include "console/netbuilder/netbuilder_lists.h"

namespace vr::console {

enum class DropZoneKind { kNone, kAbove, kMiddle, kBelow };

class NetFilterModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kColumnCount = 3;

  explicit NetFilterModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  [[nodiscard]] const std::vector<NetFilter>& Filters() const { return m_rows; }
  void SetFilters(std::vector<NetFilter> filters);
  // A new filter at the end (checked as given). Its row.
  int AddFilter(const NetFilter& filter);
  // Replaces a row's three texts (its mark stays). False for no such row.
  bool SetTexts(int row, const NetFilter& texts);
  // Deletes the rows given (duplicates and rows out of range passed over).
  int RemoveRows(std::vector<int> rows);
  // Exchanges a row with the one above / below, mark included. The row it
  // moved to, or -1 when it cannot move.
  int MoveUp(int row);
  int MoveDown(int row);
  // Moves row `from` above or below row `target` by the drop's zone. The row
  // it ended on, or -1 when the order stays as it was (a middle or outside
  // zone, a row out of range, or a drop onto its own place).
  int MoveByDrop(int from, int target, DropZoneKind zone);
  void CheckAll(bool checked);
  void InvertChecks();
  [[nodiscard]] bool AnyChecked() const;

  // The zone of a y position in a row whose first pixel row is `top` and last
  // `bottom` (both inside it): the first 9 above, the last 9 below.
  [[nodiscard]] static DropZoneKind DropZone(int y, int top, int bottom);

 private:
  void MarksChanged(int first, int last);

  std::vector<NetFilter> m_rows;
};

}  // namespace vr::console
