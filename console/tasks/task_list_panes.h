// What the task list pages (Active Tasks, Scheduled Tasks) share of their
// window: the list of tasks above the detail pane, in a vertical splitter at
// the page's usual place; the list's columns at their starting widths, a
// click on a column's header sorting the list by it (with the wait cursor)
// and marking the header; what a selection, the list's keys and its
// right-click do; the list's selected rows; the detail pane's two columns
// fitted to their texts; and the list's right-click menu. GUI thread only.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include <QString>

#include "console/tasks/task_table_model.h"

class QPoint;
class QSplitter;
class QWidget;

namespace vr::console {

class CListPane;
class ListKeys;

struct TaskListPanes {
  QSplitter* splitter = nullptr;
  CListPane* list = nullptr;
  CListPane* detail = nullptr;
  ListKeys* keys = nullptr;  // owned by the list; set by WireTaskList
};

// What the page does for its list.
struct TaskListActions {
  std::function<void()> show_selected_detail;  // the first selected row's detail, or the pane emptied
  std::function<void()> update_commands;       // the commands' state after a change of the selection
  std::function<bool()> delete_selected;       // the Delete key: true when it started a deletion
  std::function<void(const QPoint&)> context_menu;
};

// Builds the panes in `page` (sized 580 x 380, the size its controls are
// laid out from): the list over `model`, named `list_name`, with extended
// selection and its columns at `widths`; below it the empty detail pane named
// `detail_name`. The list takes three fifths of the height.
[[nodiscard]] TaskListPanes MakeTaskListPanes(QWidget* page, TaskTableBase* model, const QString& list_name,
                                              const QString& detail_name, std::span<const int> widths);

// A change of the selection shows the detail of the first selected row
// (unless a navigation key is held down) and updates the commands; the
// list's keys act when let go (ListKeys: the row a key stops at shows its
// detail, and the list keeps the focus while rows are selected); a right
// click opens the page's menu.
void WireTaskList(QWidget* page, TaskListPanes& panes, TaskListActions actions);

// The selected rows of a list, in list order (none without a list).
[[nodiscard]] std::vector<int> SelectedListRows(const CListPane* list);

// The detail pane's two columns sized to their texts, bold ones included,
// and never below `least_first` and `least_second`.
void FitDetailColumns(CListPane& detail, int least_first, int least_second);

// The list's right-click menu at `at` (in the list's viewport): `items` in
// order, each enabled as `enabled` says of its command; `hovered` is told the
// command under the pointer. The chosen command, 0 for none.
[[nodiscard]] int ExecTaskListMenu(QWidget* page, CListPane& list, const QPoint& at, std::span<const TaskMenuItem> items,
                                   const std::function<bool(int)>& enabled, const std::function<void(int)>& hovered);

}  // namespace vr::console
