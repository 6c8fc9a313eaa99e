// RecordingNewTaskWizard: a NewTaskWizard for tests. Each run is recorded with
// its request, the template file's text at that moment and the console's
// new-task wizard flag as the wizard found it.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "console/shell/core/new_task_wizard.h"

namespace vr::console::testing {

class RecordingNewTaskWizard : public NewTaskWizard {
 public:
  struct Run {
    NewTaskWizardRequest request;
    std::string template_text;  // empty when the file could not be read
    uint32_t flag = 0;
  };

  // The flag the wizard reads (the context's new_task_wizard_flag); may be null.
  explicit RecordingNewTaskWizard(const std::atomic<uint32_t>* flag = nullptr) : flag_(flag) {}

  void RunWizard(const NewTaskWizardRequest& request) override {
    std::ifstream in(request.template_path, std::ios::binary);
    Run run{request, std::string(std::istreambuf_iterator<char>(in), {}), flag_ != nullptr ? flag_->load() : 0};
    std::lock_guard<std::mutex> l(mutex_);
    runs_.push_back(std::move(run));
  }

  std::vector<Run> runs() const {
    std::lock_guard<std::mutex> l(mutex_);
    return runs_;
  }

 private:
  const std::atomic<uint32_t>* flag_;
  mutable std::mutex mutex_;
  std::vector<Run> runs_;
};

}  // namespace vr::console::testing
