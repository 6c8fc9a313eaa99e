// The task list pages' list and detail panes (see task_list_panes.h).
#include "console/tasks/task_list_panes.h"

#include <algorithm>

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QSplitter>

#include "console/shell/widgets/CListPane.h"
#include "console/tasks/list_keys.h"

namespace vr::console {

// Lays out a task list above its detail pane and routes what the user does there to the page's
// callbacks. Building comes first, because wiring uses the list in the returned struct and then
// fills in its key handler. Selection changes and the key handler both lead to the show and update
// callbacks, and the handler's navigation state decides whether a selection change shows the
// detail itself. The menu helper only returns the chosen command, leaving the page to carry it
// out.
TaskListPanes MakeTaskListPanes(QWidget* page, TaskTableBase* model, const QString& list_name,
                                const QString& detail_name, std::span<const int> widths) {
  TaskListPanes panes;
  page->resize(580, 380);
  panes.splitter = new QSplitter(Qt::Vertical, page);
  panes.splitter->setGeometry(7, 7, 566, 336);
  panes.splitter->setChildrenCollapsible(false);

  panes.list = new CListPane(panes.splitter, model);
  panes.list->setObjectName(list_name);
  panes.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  QHeaderView* header = panes.list->header();
  for (size_t c = 0; c < widths.size(); ++c) header->resizeSection(static_cast<int>(c), widths[c]);
  header->setSectionsClickable(true);
  QObject::connect(header, &QHeaderView::sectionClicked, panes.list, [model, header](int column) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool sorted = model->SortByColumn(column);
    QApplication::restoreOverrideCursor();
    if (!sorted) return;
    // The direction is read back after the sort because the model decides it: a first click on
    // column 2 gives ascending, a second click descending.
    header->setSortIndicator(column, model->SortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    header->setSortIndicatorShown(true);
  });

  panes.detail = new CListPane(panes.splitter);
  panes.detail->setObjectName(detail_name);
  panes.splitter->setStretchFactor(0, 3);
  panes.splitter->setStretchFactor(1, 2);
  return panes;
}

void WireTaskList(QWidget* page, TaskListPanes& panes, TaskListActions actions) {
  CListPane* list = panes.list;
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(list, &QWidget::customContextMenuRequested, page, actions.context_menu);
  ListKeys* keys = new ListKeys(
      list,
      [list, show = actions.show_selected_detail, update = actions.update_commands](bool released) {
        show();
        if (!released) return;
        if (!SelectedListRows(list).empty()) list->setFocus();
        update();
      },
      actions.delete_selected);
  // This connects to the selection model the list has now. Setting another model on the list would
  // replace it, so wiring must follow the building of the list.
  QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, page,
                   [keys, show = actions.show_selected_detail, update = actions.update_commands] {
                     // During key navigation the detail is left to the key handler's callback
                     // above, while the commands still follow each change.
                     if (!keys->Navigating()) show();
                     update();
                   });
  panes.keys = keys;
}

std::vector<int> SelectedListRows(const CListPane* list) {
  std::vector<int> rows;
  if (list == nullptr) return rows;
  for (const QModelIndex& i : list->selectionModel()->selectedRows()) rows.push_back(i.row());
  // The selection model promises no row order, and callers take the first entry as the topmost
  // selected row.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void FitDetailColumns(CListPane& detail, int least_first, int least_second) {
  const int least[2] = {least_first, least_second};
  QHeaderView* header = detail.header();
  for (int c = 0; c < 2; ++c) {
    detail.AutoSizeColumn(c);
    // The measured width gets a tenth more plus 20 pixels: 100 becomes 130, which a least width of
    // 150 would still override.
    header->resizeSection(c, std::max(least[c], header->sectionSize(c) * 11 / 10 + 20));
  }
}

int ExecTaskListMenu(QWidget* page, CListPane& list, const QPoint& at, std::span<const TaskMenuItem> items,
                     const std::function<bool(int)>& enabled, const std::function<void(int)>& hovered) {
  QMenu menu(page);
  for (const TaskMenuItem& item : items) {
    if (item.command == 0) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromLatin1(item.text));
    action->setEnabled(enabled(item.command));
    action->setData(item.command);
    QObject::connect(action, &QAction::hovered, page, [hovered, command = item.command] { hovered(command); });
  }
  QAction* chosen = menu.exec(list.viewport()->mapToGlobal(at));
  // Command 0 marks separators, so it can also stand for a menu closed without a choice. The
  // action belongs to the local menu and is read before that goes away.
  return chosen ? chosen->data().toInt() : 0;
}

}  // namespace vr::console
