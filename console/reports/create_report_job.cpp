// One report job of the create-report dialog (see create_report_job.h).
#include "console/reports/create_report_job.h"

#include <filesystem>
#include <utility>

#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

// Sends one report job to the server and brings the finished report into the results folder. Start
// and Download leave the network waits to workers, whose results return through PostBack to the
// GUI thread. There steps_ turns each result or server message into an effect that Apply carries
// out; a download effect starts the next worker, which ends in UnpackReportCopy. steps_, running_
// and attached_ change on the GUI thread only, so they have no lock.
bool UnpackReportCopy(const std::string& package, const std::string& folder, const std::string& member,
                      const std::string& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // create_directories returns true only when it makes a folder, so leftovers of an earlier run
  // must go first.
  fs::remove_all(folder, ec);
  bool ok = IsPlainReportName(member) && fs::create_directories(folder, ec) && PackageExtract(package, folder) == 1;
  if (ok) {
    const fs::path unpacked = fs::path(folder) / member;
    const fs::file_status st = fs::symlink_status(unpacked, ec);
    ok = !ec && fs::is_regular_file(st);
    if (ok) {
      fs::rename(unpacked, target, ec);
      // The result is taken before the clean-up, which reuses ec and whose own failures do not
      // count.
      ok = !ec;
    }
  }
  fs::remove_all(folder, ec);
  fs::remove(package, ec);
  return ok;
}

// Members are set in the order the class declares them: job_path_ needs stem_ before it, and
// report_file_ reads answers.name before answers is moved away.
CreateReportJob::CreateReportJob(ConsoleContext& ctx, ConsoleUi& ui, ReportsLink& link, std::string stem,
                                 ReportWizardAnswers answers, Hooks hooks)
    : ctx_(ctx),
      ui_(ui),
      link_(link),
      stem_(std::move(stem)),
      job_path_(stem_ + ".maker"),
      report_file_(answers.name + ".rep"),
      answers_(std::move(answers)),
      hooks_(std::move(hooks)),
      self_(std::make_shared<CreateReportJob*>(this)) {}

CreateReportJob::~CreateReportJob() {
  if (attached_) link_.DetachDialog(this);
  *self_ = nullptr;
  (void)workers_.stop_and_join(ConsoleContext::kWorkerJoinLimit);
  // The files go after the wait for the workers, which may still be reading or writing them.
  std::error_code ec;
  std::filesystem::remove(job_path_, ec);
  std::filesystem::remove(stem_ + ".xip", ec);
  std::filesystem::remove_all(stem_, ec);
}

// The queued function holds the job weakly: it finds a null pointer once the destructor has
// cleared *self_, or nothing to lock once self_ is gone, and does nothing in either case.
void CreateReportJob::PostBack(std::function<void(CreateReportJob&)> fn) {
  ui_.run_on_gui([weak = std::weak_ptr<CreateReportJob*>(self_), fn = std::move(fn)] {
    const auto self = weak.lock();
    if (self && *self) fn(**self);
  });
}

bool CreateReportJob::StartWorker(const char* name, std::function<void(std::stop_token)> fn) {
  const bool started = workers_.start(name, [this, fn = std::move(fn)](std::stop_token stop) {
    fn(stop);
    PostBack([](CreateReportJob& job) {
      // The send worker may still be counted when a server step starts the download: running_ then
      // goes 2, 1, 0 and the hook runs once, at 0.
      if (--job.running_ == 0 && job.hooks_.worker_ended) job.hooks_.worker_ended();
    });
  });
  if (started) ++running_;
  return started;
}

bool CreateReportJob::Start() {
  const proto::ReportJob job = MakeReportJob(answers_);
  const std::string problem = proto::check_report_job(job);
  if (!problem.empty()) {
    ctx_.log().log_stamped("REPORT: the report job was not sent: %s", printable_text(problem).c_str());
    Apply(steps_.OnJobSent(0));
    return false;
  }
  if (!write_file_atomic(job_path_, proto::encode_report_job(job))) {
    ctx_.log().log_stamped("REPORT: the report job file %s cannot be written", printable_text(job_path_).c_str());
    Apply(steps_.OnJobSent(0));
    return false;
  }
  // Attached before the worker starts, so that a step the server sends right after the request
  // finds the job.
  link_.AttachDialog(this);
  attached_ = true;
  ConsoleContext* ctx = &ctx_;
  ConsoleUi* ui = &ui_;
  const std::string path = job_path_;
  const bool started = StartWorker("ReportJobSend", [this, ctx, ui, path](std::stop_token stop) {
    const int32_t status = ServerRequests(*ctx, *ui, {}, std::move(stop)).RequestMakeReport(path);
    PostBack([status](CreateReportJob& job) { job.Apply(job.steps_.OnJobSent(status)); });
  });
  if (!started) Apply(steps_.OnJobSent(0));
  return started;
}

