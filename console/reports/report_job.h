// What the report wizard collects and how it becomes the server's report job
// (report.maker, common/proto/report_records.h), and the names the console
// gives reports: the wizard's default name, the name rule, the local copy of a
// server report in "Task Results/".
//
// No widgets: the wizard pages and the create-report dialog keep their values
// here and the rules are tested without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/proto/report_records.h"

namespace vr::console {

// One end of the report period as the wizard's date pickers give it (local
// time; month 1-12, four-digit year).
struct ReportMoment {
  uint32_t hour = 0, minute = 0, second = 0;
  uint32_t day = 1, month = 1, year = 2000;
  bool operator==(const ReportMoment&) const = default;
};

// The wizard's answers, page by page.
struct ReportWizardAnswers {
  std::string template_path;      // step 2: the chosen template's file name or path
  std::vector<uint32_t> machines; // step 3: the checked clients, in tree order
  ReportMoment start, end;        // step 4
  bool multiple_results = true;   // step 4: "Multiple results" (false: the last result of each client)
  std::string name;               // step 5: the report name without ".rep"
  std::string description;        // step 5
};

// The longest report name (without ".rep").
inline constexpr size_t kMaxReportNameChars = 64;

// The file-name part of a template path: after its last '/' or '\' (the whole
// text without either).
std::string TemplateBaseName(std::string_view path);

// The report name rule of the wizard's last page: 1 to 64 letters, digits or
// '_' (an empty name would make the server save ".rep").
bool IsValidReportName(std::string_view name);

// The default name: "vrlog_" + start + "_" + end, each "hhmmssDDMMYYYY".
std::string DefaultReportName(const ReportMoment& start, const ReportMoment& end);

// The job the server reads: the name + ".rep", the template's base name, the
// period in the file's order (hour, minute, second, month, day, year), the mode
// (1 every result, 0 the last of each client) and the description cut to its
// field on a character boundary.
proto::ReportJob MakeReportJob(const ReportWizardAnswers& answers);

// ---- Local copies of server reports in "Task Results/" ----

// The folder name the server's own report folder has in lists and copies.
inline constexpr std::string_view kDefaultReportFolder = "default";

// True for a name that may stand alone in a folder: not empty, not "." or
// "..", no '/', '\' or control byte.
bool IsPlainReportName(std::string_view name);

// The local copy's file name of report `file` of server folder `folder` on
// server `server`: folder + "_" + server + "_" + file ("default" in any case
// gives "default_"). Nothing when a part is not a plain name.
std::optional<std::string> LocalReportCopyName(std::string_view folder, std::string_view server,
                                               std::string_view file);

// A delete or move list's report record: "folder\file", "folder/file", or the
// bare file of the "default" folder. Nothing when a part is not a plain name.
struct ListedReport {
  std::string folder;
  std::string file;
};
std::optional<ListedReport> SplitListedReport(std::string_view record);

// What to delete in `results_folder` (ending in '/') for the records of a
// delete or move list read from `list_path`: the local copies' full paths. A
// record that is not a plain report path is skipped (named in `*skipped`).
// Nothing when the list cannot be read.
std::optional<std::vector<std::string>> LocalCopiesOfList(const std::string& list_path,
                                                          const std::string& results_folder,
                                                          std::string_view server, bool move_list,
                                                          std::vector<std::string>* skipped = nullptr);

}  // namespace vr::console
