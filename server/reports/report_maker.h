// The report maker: builds one report for a console's request file
// (report.maker) and reports every step to that console.
//
// Steps, each with its message to the console (port 8300):
//   1  fetch the request file (10085 fetch failed; 10086 unreadable or cut short)
//   2  read it field by field (10087 a machine count the file cannot hold; the
//      report name outside the report folder gives 10091, the template name
//      outside "Task Results" 10088)
//   3  the report file exists already -> 10095
//   4  count the template's "*.rsp" results -> 10080 {u32 count} every 20 files
//      and once with the final count; none -> 10088
//   5  the report header (10089 on failure)
//   6  mode nonzero: merge every result with the strict checks, 10081 after
//      each; mode 0: choose each machine's newest finished result, then merge
//      those without the strict checks, 10081 after each. 10081 = {results
//      found, results walked, bytes of the results merged so far}
//   7  the totals; nothing merged -> 10090 {eleven counters} and no file
//   8  10082 {TotalFiles, TotalValid}, save (10091 on failure), 10083 {size}
//   9  pack "<name>.xip" in the temporary folder (10092), 10084 {its path}
//   10 10078 (refresh the folder list)
// A progress send (10080-10084) answered 2 stops the maker; 2 to 10084 also
// deletes the saved report. The error messages and 10078 are sent-and-waited.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/proto/report_records.h"
#include "server/reports/report_template.h"

namespace vr::reports {

// What the maker and the folder workers need of the server.
class ReportLink {
 public:
  virtual ~ReportLink() = default;
  // Fetches a file of the console's machine; 0 when fetched.
  virtual int32_t fetch(const std::string& remote, const std::string& local) = 0;
  // Sends to the console: `wait` true sends and waits for its loop (errors and
  // notices), false returns the console's answer status (progress).
  virtual int32_t send(uint32_t id, std::span<const uint8_t> data, bool wait) = 0;
  virtual void log(std::string_view line) = 0;
  // True once the server is stopping: the workers end without a further message.
  virtual bool stopping() = 0;
};

struct ReportFolders {
  std::string report_dir;   // "Task Results/report"
  std::string results_dir;  // "Task Results"
  std::string temp_dir;     // the server's temporary folder
};

// The progress answer that stops the maker.
inline constexpr int32_t kConsoleStop = 2;

// An entry of the newest-result selection: one per machine name.
struct ResultSelection {
  std::string path;
  std::string machine_name;
  ReportMoment moment;
};

// The selection list: entries in the order their machines were first met, found
// by machine name (exact, case-sensitive).
struct ResultSelectionList {
  std::vector<ResultSelection> entries;
  std::unordered_map<std::string, size_t> by_machine;
};

// Mode 0: takes the result file into the selection when it is a finished result
// of the template with a machine name, a date and a time, and is strictly later
// than the one chosen for its machine (equal times keep the first met). The
// period is not looked at. True when the file passed the checks.
bool SelectNewestResult(ResultSelectionList& selection, const std::string& path,
                        const std::string& template_name, const MachineLookup& machines);

struct ReportMakerOptions {
  uint32_t pause_ms = 1;  // pause between files in the two walks
};

// Runs one request: `local_job` is where the request file is fetched (a name of
// this request's own; deleted once read).
void ReportMakerThread(const ReportFolders& folders, const MachineLookup& machines, ReportLink& link,
                       const std::string& remote_job, const std::string& local_job,
                       const ReportMakerOptions& options = {});

}  // namespace vr::reports
