// The report wizard's answers as the server's job, and the names of reports on
// the console (see report_job.h).
#include "console/reports/report_job.h"

#include <strings.h>

#include <cstdio>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

// Turns the wizard's answers into the job record sent to the server, and builds and checks the
// names of reports and their local copies. Records of a delete or move list go through
// SplitListedReport and then LocalReportCopyName, and both refuse a part that IsPlainReportName
// does not accept. The functions keep no state between calls.
std::string TemplateBaseName(std::string_view path) { return std::string(base_name(path)); }

bool IsValidReportName(std::string_view name) {
  if (name.empty() || name.size() > kMaxReportNameChars) return false;
  for (const char c : name) {
    // Plain ASCII ranges, so the locale has no say and each byte of a non-ASCII character fails.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

std::string MomentText(const ReportMoment& m) {
  char text[64];
  // The precision pads with zeros: 9:05:07 on 3 February 2024 gives "09050703022024". Six 32-bit
  // numbers take at most 60 digits, so the buffer holds even values out of range.
  std::snprintf(text, sizeof text, "%.2u%.2u%.2u%.2u%.2u%.4u", m.hour, m.minute, m.second, m.day, m.month, m.year);
  return text;
}

}  // namespace

std::string DefaultReportName(const ReportMoment& start, const ReportMoment& end) {
  return LoadResCString(kTextLogFilePrefix) + MomentText(start) + LoadResCString(kTextLogFileSeparator) +
         MomentText(end);
}

proto::ReportJob MakeReportJob(const ReportWizardAnswers& answers) {
  proto::ReportJob job;
  job.mode = answers.multiple_results ? 1 : 0;
  job.start_time = {answers.start.hour, answers.start.minute, answers.start.second};
  // Month comes before day here, unlike the day-first order in MomentText.
  job.start_date = {answers.start.month, answers.start.day, answers.start.year};
  job.end_time = {answers.end.hour, answers.end.minute, answers.end.second};
  job.end_date = {answers.end.month, answers.end.day, answers.end.year};
  job.report_name = answers.name + ".rep";
  job.template_name = TemplateBaseName(answers.template_path);
  job.description =
      answers.description.substr(0, fit_text_length(answers.description, proto::ReportJob::kDescriptionSize));
  job.machines = answers.machines;
  return job;
}

bool IsPlainReportName(std::string_view name) {
  if (!is_safe_base_name(name)) return false;
  for (const char c : name) {
    // Without the cast a signed char would make bytes from 0x80 up negative, and UTF-8 names would
    // be refused as control bytes.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::optional<std::string> LocalReportCopyName(std::string_view folder, std::string_view server,
                                               std::string_view file) {
  if (!IsPlainReportName(folder) || !IsPlainReportName(server) || !IsPlainReportName(file)) return std::nullopt;
  // The views need not end in a zero byte, so equal sizes are required first and the comparison is
  // bounded by them.
  const bool is_default = folder.size() == kDefaultReportFolder.size() &&
                          strncasecmp(folder.data(), kDefaultReportFolder.data(), folder.size()) == 0;
  std::string name = is_default ? std::string(kDefaultReportFolder) : std::string(folder);
  name += '_';
  name += server;
  name += '_';
  name += file;
  return name;
}

std::optional<ListedReport> SplitListedReport(std::string_view record) {
  // Cuts at the first separator. In "a\b\c.rep" the file part becomes "b\c.rep", which the check
  // below refuses, as it does the empty folder of "\a.rep".
  const size_t cut = record.find_first_of("/\\");
  ListedReport out;
  if (cut == std::string_view::npos) {
    out.folder = std::string(kDefaultReportFolder);
    out.file = std::string(record);
  } else {
    out.folder = std::string(record.substr(0, cut));
    out.file = std::string(record.substr(cut + 1));
  }
  if (!IsPlainReportName(out.folder) || !IsPlainReportName(out.file)) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> LocalCopiesOfList(const std::string& list_path,
                                                          const std::string& results_folder,
                                                          std::string_view server, bool move_list,
                                                          std::vector<std::string>* skipped) {
  const auto bytes = read_file(list_path, 64ull << 20);
  if (!bytes) return std::nullopt;
  std::vector<std::string> records;
  // A damaged record ends the list; the whole ones before it count.
  (void)proto::decode_report_name_list(*bytes, &records);
  std::vector<std::string> paths;
  // The first record of a move list is not treated as a report. An empty list is fine, as the loop
  // then does not run.
  for (size_t i = move_list ? 1 : 0; i < records.size(); ++i) {
    const auto listed = SplitListedReport(records[i]);
    // A record that does not split and one that gives no copy name both end as an empty name and
    // are skipped together.
    const auto name = listed ? LocalReportCopyName(listed->folder, server, listed->file) : std::nullopt;
    if (!name) {
      if (skipped) skipped->push_back(records[i]);
      continue;
    }
    paths.push_back(results_folder + *name);
  }
  return paths;
}

}  // namespace vr::console
