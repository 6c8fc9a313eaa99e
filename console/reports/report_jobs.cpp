// The console's report work without widgets (see report_jobs.h).
#include "console/reports/report_jobs.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "common/base/confine.h"
#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "console/reports/report_job.h"
#include "console/shell/core/result_files.h"
#include "console/shell/core/server_requests.h"

namespace vr::console {

namespace {

// A folder list larger than this is not read (the server's lists are a few
// hundred bytes per report).
constexpr uint64_t kMaxFolderListBytes = 64ull << 20;

}  // namespace

// Does the console's report work on pool workers and hands results to the GUI thread through
// PostBack. A notice from the server leaves a path in waiting_, FetchLists takes it, FetchList
// downloads, unpacks and decodes it, and the sink gets the list with its unusable names removed.
// The mutex guards waiting_ and fetching_, which together keep one list worker running at a time.
// Deleting local copies runs on the caller's thread, while requests and downloads to the server
// run on workers.
void KeepPlainEntries(proto::ReportFolderList& list, std::vector<std::string>* dropped) {
  std::vector<proto::ReportFolderEntry> kept;
  kept.reserve(list.entries.size());
  for (auto& e : list.entries) {
    if (IsPlainReportName(e.name)) {
      kept.push_back(std::move(e));
    } else if (dropped) {
      dropped->push_back(e.name);
    }
  }
  list.entries = std::move(kept);
}

ReportJobs::ReportJobs(ConsoleContext& ctx, ConsoleUi& ui, ReportsLink& link)
    : ctx_(ctx), ui_(ui), link_(link), self_(std::make_shared<ReportJobs*>(this)) {
  // Attached in the body, when all members are built, since a notice may use the mutex and the
  // workers.
  link_.AttachFolders(this);
}

ReportJobs::~ReportJobs() {
  // The order matters: detach so that no new notice arrives, clear the shared pointer so that
  // calls already posted do nothing, then join the workers while the members they use still exist.
  link_.DetachFolders(this);
  *self_ = nullptr;
  (void)workers_.stop_and_join(ConsoleContext::kWorkerJoinLimit);
}

void ReportJobs::SetSink(ReportFoldersSink* sink) { sink_ = sink; }

void ReportJobs::PostBack(std::function<void(ReportJobs&)> fn) {
  // The closure holds only a weak pointer, so it does not keep the state alive. It runs fn only if
  // the holder still exists and its pointer is not null. The destructor is on the GUI thread too,
  // so the object cannot go away between the test and the call.
  ui_.run_on_gui([weak = std::weak_ptr<ReportJobs*>(self_), fn = std::move(fn)] {
    const auto self = weak.lock();
    if (self && *self) fn(**self);
  });
}

bool ReportJobs::RequestReportFolderList() {
  // The result of the request itself is dropped; true means only that a worker started.
  return workers_.start("RequestReportFolderList", [this](std::stop_token stop) {
    (void)ServerRequests(ctx_, ui_, {}, std::move(stop)).RequestReportFolderScan();
  });
}

void ReportJobs::OnFoldersChanged() { (void)RequestReportFolderList(); }

void ReportJobs::OnFolderListReady(const std::string& remote_path) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_ = remote_path;  // a list waiting before replaced: only the newest counts
  if (fetching_) return;
  // Started with the mutex held, so the new worker waits at its first lock and cannot clear
  // fetching_ before it is set here. If no worker starts, fetching_ stays false and the next
  // notice tries again.
  fetching_ = workers_.start("ReportFolderListThread", [this](std::stop_token stop) { FetchLists(stop); });
}

void ReportJobs::FetchLists(std::stop_token stop) {
  for (;;) {
    std::string remote;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Finding nothing to do and clearing fetching_ happen under one lock. A notice therefore
      // either leaves its path before this test and is served, or sees false and starts a new
      // worker.
      if (!waiting_ || stop.stop_requested()) {
        fetching_ = false;
        return;
      }
      remote = std::move(*waiting_);
      // Moving the string out leaves the optional engaged, so without the reset the loop would
      // take an empty path next.
      waiting_.reset();
    }
    auto list = FetchList(remote, stop);
    // A failed list does not end the worker: a newer one may have come in meanwhile.
    if (!list) continue;
    PostBack([list = std::move(*list)](ReportJobs& jobs) {
      jobs.lists_loaded_.fetch_add(1);
      if (jobs.sink_ != nullptr) jobs.sink_->LoadFolderList(list);
    });
  }
}

