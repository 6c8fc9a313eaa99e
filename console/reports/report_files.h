// The report files list of the Reports page without widgets: its columns, the
// size and date texts its sort reads, the sort's comparison, the move submenu
// and the Ctrl+A rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/reports/report_folders.h"
#include "console/res/text_ids.h"

namespace vr::console {

// The columns, in order: their title strings and initial widths.
enum ReportFileColumn : int {
  kRepColReport = 0,
  kRepColDescription,
  kRepColTemplate,
  kRepColFrom,
  kRepColTo,
  kRepColSize,
  kRepColLocation,
  kRepColCount
};
struct ReportFileColumnDef {
  uint32_t title;
  int width;
};
inline constexpr ReportFileColumnDef kReportFileColumns[kRepColCount] = {{kTextReportColumn, 100},
                                                                         {kTextDescriptionColumn, 100},
                                                                         {kTextTemplateColumn, 100},
                                                                         {kTextFrom, 70},
                                                                         {kTextTo, 70},
                                                                         {kTextSizeColumn, 50},
                                                                         {kTextLocation, 50}};

// "N unit": N times 1 ("bytes" or another unit), 1024 ("KB") or 1048576 ("MB"),
// units without regard to case; 0 when there is no blank, the blank is the
// first or last character, or N is not a number. Computed in 64 bits.
uint64_t ParseSizeText(std::string_view text);

// "MM/DD/YYYY": the three numbers in written order; nullopt unless all three read.
struct DateNumbers {
  int first = 0, second = 0, third = 0;
};
std::optional<DateNumbers> ParseDateText(std::string_view text);

// The sort's comparison of two cells of `column` (<0, 0, >0), ascending: dates
// by year, month, day (as text when either does not parse, so "---" comes
// before every date), sizes by their byte counts, the rest as text without
// regard to case.
int CompareReportCells(int column, std::string_view a, std::string_view b);

// One item of the "Move report(s)" submenu.
struct MoveTarget {
  std::string label;  // the folder's name
  std::string name;   // the folder's name as the list holds it (the target)
  int command = 0;    // 10001 + the folder's position among the tree's folders
};
// The submenu for the tree `rows` while `current` is shown: every other folder,
// in tree order, at most 1000 (commands 10001-11000).
std::vector<MoveTarget> MoveTargets(const std::vector<ReportFolderRow>& rows, std::string_view current);
// Greyed when no report is checked or the tree has fewer than two folders.
bool MoveMenuEnabled(const std::vector<ReportFolderRow>& rows, int checked);

// Ctrl+A: true to check every item (some item unchecked), false to uncheck all.
bool CtrlACheckAll(const std::vector<bool>& checked);

}  // namespace vr::console
