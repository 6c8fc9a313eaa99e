// The console's requests on the stored reports: the folder list, new, renamed,
// deleted and emptied folders, deleted and moved reports, and the test whether
// a report name is taken. Reports live in the report folder ("default" to the
// console) and one level of sub-folders; every name from the console is
// confined there (report_paths.h), and a refused name counts as a failure.
//
// The workers end by telling the console: 10078 (read the folder list again)
// and an activity line 10065; the move adds the notice 10097 when a report
// could not be moved.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "server/reports/report_maker.h"

namespace vr::reports {

// Texts of the activity lines (the string table's, else these).
struct ReportTexts {
  static std::string delete_folder(std::string_view folder, int deleted);
  static std::string delete_folder_failed(std::string_view folder, int deleted, int files);
  static std::string empty_folder(std::string_view folder, int deleted, int files);
  static std::string delete_reports(int deleted, int tried);
  static std::string move_reports(int moved, int listed);
  static std::string move_failed_notice();
};

// Writes the folder list into `list_path` (".rfl"), packs it as
// "<list_path>.xtmp" and sends 10071 with that path; 10072 when the report
// folder cannot be read, 10073 when the list cannot be written or packed.
void ReportFolderListThread(const ReportFolders& folders, ReportLink& link, const std::string& list_path);

// 10074: the new sub-folder `name`. 1 created, 0 refused or failed.
int32_t NewReportFolder(const ReportFolders& folders, std::span<const uint8_t> data);
// 10075: {char[65] old name, char[66] new name}. 1 renamed, 0 refused or failed
// (the new name exists, the old one is no folder).
int32_t RenameReportFolder(const ReportFolders& folders, std::span<const uint8_t> data);
// 10099: 1 when the report named (relative to the report folder) is a file, else 0.
int32_t ReportFileExists(const ReportFolders& folders, std::span<const uint8_t> data);

// 10076 (remove_folder) and 10077: deletes the "*.rep" of the folder, then for
// 10076 removes the folder ("default" is the report folder, for 10077 only).
void DeleteReportFolderThread(const ReportFolders& folders, ReportLink& link, const std::string& name,
                              bool remove_folder);
// 10093 and 10094: the console's list is fetched into `local_list` (a name of
// this request's own, deleted once read); a failed fetch ends the worker silently.
void DeleteReportsThread(const ReportFolders& folders, ReportLink& link, const std::string& remote_list,
                         const std::string& local_list, uint32_t pause_ms = 1);
void MoveReportsThread(const ReportFolders& folders, ReportLink& link, const std::string& remote_list,
                       const std::string& local_list);

}  // namespace vr::reports
