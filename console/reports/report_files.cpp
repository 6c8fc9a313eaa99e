// The report files list without widgets (see report_files.h).
#include "console/reports/report_files.h"

#include <algorithm>
#include <charconv>

#include "common/ini/ini_text.h"

namespace vr::console {

namespace {

// A decimal number of the whole text (leading blanks and one sign allowed, as
// the list's own texts never carry them otherwise).
std::optional<int64_t> ReadNumber(std::string_view text) {
  while (!text.empty() && ini_text::is_blank(text.front())) text.remove_prefix(1);
  // std::from_chars takes a leading minus but no plus, so the plus is dropped here first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number that does not fit 64 bits ends here too, because from_chars then reports a range
  // error.
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Both texts are lowered first, so "ABC" and "abc" compare as 0.
int CompareNoCase(std::string_view a, std::string_view b) {
  const std::string la = ini_text::to_lower(a), lb = ini_text::to_lower(b);
  return la.compare(lb) < 0 ? -1 : (la == lb ? 0 : 1);
}

}  // namespace

// "12 KB" splits at its first blank into 12 and "KB" and gives 12 * 1024 = 12288.
uint64_t ParseSizeText(std::string_view text) {
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos || blank == 0 || blank + 1 == text.size()) return 0;
  const auto number = ReadNumber(text.substr(0, blank));
  if (!number || *number < 0) return 0;
  const std::string_view unit = text.substr(blank + 1);
  uint64_t factor = 1;
  if (ini_text::iequals(unit, "KB")) factor = 1024;
  if (ini_text::iequals(unit, "MB")) factor = 1048576;
  const auto n = static_cast<uint64_t>(*number);
  // Dividing the limit tests for overflow without causing it; a product too large for 64 bits
  // becomes UINT64_MAX and so sorts last.
  if (n > UINT64_MAX / factor) return UINT64_MAX;
  return n * factor;
}

// Each round skips slashes and blanks, then reads one signed number: "12/31/2023" gives 12, 31,
// 2023. Text after the third number is ignored.
std::optional<DateNumbers> ParseDateText(std::string_view text) {
  int values[3] = {0, 0, 0};
  size_t pos = 0;
  for (int& value : values) {
    while (pos < text.size() && (text[pos] == '/' || ini_text::is_blank(text[pos]))) ++pos;
    size_t end = pos;
    if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
    while (end < text.size() && ini_text::is_digit(text[end])) ++end;
    // When no digit was found the piece is empty or a bare sign, as with "---", and the whole date
    // is refused.
    const auto number = ReadNumber(text.substr(pos, end - pos));
    if (!number || *number > INT32_MAX || *number < INT32_MIN) return std::nullopt;
    value = static_cast<int>(*number);
    pos = end;
  }
  return DateNumbers{values[0], values[1], values[2]};
}

int CompareReportCells(int column, std::string_view a, std::string_view b) {
  if (column == kRepColFrom || column == kRepColTo) {
    const auto da = ParseDateText(a), db = ParseDateText(b);
    if (da && db) {
      // Widened to 64 bits because the difference of two int values may not fit an int.
      if (da->third != db->third) return Sign(int64_t{da->third} - db->third);
      if (da->first != db->first) return Sign(int64_t{da->first} - db->first);
      return Sign(int64_t{da->second} - db->second);
    }
    return CompareNoCase(a, b);
  }
  // Compared as bytes, "900 KB" (921600) comes before "1 MB" (1048576); as text it would come
  // after it.
  if (column == kRepColSize) {
    const uint64_t sa = ParseSizeText(a), sb = ParseSizeText(b);
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
  }
  return CompareNoCase(a, b);
}

std::vector<MoveTarget> MoveTargets(const std::vector<ReportFolderRow>& rows, std::string_view current) {
  std::vector<MoveTarget> targets;
  for (size_t i = 0; i < rows.size() && i < 1000; ++i) {
    if (rows[i].name == current) continue;
    // The command counts places in `rows`, not in `targets`: with A, B, C and B shown, A gets
    // 10001 and C gets 10003. A command minus 10001 is thus an index into the same rows.
    targets.push_back({rows[i].name, rows[i].name, 10001 + static_cast<int>(i)});
  }
  return targets;
}

bool MoveMenuEnabled(const std::vector<ReportFolderRow>& rows, int checked) { return checked > 0 && rows.size() >= 2; }

// An empty list gives false.
bool CtrlACheckAll(const std::vector<bool>& checked) {
  return std::any_of(checked.begin(), checked.end(), [](bool c) { return !c; });
}

}  // namespace vr::console
