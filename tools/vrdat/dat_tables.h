// Table rendering of the fixed-record server files for vrdat.
//
// Each kind prints one header line beginning with "#" and then one line per
// record, columns separated by tabs. Columns are stable (tests and scripts read
// them by position): a new column is only ever appended. Texts are printed with
// tab, CR, LF and backslash escaped so that a record is always one line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vr::vrdat {

enum class Kind {
  kMachines,
  kGroups,
  kScheduler,
  kActiveTasks,
  kQueue,
  kAlerts,
  kReportFolders,  // ".rfl" report folder lists
  kReportJob,      // report.maker
  kReportList,     // repdel.tmp, repmov.tmp
};

std::optional<Kind> parse_kind(std::string_view text);
// The kind named by the start of a file's base name ("machines.dat.bak" ->
// machines); nullopt when the name says nothing.
std::optional<Kind> kind_from_file_name(std::string_view path);

struct DumpResult {
  std::string text;       // the table
  size_t trailing = 0;    // bytes of a partial record at the end
  size_t missing = 0;     // counted records that are not in the file
  bool header_ok = true;  // false when a counted file lacks its count
};
DumpResult dump(Kind kind, std::span<const uint8_t> data);

// A text cell: tab, CR, LF and backslash escaped.
std::string esc(std::string_view s);

}  // namespace vr::vrdat
