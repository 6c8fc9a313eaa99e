// The Tasks tab view with its built pages, and what they are built with.
// The Task Templates, Active Tasks and Scheduled Tasks pages are built here.
#pragma once

#include <functional>
#include <string>

#include <QWidget>

#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/tasks_page_link.h"
#include "console/shell/ui/tab_views.h"
#include "console/shell/ui/wait_dialogs.h"
#include "console/shell/widgets/widget_messages.h"

namespace vr::console {

class CFrameServices;

struct TasksPagesEnv {
  ConsoleContext& ctx;
  ConsoleUi& ui;
  CWaitDialogHost* wait = nullptr;  // the console's wait dialog (none in some tests)
  MessageBoxFn box = DefaultMessageBox();
  // Where the Active Tasks and Scheduled Tasks pages take the task and
  // scheduler notices (the window bridge's link; null: the pages get none).
  TasksPageLink* link = nullptr;
  // Starts the new-task wizard on a template (its FileName) on a worker of
  // the console; false when none could start. Null: the Task Templates page
  // starts none.
  std::function<bool(const std::string& file_name)> start_wizard = nullptr;
};

// `env` outlives the view.
[[nodiscard]] CTabTasks* MakeTasksTab(TasksPagesEnv& env, CFrameServices* frame, QWidget* parent = nullptr);

// The frame's refresh of the Active Tasks list (timer 7545): the page of the
// shown Tasks view, when it is the current page.
void RefreshActiveTasks(CTabTasks* view);

}  // namespace vr::console
