// The console's multi-column tree: a tree whose rows carry one text per column
// (TreeListItem records), drawn under a CTreeListHeader with sort marks. The
// pages that list clients, groups, antivirus states, tasks and templates show
// their tables through it.
//
// Each row's record is owned by its item and freed with it. Rows can be bold and
// coloured; cell texts wider than their column are cut with "...". With the
// full-row flag (the default) a click selects the whole row and selected rows
// are filled with the highlight colour; without it selected rows keep their own
// colour. With check boxes on, a click on a row toggles its check box; Ctrl+click
// toggles the row's selection instead. A click right of the last column changes
// nothing.
//
// The owning window connects the signals (left and right button, double click,
// selection change, key press); the control knows no page.
#pragma once

#include <cstdint>
#include <memory>

#include <QList>
#include <QIcon>
#include <QTreeWidget>

class QPainter;

#include "console/shell/widgets/tree_list_item.h"

namespace vr::console {

class CTreeListHeader;

class CTreeListCtrl : public QTreeWidget {
  Q_OBJECT

 public:
  explicit CTreeListCtrl(QWidget* parent = nullptr);
  ~CTreeListCtrl() override;

  CTreeListHeader* Header() const { return m_header; }
  // Column titles and widths (pixels); replaces the columns.
  void SetColumns(const QStringList& titles, const QList<int>& widths);
  void SetColumnAlignment(int column, Qt::Alignment alignment);
  [[nodiscard]] Qt::Alignment ColumnAlignment(int column) const;
  void SetImageList(QList<QIcon> images) { m_images = std::move(images); }
  void SetFullRow(bool on);
  [[nodiscard]] bool IsFullRow() const { return m_fullRow; }
  // Rows with a check box (off at construction; rows inserted after get one).
  void SetCheckBoxes(bool on) { m_checkBoxes = on; }

  // A new row under `parent` (null: top level) after `after` (null: last), with
  // column 0's text and the images of the image list (-1: none).
  QTreeWidgetItem* InsertItem(const QString& text, int image, int selectedImage,
                              QTreeWidgetItem* parent = nullptr, QTreeWidgetItem* after = nullptr);
  // False when the item has no record.
  bool SetItemText(QTreeWidgetItem* item, int column, const QString& text);
  [[nodiscard]] QString GetItemText(QTreeWidgetItem* item, int column) const;
  void SetItemData(QTreeWidgetItem* item, uint32_t data);
  [[nodiscard]] uint32_t GetItemData(QTreeWidgetItem* item) const;
  // Bold rows use the bold form of the control's font.
  void SetItemBold(QTreeWidgetItem* item, bool bold);
  // 0 when the item has no record. Colours are 0x00BBGGRR or a system colour.
  int SetItemColor(QTreeWidgetItem* item, uint32_t colour, bool redraw);
  // The item's record; null when it has none.
  [[nodiscard]] static TreeListItem* GetItemRecord(QTreeWidgetItem* item);
  // Frees the item's row and its descendants; false (nothing deleted) when the
  // item has no record.
  bool DeleteItem(QTreeWidgetItem* item);
  // Frees the records of `first` and its following siblings and of all their
  // descendants; the rows stay, without records.
  void DeleteItemData(QTreeWidgetItem* first);
  void DeleteAllItems();
  // Position among the top-level rows; 0 for an empty tree; the number of
  // top-level rows for an item that is not one of them.
  [[nodiscard]] int GetRootItemIndex(QTreeWidgetItem* item) const;
  void UpdateColumnsWidth();
  [[nodiscard]] int TotalColumnsWidth() const { return m_totalWidth; }
  // Lays the header, the rows and the scroll bars out again.
  void RepositionControls();

  void SetCheck(QTreeWidgetItem* item, bool checked);
  [[nodiscard]] bool GetCheck(QTreeWidgetItem* item) const;
  // Sorts every level by the column in natural order and moves the sort mark.
  void SortByColumn(int column, bool ascending);
  [[nodiscard]] int SortedColumn() const { return m_sortColumn; }
  [[nodiscard]] bool SortedAscending() const { return m_sortAscending; }

  // Draws a cell text from the left of `area` the console's way: cut with "..." when wider
  // than the column of `width` pixels (ElideCellText), nothing in a column of 4
  // pixels or less; single line, vertically centred, with the column's alignment.
  static void DrawCellText(QPainter& painter, const QString& text, const QRect& area, int width,
                           Qt::Alignment alignment);

  // Colour to draw a row in (system colours resolved against the palette).
  [[nodiscard]] QColor ResolveColour(uint32_t colour) const;

 signals:
  void leftButtonPressed(Qt::KeyboardModifiers modifiers, QPoint point);
  void rightButtonPressed(Qt::KeyboardModifiers modifiers, QPoint point);
  void doubleClickedAt(Qt::KeyboardModifiers modifiers, QPoint point);
  void selectionChangedNotice();
  void keyPressed(int key);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // True when x (viewport) lies on the expand button of the item's row.
  bool OnExpandButton(QTreeWidgetItem* item, int x) const;
  void ToggleCheck(QTreeWidgetItem* item);
  void OnHeaderClicked(int column);

  CTreeListHeader* m_header;
  QList<QIcon> m_images;
  bool m_fullRow = true;
  bool m_checkBoxes = false;
  int m_totalWidth = 0;
  int m_sortColumn = -1;
  bool m_sortAscending = true;
};

}  // namespace vr::console
