// ReportJobs: the console's report work that the Reports page and the report
// wizard build on, without widgets.
//
//  - The server's report folder list: RequestReportFolderList sends 10070 on a
//    worker; the server's answer 10071 (through ReportsLink) names the packed
//    list, which one worker at a time fetches, unpacks, decodes and removes. A
//    10071 arriving during a fetch waits; only the newest waiting one is kept.
//    The list goes to the sink on the GUI thread; entries that are not plain
//    names are dropped (and logged). An unusable name, a failed fetch, unpack or
//    decode keeps the sink's old list. 10078 asks for the list again.
//  - Local copies of server reports ("Task Results/<folder>_<server>_<file>"):
//    those of a delete list are deleted; a move deletes those of its list too
//    (a renamed copy could take the place of the target folder's copy of
//    another report) and then tells the server (10094).
//  - The create-report job's files get names of their own (NextJobStem).
//
// Threads: the constructor, the destructor, SetSink and the sink's calls are
// on the GUI thread; OnFolderListReady and OnFoldersChanged come from the
// dispatcher and never wait. The destructor stops and joins the workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/base/worker_pool.h"
#include "common/proto/report_records.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/reports_link.h"

namespace vr::console {

// What the Reports page shows of the report work. GUI thread only.
class ReportFoldersSink {
 public:
  virtual ~ReportFoldersSink() = default;
  // The server's folders and reports, in the list's order.
  virtual void LoadFolderList(const proto::ReportFolderList& list) = 0;
  // A report the create-report dialog made (its file name, "<name>.rep", in the
  // server's "default" folder).
  virtual void ShowCreatedReport(const std::string& report_file) = 0;
};

// The entries of a decoded list that may be shown: plain names only. The
// dropped ones are named in `*dropped`.
void KeepPlainEntries(proto::ReportFolderList& list, std::vector<std::string>* dropped);

class ReportJobs : public ReportFolderTarget {
 public:
  ReportJobs(ConsoleContext& ctx, ConsoleUi& ui, ReportsLink& link);
  ~ReportJobs() override;
  ReportJobs(const ReportJobs&) = delete;
  ReportJobs& operator=(const ReportJobs&) = delete;

  // GUI thread. Null detaches.
  void SetSink(ReportFoldersSink* sink);
  ReportFoldersSink* Sink() const { return sink_; }

  ConsoleContext& Context() const { return ctx_; }
  ConsoleUi& Ui() const { return ui_; }
  ReportsLink& Link() const { return link_; }

  // Whether a create-report dialog is open (the wizard then does not start):
  // its job takes steps, or its window is still shown.
  [[nodiscard]] bool ProgressDialogOpen() const { return link_.DialogOpen() || dialogs_ > 0; }
  // GUI thread: a create-report dialog's window came and went.
  void DialogShown() { ++dialogs_; }
  void DialogGone() { --dialogs_; }

  // 10070 on a worker; false when no worker started (the console closes).
  bool RequestReportFolderList();

  // Deletes the local copies of the reports of a delete list; the number deleted,
  // or -1 when the list cannot be read.
  int DeleteLocalCopiesOfList(const std::string& list_path);
  // Deletes the local copies of a move list's reports, then sends 10094 with the
  // list's path on a worker; `done` gets the server's status (negative: 0) on
  // the GUI thread. False when the list cannot be read or no worker started.
  bool MoveReports(const std::string& list_path, std::function<void(int32_t)> done);

  // The path of the local copy of report `file` of server folder `folder` in
  // "Task Results/", confined to that folder by its resolved path; nothing
  // when a name is not plain or the path leads out.
  std::optional<std::string> LocalCopyPath(const std::string& folder, const std::string& file) const;

  // One report fetched from the server on a worker (CReportDownloadDlg):
  // `progress` (done, total) and then `done` (qft's result, 0 fetched) on the
  // GUI thread. Stop() ends the transfer; `done` still comes. Null when no
  // worker started.
  class Fetch {
   public:
    void Stop() { stop_.request_stop(); }

   private:
    friend class ReportJobs;
    std::stop_source stop_;
  };
  std::shared_ptr<Fetch> FetchReport(const std::string& remote, const std::string& local,
                                     std::function<void(uint64_t, uint64_t)> progress,
                                     std::function<void(int32_t)> done);

  // "<Temp>/report.<n>": the stem of a create-report job's own files.
  std::string NextJobStem();

  // ReportFolderTarget (the dispatcher's thread).
  void OnFolderListReady(const std::string& remote_path) override;
  void OnFoldersChanged() override;

  // The number of folder lists handed to the sink (tests).
  [[nodiscard]] int ListsLoaded() const { return lists_loaded_.load(); }

 private:
  void FetchLists(std::stop_token stop);
  // Fetches one list; the decoded list, or nothing (logged).
  std::optional<proto::ReportFolderList> FetchList(const std::string& remote, std::stop_token stop);
  void PostBack(std::function<void(ReportJobs&)> fn);

  ConsoleContext& ctx_;
  ConsoleUi& ui_;
  ReportsLink& link_;
  ReportFoldersSink* sink_ = nullptr;  // GUI thread
  int dialogs_ = 0;                    // GUI thread
  std::mutex mutex_;
  std::optional<std::string> waiting_;  // guarded by mutex_: the newest 10071 not yet fetched
  bool fetching_ = false;               // guarded by mutex_
  std::atomic<uint32_t> next_stem_{0};
  std::atomic<int> lists_loaded_{0};
  std::shared_ptr<ReportJobs*> self_;
  WorkerPool workers_;  // last: stopped and joined first
};

}  // namespace vr::console
