// The dispatcher's report messages on their way to the report side (see
// reports_link.h).
#include "console/shell/core/reports_link.h"

#include <utility>

#include "common/proto/messages.h"

namespace vr::console {

ReportsLink::ReportsLink(Post post) : post_(std::move(post)) {}

void ReportsLink::AttachDialog(ReportStepTarget* job) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Steps left over from an earlier job are dropped with the change. drain_posted_ is left alone
  // on purpose: a Drain already posted still runs and will serve the new job's steps.
  dialog_ = job;
  steps_.clear();
}

void ReportsLink::DetachDialog(const ReportStepTarget* job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dialog_ != job) return;
  dialog_ = nullptr;
  steps_.clear();
}

bool ReportsLink::DialogOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dialog_ != nullptr;
}

int32_t ReportsLink::Progress(uint32_t id, std::span<const uint8_t> data) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dialog_ == nullptr) return 2;
    // Only the last queued step can be replaced, so a parse progress never moves ahead of a
    // different step queued after it.
    if (id == proto::kMsgReportParseProgress && !steps_.empty() && steps_.back().id == id) {
      steps_.back().data.assign(data.begin(), data.end());
    } else if (steps_.size() < kMaxQueuedSteps) {
      steps_.push_back({id, std::vector<uint8_t>(data.begin(), data.end())});
    }
    // At most one Drain is pending or running. A step queued while it runs is picked up by its
    // loop, so no second post is needed.
    if (!drain_posted_) post = drain_posted_ = true;
  }
  // Called after mutex_ is released, because Drain takes the same mutex.
  if (post) post_([this] { Drain(); });
  return 1;
}

void ReportsLink::Drain() {
  for (;;) {
    Step step;
    ReportStepTarget* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The empty check and the reset of the flag share one hold of the lock. Otherwise a step
      // queued between them would see the flag set, post nothing and stay in the queue.
      if (steps_.empty() || dialog_ == nullptr) {
        drain_posted_ = false;
        steps_.clear();
        return;
      }
      step = std::move(steps_.front());
      steps_.pop_front();
      // Copied so the call below runs without the lock; a job that detaches itself there locks
      // mutex_ again.
      target = dialog_;
    }
    // The GUI thread is the only one that attaches and detaches: the target
    // stays while it runs (it may detach itself in the call; the next turn
    // then finds none).
    target->OnReportStep(step.id, std::move(step.data));
  }
}

void ReportsLink::AttachFolders(ReportFolderTarget* target) {
  std::lock_guard<std::mutex> lock(folders_mutex_);
  folders_ = target;
}

void ReportsLink::DetachFolders(const ReportFolderTarget* target) {
  std::lock_guard<std::mutex> lock(folders_mutex_);
  if (folders_ == target) folders_ = nullptr;
}

void ReportsLink::FolderListReady(const std::string& remote_path) {
  // Holding the lock through the call means DetachFolders returns only after a running notice has
  // ended, so the target can then be destroyed. The target must not attach or detach from inside
  // the notice, since the mutex is not recursive.
  std::lock_guard<std::mutex> lock(folders_mutex_);
  if (folders_ != nullptr) folders_->OnFolderListReady(remote_path);
}

void ReportsLink::FoldersChanged() {
  std::lock_guard<std::mutex> lock(folders_mutex_);
  if (folders_ != nullptr) folders_->OnFoldersChanged();
}

}  // namespace vr::console
