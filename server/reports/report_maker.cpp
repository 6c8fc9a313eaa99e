// The report maker (see report_maker.h).
#include "server/reports/report_maker.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "server/reports/report_paths.h"
#include "server/reports/result_checks.h"

namespace vr::reports {
namespace {

namespace fs = std::filesystem;

// 10080 goes out every this many files while counting (and once at the end).
constexpr uint32_t kCountProgressStep = 20;

// Packs the values in the order given, four bytes each, as the body of a progress message: {found,
// walked, bytes} makes 12 bytes.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  ByteWriter w(4 * values.size());
  for (uint32_t v : values) w.u32(v);
  return w.take();
}

// A size that cannot be read counts as 0, so a file that has just vanished does not stop the
// report; the value is used for progress only.
uint64_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Serves a single request: the template, the job and the byte count build up during run() and are
// never reset. The folders, lookup, link and options are held by reference and must outlive the
// object.
class Maker {
 public:
  Maker(const ReportFolders& folders, const MachineLookup& machines, ReportLink& link,
        const ReportMakerOptions& options)
      : folders_(folders), machines_(machines), link_(link), options_(options), report_(machines) {}

  void run(const std::string& remote_job, const std::string& local_job);

 private:
  // An error message: sent and waited for; the maker stops after it.
  void fail(uint32_t id, std::span<const uint8_t> data = {}) { (void)link_.send(id, data, true); }
  // A progress message; false when the console asked to stop.
  bool progress(uint32_t id, std::span<const uint8_t> data) { return link_.send(id, data, false) != kConsoleStop; }
  // Gives other work on the machine room between files; 0 turns the wait off.
  void pause() const {
    if (options_.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.pause_ms));
  }
  bool read_job(const std::string& remote_job, const std::string& local_job);
  bool merge(const std::string& path, uint32_t found, uint32_t walked);

  const ReportFolders& folders_;
  const MachineLookup& machines_;
  ReportLink& link_;
  const ReportMakerOptions& options_;
  ReportTemplate report_;
  proto::ReportJob job_;
  std::string report_path_;
  std::string results_path_;
  uint64_t merged_bytes_ = 0;
};

// Fetches and decodes the job, then turns its two names into paths. On false the console has
// already had its error message, so run() just returns. The paths may be used only after true.
bool Maker::read_job(const std::string& remote_job, const std::string& local_job) {
  if (link_.fetch(remote_job, local_job) != 0) {
    link_.log("VRSERVER: report request " + printable_text(remote_job) + " cannot be fetched");
    fail(proto::kMsgReportFetchFailed);
    return false;
  }
  const auto bytes = read_file(local_job);
  std::error_code ec;
  // Removed before the result of the read is looked at, so the copy goes away on the failure path
  // as well.
  fs::remove(local_job, ec);  // this request's own copy
  if (!bytes) {
    fail(proto::kMsgReportOpenFailed);
    return false;
  }
  switch (proto::decode_report_job(*bytes, &job_)) {
    case proto::ReportJobDecode::kOk:
      break;
    case proto::ReportJobDecode::kShort:
      link_.log("VRSERVER: report request cut short (" + std::to_string(bytes->size()) + " bytes)");
      fail(proto::kMsgReportOpenFailed);
      return false;
    case proto::ReportJobDecode::kBadCount:
      link_.log("VRSERVER: report request names more machines than it holds");
      fail(proto::kMsgReportNoMemory);
      return false;
  }
  // The name comes from the console. It has to become a path inside the report folder before
  // anything is looked up or written under it.
  const auto report = report_file_path(folders_.report_dir, job_.report_name);
  if (!report) {
    link_.log("VRSERVER: report name \"" + printable_text(job_.report_name) + "\" refused");
    fail(proto::kMsgReportSaveFailed);
    return false;
  }
  report_path_ = *report;
  const auto results = template_results_path(folders_.results_dir, job_.template_name);
  if (!results) {
    link_.log("VRSERVER: report template name \"" + printable_text(job_.template_name) + "\" refused");
    fail(proto::kMsgReportNoResultFiles);
    return false;
  }
  results_path_ = *results;
  return true;
}

// Adds one result file to the report and tells the console. False means that the console asked to
// stop, not that the file was bad: a file that fails is only counted under its code, and the walk
// goes on.
bool Maker::merge(const std::string& path, uint32_t found, uint32_t walked) {
  const int code = report_.MergeResultIntoReport(path);
  report_.CountResult(code);
  // Only merged files add to the byte count, so the figure shown stands still while files are
  // being refused.
  if (code == kMergeOk) merged_bytes_ += file_size_or_zero(path);
  return progress(proto::kMsgReportParseProgress,
                  words({found, walked, static_cast<uint32_t>(merged_bytes_)}));
}

