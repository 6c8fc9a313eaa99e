// The report folders of the Reports page without widgets: the tree rows of a
// server's folder list, the folder menu's enabling mask, the checks before a
// folder is created or renamed, and the names and paths the folder and file
// commands send or touch.
//
// The list (proto::ReportFolderList) holds each folder's "+" entry followed by
// the "-" entries of its reports; "default" is the server's report folder
// itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/proto/report_records.h"

namespace vr::console {

// "default" in any case: the server's own report folder.
bool IsDefaultReportFolder(std::string_view name);

// One folder of the tree under the root "Report folders".
struct ReportFolderRow {
  std::string label;   // the name, with " (n)" when counts are shown and n > 0
  std::string name;    // the folder's name as the list holds it
  size_t entry = 0;    // index of its "+" entry in the list
  int reports = 0;     // the "-" entries that follow it up to the next folder
};

// The folders in tree order: "default" (any case) first, the others sorted by
// their labels. `show_counts`: " (n)" after the name of a folder holding n > 0
// reports.
std::vector<ReportFolderRow> ReportFolderRows(const proto::ReportFolderList& list, bool show_counts);

// The report file names of the folder whose "+" entry is `entry`, in list order.
std::vector<std::string> FolderReports(const proto::ReportFolderList& list, size_t entry);

// The numbers of report and folder entries of the list.
struct ReportFolderCounts {
  int reports = 0;
  int folders = 0;
};
ReportFolderCounts CountReportFolderEntries(const proto::ReportFolderList& list);

// The folder commands' enabling bits: 0x01 Open (101), 0x04 New (103), 0x08
// Rename (104), 0x10 Delete (105), 0x20 Empty (106), 0x40 Refresh (107).
enum class FolderMenuTarget { kNothing, kRoot, kDefault, kOther };
uint32_t FolderMenuMask(FolderMenuTarget target, bool holds_reports);
// Whether command `command` (101-107) is enabled by `mask`; 102 always.
bool FolderCommandEnabled(uint32_t mask, int command);

// Whether a folder named `name` is listed (exact name, as the server keeps it).
bool FolderListed(const proto::ReportFolderList& list, std::string_view name);

// What a new folder or rename name leads to.
enum class FolderNameCheck {
  kSend,       // send the request
  kUnchanged,  // a rename to the same name: nothing is sent
  kExists,     // a listed folder has the name: 693, nothing is sent
};
// `old_name` empty: a new folder.
FolderNameCheck CheckFolderName(const proto::ReportFolderList& list, std::string_view old_name,
                                std::string_view new_name);

// The rename dialog's rule: nullopt when accepted (an empty name is accepted),
// else the message's string id: 705 when longer than 64 characters, 706 when a
// character is not a letter, digit or '_'.
std::optional<uint32_t> FolderNameProblem(std::string_view name);

// A checked report's record in repdel.tmp / repmov.tmp: the bare name in
// "default", else folder + separator + name.
std::string ListedReportName(std::string_view folder, char separator, std::string_view name);
// The bytes of repdel.tmp (target empty) or repmov.tmp (target first).
std::vector<uint8_t> ReportListFile(std::string_view folder, char separator, const std::vector<std::string>& names,
                                    const std::optional<std::string>& target = std::nullopt);

// A report's path on the server: the list's header (its report folder), the
// separator, then in a folder other than "default" the folder and the
// separator, then the name. No separator is doubled after the header.
std::string ReportServerPath(std::string_view header, char separator, std::string_view folder,
                             std::string_view name);

// The local copies to remove when folder `folder` is deleted or emptied: the
// copy names of the reports the list holds in it (exact names, so folder
// "abc" never touches "abcd_..." nor "abc_x"'s own reports).
std::vector<std::string> FolderCopyNames(const proto::ReportFolderList& list, size_t entry, std::string_view server);

}  // namespace vr::console
