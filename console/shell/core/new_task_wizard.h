// How the console's core opens the new-task wizard (the wizard sheet of the
// task pages): the pages' implementation runs the sheet modally; tests use
// RecordingNewTaskWizard (testing/).
#pragma once

#include <cstdint>
#include <string>

namespace vr::console {

// What the wizard is opened with.
struct NewTaskWizardRequest {
  std::string template_path;      // the task template (a local copy) the task is made from
  std::string caption;            // the sheet's caption
  uint32_t watermark_bitmap = 0;  // bitmap ids of the sheet's pictures
  uint32_t header_bitmap = 0;
  bool targets_page = true;       // false: the targets are those the template names
};

class NewTaskWizard {
 public:
  virtual ~NewTaskWizard() = default;
  // Runs the wizard in wizard mode and returns after it closed. Called from a
  // worker: the implementation shows the sheet on the GUI thread and blocks the
  // caller until it closes.
  virtual void RunWizard(const NewTaskWizardRequest& request) = 0;
};

}  // namespace vr::console