// The steps depend on their order: the job gives the paths, the header must be written before any
// merge, and the totals after the last one. The file is saved only when at least one result was
// merged, and packed from the saved file.
void Maker::run(const std::string& remote_job, const std::string& local_job) {
  if (!read_job(remote_job, local_job)) return;
  std::error_code ec;
  // Tested before the folder is walked, so that a taken name is refused at once and not after all
  // the work; an existing report is never merged into.
  if (fs::exists(report_path_, ec)) {
    fail(proto::kMsgReportExists);
    return;
  }

  // Counting pass.
  std::vector<std::string> names = list_folder(results_path_, "*.rsp", false);
  if (names.empty()) {
    fail(proto::kMsgReportNoResultFiles);
    return;
  }
  uint32_t found = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (link_.stopping()) return;
    ++found;
    const bool last = i + 1 == names.size();
    // With 45 files the console hears at 20, 40 and 45. With 40 it hears at 20 and 40, since the
    // last file and the step fall together and send one message.
    if ((found % kCountProgressStep == 0 || last) &&
        !progress(proto::kMsgReportFilesListed, words({found}))) {
      return;
    }
    pause();
  }

  report_.period_start = {job_.start_date, job_.start_time};
  report_.period_end = {job_.end_date, job_.end_time};
  report_.template_name = job_.template_name;
  report_.description = job_.description;
  report_.selected_machines = job_.machines;
  report_.strict = job_.mode != 0;
  if (report_.WriteReportHeader() != 0) {
    fail(proto::kMsgReportHeaderFailed);
    return;
  }

  // The second walk, over the folder as it is now.
  names = list_folder(results_path_, "*.rsp", false);
  if (names.empty()) {
    fail(proto::kMsgReportNoResultFiles);
    return;
  }
  uint32_t walked = 0;
  ResultSelectionList selection;
  for (const auto& name : names) {
    if (link_.stopping()) return;
    ++walked;
    const std::string path = path_join(results_path_, name);
    // In strict mode each file is merged as it comes. Otherwise this walk only picks the newest
    // result of each machine, and the merging waits until all have been seen, as a later file may
    // replace an earlier choice.
    if (report_.strict) {
      if (!merge(path, found, walked)) return;
    } else {
      (void)SelectNewestResult(selection, path, job_.template_name, machines_);
    }
    pause();
  }
  // The selection is empty in strict mode, so nothing is merged twice. Here walked has reached its
  // final value, and only the merged bytes still change in the progress messages.
  for (const auto& chosen : selection.entries) {
    if (link_.stopping()) return;
    if (!merge(chosen.path, found, walked)) return;
  }

  // The totals are written first in any case, being the left side of the test. A report without a
  // single merged result is not saved; the console gets the failure counters instead, which show
  // why the files were refused.
  if (report_.WriteReportTotals() != 0 || report_.count_of(kMergeOk) == 0) {
    const auto counters = report_.failure_counters();
    ByteWriter w(4 * counters.size());
    for (uint32_t v : counters) w.u32(v);
    fail(proto::kMsgReportNoValidResultFiles, w.data());
    return;
  }
  // Only merge() counts files, so without strict mode the total covers the chosen results and not
  // every file in the folder.
  if (!progress(proto::kMsgReportParsed, words({report_.total_files(), report_.count_of(kMergeOk)}))) return;
  if (report_.Save(report_path_) != kIniOk) {
    fail(proto::kMsgReportSaveFailed);
    return;
  }
  if (!progress(proto::kMsgReportSaved, words({static_cast<uint32_t>(file_size_or_zero(report_path_))}))) return;

  // The whole file name is kept and extended: "sales.rep" becomes "sales.rep.xip" in the temporary
  // folder.
  const std::string package = path_join(folders_.temp_dir, fs::path(report_path_).filename().string() + ".xip");
  if (PackSingleFile(package, report_path_) != 1) {
    link_.log("VRSERVER: report " + printable_text(report_path_) + " cannot be packed");
    // Only the package failed; the report itself has been saved and stays in the report folder.
    fail(proto::kMsgReportPackFailed);
    return;
  }
  ByteWriter w;
  w.cstring(package);
  // The console can still decline at this point, and the saved report is then taken back, before
  // the refresh message would make it show up in the folder list.
  if (!progress(proto::kMsgReportPacked, w.data())) {
    fs::remove(report_path_, ec);
    return;
  }
  (void)link_.send(proto::kMsgReportRefreshFolders, {}, true);
  link_.log("VRSERVER: report " + printable_text(report_path_) + " made from " + std::to_string(report_.count_of(kMergeOk)) +
            "/" + std::to_string(report_.total_files()) + " result(s)");
}

}  // namespace

// Keeps one entry per machine, the newest usable result. True means that the file was usable, even
// if an older moment left the choice as it was; false means it was passed over.
bool SelectNewestResult(ResultSelectionList& selection, const std::string& path,
                        const std::string& template_name, const MachineLookup& machines) {
  const auto bytes = read_file(path);
  if (!bytes) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // A text file holds no zero byte, so one that does is refused before it is parsed.
  if (text.find('\0') != std::string_view::npos) return false;
  IniDocument doc;
  if (doc.LoadText(text, "General") != kIniOk) return false;
  const int g = general_section(doc);
  ResultHead head;
  // The order counts: g is a section index and must be tested before the checks that use it. They
  // also fill the machine name and the moment that the selection needs below.
  if (g < 0 || check_status(doc, g) != kMergeOk || read_machine(doc, g, machines, &head) != kMergeOk ||
      read_moment(doc, g, &head.moment) != kMergeOk || check_template(doc, g, template_name) != kMergeOk) {
    return false;
  }
  // The map stores the index that the entry will have once it is appended, so the emplace must
  // come before the push_back. For a known machine it inserts nothing and gives the old index:
  // results of A, B, A leave A at 0 and B at 1.
  const auto [it, added] = selection.by_machine.emplace(head.machine_name, selection.entries.size());
  if (added) {
    selection.entries.push_back({path, head.machine_name, head.moment});
    return true;
  }
  ResultSelection& entry = selection.entries[it->second];
  // Only a strictly later moment replaces the choice; of two results with the same moment the
  // first one walked stays.
  if (compare_moments(head.moment, entry.moment) > 0) {
    entry.path = path;
    entry.moment = head.moment;
  }
  return true;
}

void ReportMakerThread(const ReportFolders& folders, const MachineLookup& machines, ReportLink& link,
                       const std::string& remote_job, const std::string& local_job,
                       const ReportMakerOptions& options) {
  // The maker lives on this thread's stack for one request, so the references it holds last as
  // long as it does.
  Maker maker(folders, machines, link, options);
  maker.run(remote_job, local_job);
}

}  // namespace vr::reports
