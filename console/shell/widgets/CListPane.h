// CListPane: a report-style list whose cells are drawn one by one from their
// styles (bold, text and background colour), the view of the console's
// detail panes and of the alert list. Its ListPaneDelegate draws every cell
// as ListPaneDrawCell does; any model that answers the ListPaneModel roles
// can be shown (a model without them draws in the default colours).
//
// A pane made without a model owns a ListPaneModel; the operations below act
// on it and the cells redraw as they change. GUI thread only.
#pragma once

#include <QIcon>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "console/shell/widgets/ListPaneModel.h"

namespace vr::console {

// The colour of a cell's colour word against `palette` (the system colours of
// tree_list_item.h and ListPaneModel.h, else 0x00BBGGRR).
[[nodiscard]] QColor ResolveListColour(uint32_t colour, const QPalette& palette);

// What one cell needs to be drawn.
struct ListPaneCell {
  QRect rect;
  QString text;
  QIcon icon;
  QColor text_colour;
  QColor background;
  bool bold = false;
  bool selected = false;  // the row is selected
  bool focused = false;   // the list has the keyboard focus
};

// Draws a cell: a selected row in the highlight colours while the list has
// the focus, else in window text on button face; the rectangle filled with
// the background; the icon, then the text in one line, vertically centred,
// bold when asked, cut with "..." when it is too wide.
void ListPaneDrawCell(QPainter* painter, const ListPaneCell& cell, const QPalette& palette, const QFont& font);

class ListPaneDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class CListPane : public QTreeView {
  Q_OBJECT

 public:
  // Without `model` the pane makes and owns a ListPaneModel.
  explicit CListPane(QWidget* parent = nullptr, QAbstractItemModel* model = nullptr);

  // The pane's own rows (null when it shows another model).
  [[nodiscard]] ListPaneModel* Rows() const { return m_rows; }

  // ---- Operations on the pane's own rows (-1 without them) ----
  int ListPaneInsertRow(int row, const QString& text);
  int ListPaneSetCellBold(int row, int column, bool bold);
  int ListPaneSetCellTextColor(int row, int column, uint32_t colour);
  int ListPaneFreeRowStyles();
  // One column: the styles freed, the rows and columns deleted. 1, or 0 when
  // the pane has no rows of its own.
  int ListPaneSetSingleColumn(int width, const QString& title);
  // Several columns with their widths (the rows deleted).
  void SetColumns(std::vector<ListPaneColumn> columns);
  // Sizes a column to its contents and its title.
  void AutoSizeColumn(int column);

 private:
  void ApplyWidths();

  ListPaneModel* m_rows = nullptr;
};

}  // namespace vr::console
