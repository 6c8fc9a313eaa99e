// The record behind every row of a CTreeListCtrl, and the rules that act on rows
// without a display: cell texts, the natural sort order and the elision of a cell
// text that is wider than its column.
//
// A row holds one text per column. Reading a column the row does not have gives
// an empty text; writing one adds the empty columns before it. Texts are kept as
// they are: any character (a pilcrow, an umlaut) is just part of its cell.
//
// Row colours are COLORREF-style values (0x00BBGGRR); the two system colours the
// console uses for rows are marked with kSystemColourFlag and resolved against
// the widget's palette when drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

namespace vr::console {

inline constexpr uint32_t kSystemColourFlag = 0x80000000u;
inline constexpr uint32_t kColourWindowText = kSystemColourFlag | 8;  // the window's text colour
inline constexpr uint32_t kColourGrayText = kSystemColourFlag | 17;   // greyed text
// The colour of a row that the client search highlights (blue).
inline constexpr uint32_t kColourSearchHighlight = 0xFD0202;

struct TreeListItem {
  std::vector<QString> cells;
  uint32_t data = 0;  // the caller's value
  bool bold = false;
  uint32_t colour = kColourWindowText;

  // The text of `column`; empty when the row has fewer columns.
  [[nodiscard]] QString GetCellText(int column) const;
  // Replaces the text of `column`, adding empty columns up to it; the other
  // columns keep their texts. A negative column changes nothing.
  void SetCellText(int column, const QString& text);
};

// Natural order of two cell texts, the comparison behind every column sort: the
// texts before their first digit compare without regard to case; then the first
// runs of digits compare as numbers of any length (leading zeros dropped, then
// by length, then digit by digit), a text without digits before one with them;
// then the whole texts without regard to case. Negative, 0 or positive.
// This is a strict weak order, so sorting with it is well defined.
[[nodiscard]] int TreeListNaturalCompare(const QString& a, const QString& b);
// The same for a sort direction: descending turns the sign of any result.
[[nodiscard]] int TreeListNaturalCompare(const QString& a, const QString& b, bool ascending);

// Elision of a cell text for a column `width` pixels wide: while the text is
// wider than width - 8 its last character goes; when any went, one more goes and
// "..." is appended. Nothing is drawn (empty result) when the text ends empty or
// the column is 4 pixels wide or less. `measure` gives a text's width in pixels.
// Characters are never split (a surrogate pair goes as one).
[[nodiscard]] QString ElideCellText(const QString& text, int width,
                                    const std::function<int(const QString&)>& measure);

}  // namespace vr::console
