// TreeListModel: the rows of a tree-list window as a Qt item model, without
// widgets. Every row holds one text per column, an image number, a check mark
// (when the model has check boxes) and a 64-bit value of the page's choosing;
// rows may have child rows to any depth.
//
// Sorting orders the top-level rows and, depth first, the children of every row
// by one column in the console's natural order (TreeListNaturalCompare); rows
// that compare equal keep their order. The page remembers the last sort in a
// SortMemory so a refill sorts the new rows the same way.
//
// Images are numbers; the view turns them into icons through the provider it
// sets (the model itself needs Qt Core only). All calls belong to one thread
// (the GUI thread once a view shows the model).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>

#include "console/shell/widgets/tree_list_item.h"

namespace vr::console {

struct SortMemory;

// A row to put into the model, with its children.
struct TreeListRow {
  std::vector<QString> cells;
  int image = -1;
  quint64 data = 0;
  bool checked = false;
  std::vector<TreeListRow> children;
  uint32_t colour = kColourWindowText;  // the row's text colour (0x00BBGGRR or a system colour)
};

class TreeListModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  static constexpr int kImageRole = Qt::UserRole + 1;  // int: the row's image number
  static constexpr int kDataRole = Qt::UserRole + 2;   // quint64: the page's value

  explicit TreeListModel(QObject* parent = nullptr);
  ~TreeListModel() override;

  // Column titles (replaces the rows' column count; keeps the rows).
  void SetColumns(const QStringList& titles);
  // Which columns show their texts centred (the others left).
  void SetCentredColumns(std::vector<bool> centred) { m_centred = std::move(centred); }
  // Whether column 0 carries a check box.
  void SetCheckBoxes(bool on) { m_checkBoxes = on; }
  [[nodiscard]] bool HasCheckBoxes() const { return m_checkBoxes; }
  // What DecorationRole gives for an image number (none: no decoration).
  void SetImageProvider(std::function<QVariant(int)> provider) { m_imageProvider = std::move(provider); }
  // What ForegroundRole gives for a row colour (0x00BBGGRR or a system colour).
  void SetColourProvider(std::function<QVariant(uint32_t)> provider) { m_colourProvider = std::move(provider); }

  // ---- Rows ----
  // Replaces every row (one model reset).
  void Reset(std::vector<TreeListRow> rows);
  void Clear() { Reset({}); }
  // A row at the end of `parent`'s children (invalid parent: the top level).
  QModelIndex AddRow(const QModelIndex& parent, TreeListRow row);
  // Removes the row and its children; false for an invalid index.
  bool RemoveRow(const QModelIndex& index);
  [[nodiscard]] QString CellText(const QModelIndex& index, int column) const;
  bool SetCellText(const QModelIndex& index, int column, const QString& text);
  [[nodiscard]] int Image(const QModelIndex& index) const;
  bool SetImage(const QModelIndex& index, int image);
  [[nodiscard]] quint64 Data(const QModelIndex& index) const;
  // The row's colour (kColourWindowText of tree_list_item.h at first).
  bool SetRowColour(const QModelIndex& index, uint32_t colour);
  [[nodiscard]] bool Checked(const QModelIndex& index) const;
  bool SetChecked(const QModelIndex& index, bool checked);
  // Checks or unchecks every top-level row (one change notice).
  void SetAllChecked(bool checked);
  // Top-level rows for which `pick` says so get `checked`, the others the opposite.
  void CheckWhere(const std::function<bool(quint64 data)>& pick);
  [[nodiscard]] int TopLevelCount() const;
  [[nodiscard]] QModelIndex TopLevel(int row) const { return index(row, 0); }
  // The first top-level row whose value is `data` (invalid when none).
  [[nodiscard]] QModelIndex FindTopLevel(quint64 data) const;

  // ---- Sorting ----
  // Sorts every level by `column` in natural order (descending: reversed).
  void SortByColumn(int column, bool ascending);
  // Sorts as `memory` says; when it holds no column yet, column 0 ascending is
  // remembered and used. (A refill's sort.)
  void SortAsRemembered(SortMemory& memory);
  // The column sorted last (-1: none) and its direction.
  [[nodiscard]] int SortColumn() const { return m_sortColumn; }
  [[nodiscard]] bool SortAscending() const { return m_sortAscending; }

  // ---- QAbstractItemModel ----
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 signals:
  // A row's check mark changed (by the user or by the page).
  void checksChanged();

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const Node* node, int column = 0) const;
  static std::unique_ptr<Node> MakeNode(TreeListRow&& row, Node* parent, int position);
  void SortChildren(Node& node, int column, bool ascending);

  std::unique_ptr<Node> m_root;
  QStringList m_titles;
  bool m_checkBoxes = false;
  std::vector<bool> m_centred;
  std::function<QVariant(int)> m_imageProvider;
  std::function<QVariant(uint32_t)> m_colourProvider;
  int m_sortColumn = -1;
  bool m_sortAscending = true;
};

// The direction a header click sorts in: ascending unless `column` is the
// column sorted now in ascending order (so clicks on one column alternate and a
// new column starts ascending).
[[nodiscard]] bool HeaderClickSortsAscending(const TreeListModel& model, int column);

}  // namespace vr::console
