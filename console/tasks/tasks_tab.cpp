// The Tasks tab view with its pages (see tasks_tab.h).
#include "console/tasks/tasks_tab.h"

#include "console/tasks/CPageActiveTasks.h"
#include "console/tasks/CPageTaskTemplates.h"
#include "console/tasks/CPageSchedTasks.h"

namespace vr::console {

// Creates the pages before the view, whose constructor takes them, then makes the view their
// parent so that Qt deletes them with it.
CTabTasks* MakeTasksTab(TasksPagesEnv& env, CFrameServices* frame, QWidget* parent) {
  auto* templates = new CPageTaskTemplates(env);
  auto* active = new CPageActiveTasks(env);
  auto* scheduled = new CPageSchedTasks(env);
  auto* view = new CTabTasks(frame, parent, templates, active, scheduled);
  templates->setParent(view);
  active->setParent(view);
  scheduled->setParent(view);
  return view;
}

void RefreshActiveTasks(CTabTasks* view) {
  auto* page = view ? qobject_cast<CPageActiveTasks*>(view->PageActiveTasks()) : nullptr;
  // A null view leaves the page null too, and a page that is not current is not refreshed.
  if (page != nullptr && view->GetActivePage() == page) page->RefreshActiveTasks();
}

}  // namespace vr::console