std::optional<proto::ReportFolderList> ReportJobs::FetchList(const std::string& remote, std::stop_token stop) {
  namespace fs = std::filesystem;
  const auto name = result_local_name(remote);
  const size_t dot = name ? name->rfind('.') : std::string::npos;
  // The member to read is the package name without its last extension: "list.a.b" gives "list.a".
  // A name with no dot, or with its only dot in front, yields no member name.
  if (!name || dot == std::string::npos || dot == 0) {
    ctx_.log().log_stamped("REPORT: the folder list %s has no usable name", printable_text(remote).c_str());
    return std::nullopt;
  }
  const std::string package = ctx_.temp_folder() + *name;
  const std::string folder = ctx_.temp_folder() + "reportlist/";
  const std::string member = name->substr(0, dot);
  ServerRequests requests(ctx_, ui_, {}, stop);
  const int32_t rc = requests.GetServerFile(remote, package);
  std::error_code ec;
  if (rc != 0) {
    ctx_.log().log_stamped("REPORT: the folder list %s was not fetched (%d)", printable_text(remote).c_str(), rc);
    // Removes whatever part of the package was written; the error code keeps a missing file from
    // throwing.
    fs::remove(package, ec);
    return std::nullopt;
  }
  // Anything left from an earlier fetch must go first, because create_directories returns false
  // for a folder that already exists and the test below would then fail.
  fs::remove_all(folder, ec);
  std::optional<std::vector<uint8_t>> bytes;
  // The member is read only from a newly made folder after a successful unpack. symlink_status
  // does not follow links, so a link under the member's name is not taken for a regular file.
  if (fs::create_directories(folder, ec) && PackageExtract(package, folder) == 1 &&
      fs::is_regular_file(fs::symlink_status(folder + member, ec))) {
    bytes = read_file(folder + member, kMaxFolderListBytes);
  }
  // Both are removed before decoding, so a list that cannot be decoded leaves no files behind
  // either.
  fs::remove_all(folder, ec);
  fs::remove(package, ec);
  proto::ReportFolderList list;
  if (!bytes || !proto::decode_report_folder_list(*bytes, &list)) {
    ctx_.log().log_stamped("REPORT: the folder list %s cannot be read", printable_text(remote).c_str());
    return std::nullopt;
  }
  std::vector<std::string> dropped;
  KeepPlainEntries(list, &dropped);
  for (const auto& d : dropped) {
    ctx_.log().log_stamped("REPORT: the folder list's entry \"%s\" is not a plain name", printable_text(d).c_str());
  }
  return list;
}

int ReportJobs::DeleteLocalCopiesOfList(const std::string& list_path) {
  std::vector<std::string> skipped;
  const auto paths = LocalCopiesOfList(list_path, ctx_.results_folder(), ctx_.server_name(), false, &skipped);
  if (!paths) return -1;
  for (const auto& s : skipped) {
    ctx_.log().log_stamped("REPORT: \"%s\" names no report", printable_text(s).c_str());
  }
  int deleted = 0;
  for (const auto& p : *paths) {
    std::error_code ec;
    // A report without a local copy makes remove return false, so it is not counted and is no
    // error.
    if (std::filesystem::remove(p, ec)) ++deleted;
  }
  return deleted;
}

bool ReportJobs::MoveReports(const std::string& list_path, std::function<void(int32_t)> done) {
  // No list for skipped records is passed, so unlike in a delete these are not logged.
  const auto paths = LocalCopiesOfList(list_path, ctx_.results_folder(), ctx_.server_name(), true);
  if (!paths) return false;
  for (const auto& p : *paths) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
  }
  // By now the local copies are gone, whatever the server answers and even if no worker starts.
  return workers_.start("MoveReports", [this, list_path, done = std::move(done)](std::stop_token stop) {
    int32_t status = ServerRequests(ctx_, ui_, {}, std::move(stop)).RequestMoveReports(list_path);
    if (status < 0) status = 0;
    if (done) PostBack([done, status](ReportJobs&) { done(status); });
  });
}

std::optional<std::string> ReportJobs::LocalCopyPath(const std::string& folder, const std::string& file) const {
  const auto name = LocalReportCopyName(folder, ctx_.server_name(), file);
  if (!name) return std::nullopt;
  // The root is resolved first, so the confinement check compares against the real folder and not
  // a link to it.
  std::string root = real_folder(ctx_.results_folder());
  if (root.empty()) return std::nullopt;
  return confine_real_path(root + "/" + *name, root);
}

std::shared_ptr<ReportJobs::Fetch> ReportJobs::FetchReport(const std::string& remote, const std::string& local,
                                                           std::function<void(uint64_t, uint64_t)> progress,
                                                           std::function<void(int32_t)> done) {
  auto fetch = std::make_shared<Fetch>();
  const bool started = workers_.start("ReportDownload", [this, fetch, remote, local, progress = std::move(progress),
                                                         done = std::move(done)](std::stop_token pool_stop) {
    // Joins the two ways to stop: Stop() acts on the fetch's own source, and a stop of the pool is
    // passed on to it. If the pool has already stopped, the callback runs at once.
    std::stop_callback forward(pool_stop, [fetch] { fetch->stop_.request_stop(); });
    ServerRequests requests(ctx_, ui_, {}, fetch->stop_.get_token());
    // No real percentage is -1, so the first block is reported even at 0 percent.
    int last_percent = -1;
    requests.on_progress = [this, &last_percent, &progress](uint64_t got, uint64_t total) {
      // One hand-over per percent at most, whatever the number of blocks.
      const int percent = total == 0 ? 0 : static_cast<int>(std::min(got, total) * 100 / total);
      if (percent == last_percent || !progress) return;
      last_percent = percent;
      PostBack([progress, got, total](ReportJobs&) { progress(got, total); });
    };
    const int32_t rc = requests.GetServerFile(remote, local);
    if (rc != 0) {
      ctx_.log().log_stamped("REPORT: the report %s was not downloaded (%d)", printable_text(remote).c_str(), rc);
    }
    if (done) PostBack([done, rc](ReportJobs&) { done(rc); });
  });
  return started ? fetch : nullptr;
}

std::string ReportJobs::NextJobStem() {
  // fetch_add returns the old value, so the first stem ends in "report.1". The counter is atomic,
  // so two threads cannot get the same number.
  return ctx_.temp_folder() + "report." + std::to_string(next_stem_.fetch_add(1) + 1);
}

}  // namespace vr::console