// running_ is left alone: a stopped worker still hands back its end, so WorkerRunning can stay
// true for a while after this.
void CreateReportJob::Cancel() {
  workers_.request_stop();
  if (attached_) {
    link_.DetachDialog(this);
    attached_ = false;
  }
}

void CreateReportJob::OnReportStep(uint32_t id, std::vector<uint8_t> data) {
  Apply(steps_.OnServerMessage(id, data));
}

void CreateReportJob::Apply(const ReportStepEffect& effect) {
  if (hooks_.rows_changed) hooks_.rows_changed();
  switch (effect.kind) {
    case ReportStepEffect::kNone: return;
    case ReportStepEffect::kDownload: Download(effect.remote_path, effect.local_name); return;
    case ReportStepEffect::kFailed:
      // attached_ is cleared along with the detach, so a later Cancel or the destructor does not
      // detach a second time.
      if (attached_) {
        link_.DetachDialog(this);
        attached_ = false;
      }
      if (hooks_.failed) hooks_.failed(effect.box_text);
      return;
    case ReportStepEffect::kFinished: {
      if (attached_) {
        link_.DetachDialog(this);
        attached_ = false;
      }
      char line[1024];
      std::snprintf(line, sizeof line, LoadResText(kTextReportCreated), printable_text(effect.local_name).c_str());
      ctx_.log().log_stamped("%s", line);
      if (hooks_.finished) hooks_.finished(effect.local_name);
      return;
    }
  }
}

void CreateReportJob::Download(const std::string& remote, const std::string& local_name) {
  const auto copy = LocalReportCopyName(kDefaultReportFolder, ctx_.server_name(), local_name);
  if (!copy) {
    ctx_.log().log_stamped("REPORT: no local name for report %s of server %s", printable_text(local_name).c_str(),
                           printable_text(ctx_.server_name()).c_str());
    Apply(steps_.OnDownloaded(-1));
    return;
  }
  const std::string package = stem_ + ".xip";
  const std::string folder = stem_ + "/";
  const std::string target = ctx_.results_folder() + *copy;
  ConsoleContext* ctx = &ctx_;
  ConsoleUi* ui = &ui_;
  const bool started = StartWorker("ReportProgressThread", [this, ctx, ui, remote, local_name, package, folder,
                                                           target](std::stop_token stop) {
    ServerRequests requests(*ctx, *ui, {}, stop);
    int last_percent = -1;
    requests.on_progress = [this, &last_percent](uint64_t done, uint64_t total) {
      // One hand-over per percent at most, whatever the number of blocks.
      const int percent = total == 0 ? 0 : static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
      // With a total of 2048, 512 bytes give 25 and 520 give 25 again, which is dropped; 533 give
      // 26. The start value of -1 lets the first call through even at 0.
      if (percent == last_percent) return;
      last_percent = percent;
      PostBack([done, total](CreateReportJob& job) {
        job.steps_.OnDownloadProgress(done, total);
        if (job.hooks_.rows_changed) job.hooks_.rows_changed();
      });
    };
    const int32_t rc = requests.GetServerFile(remote, package);
    if (rc != 0) {
      ctx->log().log_stamped("REPORT: the report %s was not downloaded (%d)", printable_text(remote).c_str(), rc);
    }
    // Posted before the unpacking starts, so steps_ is told of the download ahead of the unpack
    // result.
    PostBack([rc](CreateReportJob& job) { job.Apply(job.steps_.OnDownloaded(rc)); });
    if (rc != 0) {
      std::error_code ec;
      std::filesystem::remove(package, ec);
      return;
    }
    // The stop token is looked at only before unpacking; a Cancel during it does not break it off.
    // When the stop came earlier, the package stays until the destructor removes it.
    const bool ok = !stop.stop_requested() && UnpackReportCopy(package, folder, local_name, target);
    if (!ok) ctx->log().log_stamped("REPORT: the report %s was not unpacked", printable_text(local_name).c_str());
    PostBack([ok](CreateReportJob& job) { job.Apply(job.steps_.OnUnpacked(ok)); });
  });
  if (!started) Apply(steps_.OnDownloaded(-1));
}

}  // namespace vr::console
