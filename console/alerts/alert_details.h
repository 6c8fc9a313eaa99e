// The alert detail pane's rules, without widgets: which local names the
// console gives the files the server names, the rows an alert file shows, and
// the summary of the task result an alert refers to.
//
// Names from the server become local files only as "%.8X.alert" (the alert
// file's base name, after the last '/' or '\') in the temp folder and
// "%08x%08x.rsp" (the last 20 characters of the alert's Task value) in the
// results folder; any other name is refused and nothing is written for it.
//
// Rows: every key of the alert file whose name begins with "Line" or "Value"
// (any case), section by section in file order, gives one row: a blank, then
// the value with one pair of enclosing double quotes removed (a lone quote at
// either end goes as well); rows of "Line" keys are bold, rows of "Value" keys
// plain. The task summary follows them in two columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>

#include "common/ini/ini_tree.h"
#include "console/shell/widgets/tree_list_item.h"

namespace vr::console {

// One row of the detail pane.
struct DetailRow {
  DetailRow(QString text_ = {}, QString value_ = {}, bool bold_ = false, uint32_t text_colour_ = kColourWindowText,
            uint32_t value_colour_ = kColourWindowText)
      : text(std::move(text_)), value(std::move(value_)), bold(bold_), text_colour(text_colour_),
        value_colour(value_colour_) {}
  QString text;   // column 0
  QString value;  // column 1
  bool bold = false;
  uint32_t text_colour = kColourWindowText;   // column 0
  uint32_t value_colour = kColourWindowText;  // column 1
  bool operator==(const DetailRow&) const = default;
};

// The base name of a server's alert path when it is "%.8X.alert"; nullopt
// for anything else ("..", lower-case digits, fewer digits, no name).
[[nodiscard]] std::optional<std::string> AlertLocalName(std::string_view server_path);
// The alert's number: its eight hexadecimal digits read as a number; -1 when
// the path is refused as above.
[[nodiscard]] int64_t AlertIdFromName(std::string_view server_path);
// The local name of a task result: the last 20 characters of the Task value
// when they are "%08x%08x.rsp" (lower-case hexadecimal); nullopt otherwise.
[[nodiscard]] std::optional<std::string> ResultLocalName(std::string_view task_value);
// One pair of enclosing double quotes removed; a lone quote at the start or
// the end goes too.
[[nodiscard]] std::string UnquoteValue(std::string_view raw);

// A text line of an alert file: its value (unquoted) and whether it came
// from a "Line" key.
struct AlertTextLine {
  std::string text;
  bool line = false;
};
// The "Line" and "Value" keys of the alert file in file order.
[[nodiscard]] std::vector<AlertTextLine> AlertTextLines(const IniTreeDb& alert);
// The rows of an alert file (bold lines, plain values, each after a blank).
[[nodiscard]] std::vector<DetailRow> AlertDetailRows(const IniTreeDb& alert);
// The [General] Task value; empty when there is none.
[[nodiscard]] std::string AlertTaskValue(const IniTreeDb& alert);

// The task summary's results.
inline constexpr int kSummaryShown = 0;
inline constexpr int kSummaryNotTransferred = -25;  // first fetch failed
inline constexpr int kSummaryRefetchFailed = -2;    // the copy was unreadable and the second fetch failed
inline constexpr int kSummaryUnreadable = -3;       // unreadable after the transfer
inline constexpr int kSummaryEmpty = -4;            // the result file has no sections

// Appends the summary of a task result to `rows`: an empty row, 36 '-', an
// empty row, then per section a section row and its keys (Name, Value,
// Value + 8 characters, Description, Machine_ID, Machine_name, Date, Time;
// ErrorLevel + 8 characters colours the last value row red; "No Products
// Installed." makes the section row bold and red). A file without sections
// appends "Empty reponse file." (612) and makes the first row bold:
// kSummaryEmpty. Else kSummaryShown.
int AppendTaskSummary(const IniTreeDb& result, std::vector<DetailRow>& rows);

}  // namespace vr::console
