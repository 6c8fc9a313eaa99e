// ListPaneModel: the rows of a styled list pane (the detail panes below the
// alert and task lists), without widgets. Every row holds one text per column
// and, normally, one ListPaneCellStyle per column: its cells can be bold and
// coloured one by one. A row without styles (after FreeRowStyles) draws with
// the default colours and no bold.
//
// The operations answer -1 for a row or column out of range and for a row
// without styles, and change nothing then. Rows are inserted only once the
// pane has its columns, so every style array has an entry for every column.
//
// Colours are 0x00BBGGRR values or the system colours of tree_list_item.h;
// the view resolves them against its palette. All calls belong to one thread
// (the GUI thread once a view shows the model).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "console/shell/widgets/tree_list_item.h"

namespace vr::console {

inline constexpr uint32_t kColourWindow = kSystemColourFlag | 5;  // the window's background
inline constexpr uint32_t kColourRed = 0x0000FF;                   // pure red (0x00BBGGRR)

// The style of one cell.
struct ListPaneCellStyle {
  uint32_t set = 1;                         // 1 once the entry is made
  uint32_t bold = 0;                        // 0 normal, else bold
  uint32_t text_colour = kColourWindowText;
  uint32_t background = kColourWindow;
  uint32_t owner1 = 0;                      // words for the pane's owner
  uint32_t owner2 = 0;
  bool operator==(const ListPaneCellStyle&) const = default;
};

// A column: its title and width in pixels.
struct ListPaneColumn {
  QString title;
  int width = 100;
};

class ListPaneModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Roles the pane's delegate draws from.
  static constexpr int kBoldRole = Qt::UserRole + 10;        // bool
  static constexpr int kTextColourRole = Qt::UserRole + 11;  // uint32 colour
  static constexpr int kBackgroundRole = Qt::UserRole + 12;  // uint32 colour
  // Appends when given as the row index of InsertRow.
  static constexpr int kAppend = 0x7FFFFFFF;

  explicit ListPaneModel(QObject* parent = nullptr);

  // ---- Columns ----
  // Frees the styles, deletes every row and column, then makes `columns`.
  void SetColumns(std::vector<ListPaneColumn> columns);
  // One column with `title` and `width`. 1 (the pane always has its list).
  int SetSingleColumn(int width, const QString& title);
  [[nodiscard]] const std::vector<ListPaneColumn>& Columns() const { return m_columns; }

  // ---- Rows ----
  // Inserts a row before `row` (kAppend or the row count: at the end) with
  // `text` in column 0 and a fresh style per column. The new row's index, or
  // -1 for a negative index, an index past the end other than kAppend, or a
  // pane without columns.
  int InsertRow(int row, const QString& text);
  // 0, or -1 for a bad row or column (the texts need no styles).
  int SetCellText(int row, int column, const QString& text);
  [[nodiscard]] QString CellText(int row, int column) const;
  // 0, or -1 for a bad row or column or a row without styles.
  int SetCellBold(int row, int column, bool bold);
  int SetCellTextColor(int row, int column, uint32_t colour);
  // The cell's style; nullopt for a bad cell or a row without styles.
  [[nodiscard]] std::optional<ListPaneCellStyle> CellStyle(int row, int column) const;
  // Drops every row's styles; the rows stay. 0.
  int FreeRowStyles();
  bool DeleteRow(int row);
  void DeleteAllRows();
  [[nodiscard]] int RowCount() const { return static_cast<int>(m_rows.size()); }

  // ---- QAbstractItemModel ----
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct Row {
    std::vector<QString> texts;
    std::vector<ListPaneCellStyle> styles;  // empty: no styles
  };
  // The style of a cell for a change; null (and the change refused) otherwise.
  ListPaneCellStyle* StyleFor(int row, int column);
  void CellChanged(int row, int column);

  std::vector<ListPaneColumn> m_columns;
  std::vector<Row> m_rows;
};

}  // namespace vr::console
