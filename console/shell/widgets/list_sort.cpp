// The order of the console's plain lists (see list_sort.h).
#include "console/shell/widgets/list_sort.h"

#include <utility>

namespace vr::console {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// string_view::compare promises only the sign of its result, not its size.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The kind of a text: 0 a number, 1 a date, 2 anything else.
int KindOf(std::string_view text) {
  // The two tests cannot both hold, since a date needs its slashes. The empty text is a number
  // here.
  if (IsAllDigits(text)) return 0;
  if (IsDateText(text)) return 1;
  return 2;
}

}  // namespace

bool IsAllDigits(std::string_view text) {
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

int CompareAsNumbers(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view t) {
    while (!t.empty() && t.front() == '0') t.remove_prefix(1);
    // A text of zeros only becomes empty, so "000" and "" compare as equal.
    return t;
  };
  a = strip(a);
  b = strip(b);
  // Without leading zeros more digits mean a larger value: "007" against "12" becomes "7" against
  // "12" and gives -1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return Sign(a.compare(b));
}

bool IsDateText(std::string_view text) {
  if (text.size() != 10) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool slash = i == 2 || i == 5;
    if (slash ? text[i] != '/' : !IsDigit(text[i])) return false;
  }
  return true;
}

int CompareDateTexts(std::string_view a, std::string_view b) {
  // Year (6-9), month (0-1), day (3-4): equal-length digit runs compare as texts.
  for (const auto& [pos, len] : {std::pair<size_t, size_t>{6, 4}, {0, 2}, {3, 2}}) {
    // The first differing part decides: "12/31/2025" sorts before "01/01/2026" on the year alone.
    const int c = CompareAsNumbers(a.substr(pos, len), b.substr(pos, len));
    if (c != 0) return c;
  }
  return 0;
}

int CompareListTexts(std::string_view a, std::string_view b) {
  const int ka = KindOf(a), kb = KindOf(b);
  // Deciding by kind first means the comparisons below get two texts of the form they require.
  if (ka != kb) return ka < kb ? -1 : 1;
  switch (ka) {
    case 0: return CompareAsNumbers(a, b);
    case 1: return CompareDateTexts(a, b);
    default: return Sign(a.compare(b));
  }
}

}  // namespace vr::console
