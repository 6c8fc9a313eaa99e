// The report folders without widgets (see report_folders.h).
#include "console/reports/report_folders.h"

#include <algorithm>

#include "common/ini/ini_text.h"
#include "console/reports/report_job.h"
#include "console/res/text_ids.h"

namespace vr::console {

namespace {

// Walks from the entry after the folder to the next folder or the end of the list. FolderReports
// walks the same way, so the number shown and the names returned agree; change both together.
int ReportsAfter(const proto::ReportFolderList& list, size_t entry) {
  int n = 0;
  for (size_t i = entry + 1; i < list.entries.size() && list.entries[i].kind != proto::ReportFolderList::kFolder;
       ++i) {
    if (list.entries[i].kind == proto::ReportFolderList::kReport) ++n;
  }
  return n;
}

}  // namespace

bool IsDefaultReportFolder(std::string_view name) { return ini_text::iequals(name, kDefaultReportFolder); }

std::vector<ReportFolderRow> ReportFolderRows(const proto::ReportFolderList& list, bool show_counts) {
  std::vector<ReportFolderRow> rows;
  // The first "default" folder is kept out of the sort here. A second one, differing perhaps only
  // in case, is sorted with the others.
  std::optional<ReportFolderRow> held;
  for (size_t i = 0; i < list.entries.size(); ++i) {
    if (list.entries[i].kind != proto::ReportFolderList::kFolder) continue;
    ReportFolderRow row;
    row.name = list.entries[i].name;
    // Kept because sorting breaks the link between a row's place and its place in the list.
    row.entry = i;
    row.reports = ReportsAfter(list, i);
    row.label = row.name;
    if (show_counts && row.reports > 0) row.label += " (" + std::to_string(row.reports) + ")";
    if (!held && IsDefaultReportFolder(row.name)) {
      held = std::move(row);
    } else {
      rows.push_back(std::move(row));
    }
  }
  // The order is by bytes, so "Zeta" comes before "alpha". Labels already carry their counts here,
  // and equal labels keep the list's order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ReportFolderRow& a, const ReportFolderRow& b) { return a.label < b.label; });
  if (held) rows.insert(rows.begin(), std::move(*held));
  return rows;
}

std::vector<std::string> FolderReports(const proto::ReportFolderList& list, size_t entry) {
  std::vector<std::string> names;
  for (size_t i = entry + 1; i < list.entries.size() && list.entries[i].kind != proto::ReportFolderList::kFolder;
       ++i) {
    if (list.entries[i].kind == proto::ReportFolderList::kReport) names.push_back(list.entries[i].name);
  }
  return names;
}

// Counts over the whole list, so a report entry that stands before the first folder is counted
// here though it belongs to no row.
ReportFolderCounts CountReportFolderEntries(const proto::ReportFolderList& list) {
  ReportFolderCounts counts;
  for (const auto& e : list.entries) {
    if (e.kind == proto::ReportFolderList::kFolder) ++counts.folders;
    if (e.kind == proto::ReportFolderList::kReport) ++counts.reports;
  }
  return counts;
}

uint32_t FolderMenuMask(FolderMenuTarget target, bool holds_reports) {
  // 0x44 is New and Refresh, which every target gets. The default folder adds Open (0x45); other
  // folders also add Rename and Delete (0x5D). Empty is added only for a folder that holds
  // reports, giving 0x65 or 0x7D.
  uint32_t mask = 0x44;
  if (target == FolderMenuTarget::kDefault) mask = 0x45;
  if (target == FolderMenuTarget::kOther) mask = 0x5D;
  const bool folder = target == FolderMenuTarget::kDefault || target == FolderMenuTarget::kOther;
  if (folder && holds_reports) mask |= 0x20;
  return mask;
}

// Command 101 + n is tested against bit n, so 106 reads 0x20. Command 102 has no bit in use, and
// unknown commands are disabled.
bool FolderCommandEnabled(uint32_t mask, int command) {
  switch (command) {
    case 101: return (mask & 0x01) != 0;
    case 102: return true;
    case 103: return (mask & 0x04) != 0;
    case 104: return (mask & 0x08) != 0;
    case 105: return (mask & 0x10) != 0;
    case 106: return (mask & 0x20) != 0;
    case 107: return (mask & 0x40) != 0;
    default: return false;
  }
}

bool FolderListed(const proto::ReportFolderList& list, std::string_view name) {
  // The match is exact, unlike IsDefaultReportFolder: "Abc" and "abc" are two folders here.
  return std::any_of(list.entries.begin(), list.entries.end(), [&](const proto::ReportFolderEntry& e) {
    return e.kind == proto::ReportFolderList::kFolder && e.name == name;
  });
}

FolderNameCheck CheckFolderName(const proto::ReportFolderList& list, std::string_view old_name,
                                std::string_view new_name) {
  // Tested before the list, because the old name is normally listed itself and would otherwise be
  // reported as existing.
  if (!old_name.empty() && old_name == new_name) return FolderNameCheck::kUnchanged;
  if (FolderListed(list, new_name)) return FolderNameCheck::kExists;
  return FolderNameCheck::kSend;
}

std::optional<uint32_t> FolderNameProblem(std::string_view name) {
  // Length is tested first, so a name that is both too long and badly spelled gets the length
  // message. size() counts bytes.
  if (name.size() > 64) return kTextInvalidFolderNameLetters;
  for (const char c : name) {
    // Plain ASCII ranges keep the rule independent of the locale; bytes of accented or other
    // non-ASCII letters are refused.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return kTextInvalidFolderNameLettersDigits;
  }
  return std::nullopt;
}

std::string ListedReportName(std::string_view folder, char separator, std::string_view name) {
  if (folder == kDefaultReportFolder) return std::string(name);
  std::string out(folder);
  out += separator;
  out += name;
  return out;
}

std::vector<uint8_t> ReportListFile(std::string_view folder, char separator, const std::vector<std::string>& names,
                                    const std::optional<std::string>& target) {
  std::vector<std::string> records;
  // The target goes in as given, without folder or separator, and must stay ahead of the reports.
  if (target) records.push_back(*target);
  for (const auto& n : names) records.push_back(ListedReportName(folder, separator, n));
  return proto::encode_report_name_list(records);
}

std::string ReportServerPath(std::string_view header, char separator, std::string_view folder,
                             std::string_view name) {
  std::string path(header);
  // The empty test must come first, since back() on an empty string is undefined. An empty header
  // gives a path that starts with the separator.
  if (path.empty() || path.back() != separator) path += separator;
  path += ListedReportName(folder, separator, name);
  return path;
}

std::vector<std::string> FolderCopyNames(const proto::ReportFolderList& list, size_t entry, std::string_view server) {
  std::vector<std::string> names;
  // Guards the indexing below; an entry past the end gives no names.
  if (entry >= list.entries.size()) return names;
  const std::string& folder = list.entries[entry].name;
  for (const auto& report : FolderReports(list, entry)) {
    // A report for which no copy name can be formed is skipped, so the result may be shorter than
    // the folder's report list.
    if (auto copy = LocalReportCopyName(folder, server, report)) names.push_back(std::move(*copy));
  }
  return names;
}

}  // namespace vr::console
