// The Tasks tab view with its pages (see tasks_tab.h).
#include "console/tasks/tasks_tab.h"

#include "console/tasks/CPageActiveTasks.h"

namespace vr::console {

CTabTasks* MakeTasksTab(TasksPagesEnv& env, CFrameServices* frame, QWidget* parent) {
  auto* active = new CPageActiveTasks(env);
  auto* view = new CTabTasks(frame, parent, nullptr, active, nullptr);
  active->setParent(view);
  return view;
}

void RefreshActiveTasks(CTabTasks* view) {
  auto* page = view ? qobject_cast<CPageActiveTasks*>(view->PageActiveTasks()) : nullptr;
  if (page != nullptr && view->GetActivePage() == page) page->RefreshActiveTasks();
}

}  // namespace vr::console
