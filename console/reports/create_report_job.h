// CreateReportJob: one report made by the server for the create-report dialog,
// without widgets. It writes the job file (its own name in Temp, removed when
// the job goes), announces it to the server (10079) on a worker, follows the
// server's steps (queued to the GUI thread by ReportsLink), downloads the
// packed report on a worker with its progress, unpacks it into a folder of its
// own and moves the one report into "Task Results/" as
// "default_<server>_<name>".
//
// Threads: every method and every hook runs on the GUI thread; the network
// waits on the job's own workers, which hand their results back through
// ConsoleUi::run_on_gui. Cancel stops a transfer by its stop token and returns
// at once; `worker_ended` tells when the last worker has finished, so the
// dialog can go without waiting. The destructor stops and joins the workers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/worker_pool.h"
#include "console/reports/report_job.h"
#include "console/reports/report_steps.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/reports_link.h"

namespace vr::console {

// Unpacks `package` into the emptied `folder` (made when missing) and moves its
// member `member` (a plain name; a regular file, not a link) to `target`. The
// folder and the package are removed afterwards. False when any step fails.
bool UnpackReportCopy(const std::string& package, const std::string& folder, const std::string& member,
                      const std::string& target);

class CreateReportJob : public ReportStepTarget {
 public:
  struct Hooks {
    std::function<void()> rows_changed;
    std::function<void(uint32_t box_text)> failed;       // the box to show; then the dialog closes
    std::function<void(const std::string& local_name)> finished;
    std::function<void()> worker_ended;                  // no worker runs any more
  };

  // `stem`: the job's own files' stem in Temp (ReportJobs::NextJobStem), e.g.
  // "<Temp>/report.3": "<stem>.maker", "<stem>.xip" and the folder "<stem>/".
  CreateReportJob(ConsoleContext& ctx, ConsoleUi& ui, ReportsLink& link, std::string stem,
                  ReportWizardAnswers answers, Hooks hooks);
  ~CreateReportJob() override;
  CreateReportJob(const CreateReportJob&) = delete;
  CreateReportJob& operator=(const CreateReportJob&) = delete;

  // Writes the job file and sends it; false (and `failed` with its box) when
  // the job is refused or cannot be written or no worker starts.
  bool Start();
  // Stops the transfer under way (the job stays failed or where it was).
  void Cancel();
  [[nodiscard]] bool WorkerRunning() const { return running_ > 0; }

  const ReportSteps& Steps() const { return steps_; }
  const std::string& ReportFile() const { return report_file_; }  // name + ".rep"
  const std::string& JobPath() const { return job_path_; }

  // ReportStepTarget: a server step, on the GUI thread.
  void OnReportStep(uint32_t id, std::vector<uint8_t> data) override;

 private:
  void Apply(const ReportStepEffect& effect);
  bool StartWorker(const char* name, std::function<void(std::stop_token)> fn);
  // Runs `fn` on the GUI thread while the job exists.
  void PostBack(std::function<void(CreateReportJob&)> fn);
  void Download(const std::string& remote, const std::string& local_name);

  ConsoleContext& ctx_;
  ConsoleUi& ui_;
  ReportsLink& link_;
  std::string stem_, job_path_, report_file_;
  ReportWizardAnswers answers_;
  Hooks hooks_;
  ReportSteps steps_;
  int running_ = 0;  // workers started and not yet reported ended (GUI thread)
  bool attached_ = false;
  std::shared_ptr<CreateReportJob*> self_;  // posted results find the job through it
  WorkerPool workers_;                      // last: stopped and joined first
};

}  // namespace vr::console
