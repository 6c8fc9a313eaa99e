// ReportsLink: how the dispatcher's report messages reach the report side of
// the console, without the dispatcher ever waiting for the GUI thread.
//
// The create-report dialog's job attaches itself while it runs (GUI thread).
// A step message (10080-10092, 10095) is answered at once from the published
// "dialog open" state: 2 when no job is attached (the server's report maker
// stops), else 1 after the step was queued; the queued steps run on the GUI
// thread in their order. The queue is bounded: a parse progress (10081) replaces
// the one queued before it, and beyond kMaxQueuedSteps a step is dropped (and
// still answered 1: the job reads the next one).
//
// The folder-list notices (10071, 10078) go to the attached folder target
// (ReportJobs), which must not wait in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vr::console {

// The create-report dialog's job. GUI thread only.
class ReportStepTarget {
 public:
  virtual ~ReportStepTarget() = default;
  virtual void OnReportStep(uint32_t id, std::vector<uint8_t> data) = 0;
};

// The report folders' notices. Called on the dispatcher's thread; must not wait.
class ReportFolderTarget {
 public:
  virtual ~ReportFolderTarget() = default;
  virtual void OnFolderListReady(const std::string& remote_path) = 0;  // 10071
  virtual void OnFoldersChanged() = 0;                                  // 10078
};

class ReportsLink {
 public:
  static constexpr size_t kMaxQueuedSteps = 64;
  // `post` runs a function on the GUI thread, queued (ConsoleUi::run_on_gui).
  using Post = std::function<void(std::function<void()>)>;
  explicit ReportsLink(Post post);

  // GUI thread. A detach of a job that is not the attached one changes nothing;
  // the steps queued for a job that goes are dropped.
  void AttachDialog(ReportStepTarget* job);
  void DetachDialog(const ReportStepTarget* job);
  // Any thread.
  [[nodiscard]] bool DialogOpen() const;

  // The dispatcher's thread: a step message; 2 no dialog, 1 queued.
  int32_t Progress(uint32_t id, std::span<const uint8_t> data);

  // Any thread.
  void AttachFolders(ReportFolderTarget* target);
  void DetachFolders(const ReportFolderTarget* target);
  void FolderListReady(const std::string& remote_path);  // 10071
  void FoldersChanged();                                  // 10078

 private:
  struct Step {
    uint32_t id;
    std::vector<uint8_t> data;
  };
  void Drain();  // GUI thread

  Post post_;
  mutable std::mutex mutex_;
  ReportStepTarget* dialog_ = nullptr;  // guarded by mutex_
  std::deque<Step> steps_;              // guarded by mutex_
  bool drain_posted_ = false;           // guarded by mutex_
  std::mutex folders_mutex_;            // held while a folder target is called
  ReportFolderTarget* folders_ = nullptr;
};

}  // namespace vr::console
