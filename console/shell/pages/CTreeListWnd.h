// CTreeListWnd: the tree-list window of the Clients, Groups and antivirus pages.
// A QTreeView over the page's TreeListModel with the console's header
// (CTreeListHeader): a click on a column header sorts the whole tree by that
// column (ascending first, then alternating) and moves the sort mark; a double
// click on a divider fits the column to its widest visible text (plus the
// indent in column 0, plus 10 pixels). Unless the remembered layout holds
// widths the administrator chose, the columns fit their contents (and their
// titles) at the first fill with rows; a width the administrator sets, by
// dragging or by a double click, is remembered with the sort. Key presses, the context menu and double
// clicks are handed to the owning page as signals; the window knows no page.
#pragma once

#include <QList>
#include <QStringList>
#include <QTreeView>

#include "console/shell/pages/tree_list_model.h"

#include "console/shell/widgets/client_search.h"

namespace vr::console {

class CTreeListHeader;
struct SortMemory;

class CTreeListWnd : public QTreeView {
  Q_OBJECT

 public:
  explicit CTreeListWnd(QWidget* parent = nullptr);

  // Columns with their titles and widths; check boxes in column 0 when asked;
  // `memory` (kept by the console, outliving the window) remembers every sort.
  void Initialize(const QStringList& titles, const QList<int>& widths, bool checkBoxes, SortMemory* memory);
  TreeListModel* Model() const { return m_model; }
  CTreeListHeader* Header() const { return m_header; }

  // Replaces the rows and sorts them as remembered (column 0 ascending when
  // nothing is remembered yet).
  void Refill(std::vector<TreeListRow> rows);
  // Sorts by `column`: after a header click in the direction the click gives,
  // else in the remembered direction; the mark and the memory follow.
  void SortByColumn(int column, bool fromHeaderClick);
  // The width a divider double-click gives `column`.
  [[nodiscard]] int FitWidth(int column) const;

  // The highlighted row (invalid when none).
  [[nodiscard]] QModelIndex Highlighted() const { return currentIndex().siblingAtColumn(0); }

 signals:
  // A key went down (after the tree handled it).
  void keyPressed(int key, Qt::KeyboardModifiers modifiers);
  // The context menu was asked for at `globalPos`.
  void contextMenuAt(QPoint globalPos);
  // A double click at `pos` (viewport coordinates).
  void doubleClickedAt(QPoint pos);
  // The administrator chose a sort or a column width (the memory holds it).
  void layoutChosen();
  // The highlighted row or a check mark changed (the page's toolbar state).
  void stateChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void UpdateSortMarks();
  // Every column as wide as its widest text and its title.
  void FitColumns();
  // The widths of now into the memory.
  void RememberWidths();
  // Pixels from the start of column 0 to the text of `index`'s row.
  [[nodiscard]] int TextIndent(const QModelIndex& index) const;

  TreeListModel* m_model;
  CTreeListHeader* m_header;
  SortMemory* m_memory = nullptr;
  bool m_fitOnFill = true;   // no chosen widths: fit at the first fill with rows
  bool m_applying = false;   // widths set by the window itself, not chosen
};

// The top-level rows of a tree-list window as the client search sees them.
class CTreeListSearchRows : public SearchTarget {
 public:
  explicit CTreeListSearchRows(CTreeListWnd* tree) : m_tree(tree) {}
  int RowCount() const override { return m_tree->Model()->TopLevelCount(); }
  QString CellText(int row, int column) const override;
  void SetRowColour(int row, uint32_t colour) override;
  void SetRowChecked(int row) override;
  void SetRowSelected(int row, bool selected) override;
  void ScrollToRow(int row) override;

 private:
  CTreeListWnd* m_tree;
};

}  // namespace vr::console
