// The order of the console's plain lists (the alert list, the task lists):
// a column's texts are numbers, dates written month/day/year, or other text.
//
// CompareListTexts is a strict weak order over all texts, so a sort with it is
// well defined whatever the column holds: texts of different kinds order by
// kind first (numbers, then dates, then other texts); numbers compare by value
// at any length (no conversion that could overflow); dates compare by year,
// then month, then day; other texts byte by byte.
#pragma once

#include <string_view>

namespace vr::console {

// True when `text` holds only the digits 0-9; the empty text counts as digits
// (it compares as the number 0).
[[nodiscard]] bool IsAllDigits(std::string_view text);
// Two digit texts (IsAllDigits) by value: leading zeros do not count, then the
// longer number is the larger, then digit by digit. -1, 0 or 1.
[[nodiscard]] int CompareAsNumbers(std::string_view a, std::string_view b);
// True for exactly ten characters "dd/dd/dddd" (digits at 0, 1, 3, 4, 6-9,
// '/' at 2 and 5).
[[nodiscard]] bool IsDateText(std::string_view text);
// Two date texts (IsDateText) "mm/dd/yyyy": year, then month, then day. -1, 0 or 1.
[[nodiscard]] int CompareDateTexts(std::string_view a, std::string_view b);
// Any two cell texts as described above. -1, 0 or 1.
[[nodiscard]] int CompareListTexts(std::string_view a, std::string_view b);

}  // namespace vr::console
