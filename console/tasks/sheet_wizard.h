// SheetNewTaskWizard: the console's NewTaskWizard. RunWizard shows a CWizSheet
// modeless on the GUI thread and blocks its worker until the sheet has closed
// (or the console closes); on the GUI thread itself it runs the sheet modally.
//
// LaunchTemplateWizard: the Task Templates page's new task for one template.
// On a worker it fetches the template (its FileName in the catalogue) into
// "Task Templates/" under its base name and opens the sheet on it with the
// targets page (caption 574).
#pragma once

#include <string>

#include "console/shell/core/new_task_wizard.h"
#include "console/tasks/CWizSheet.h"

namespace vr::console {

class SheetNewTaskWizard : public NewTaskWizard {
 public:
  explicit SheetNewTaskWizard(WizardServices& services) : services_(services) {}
  void RunWizard(const NewTaskWizardRequest& request) override;
  WizardServices& Services() { return services_; }

 private:
  WizardServices& services_;
};

// What LaunchTemplateWizard did.
inline constexpr int kTemplateWizardRan = 0;
inline constexpr int kTemplateNotFetched = -1;  // refused name, or no copy to run on

// On the caller's worker: the fetch (a failed one runs on the copy already
// there, when there is one) and the wizard. Text 64763 in a box when there is
// nothing to run on.
int LaunchTemplateWizard(ConsoleContext& ctx, ConsoleUi& ui, ServerRequests& requests, NewTaskWizard& wizard,
                         const std::string& file_name);

// The same on a worker of the console; false when none could start.
bool StartTemplateWizard(SheetNewTaskWizard& wizard, const std::string& file_name);

}  // namespace vr::console
