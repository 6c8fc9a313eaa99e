// Cell texts, natural order and elision of the tree list's rows.
#include "console/shell/widgets/tree_list_item.h"

namespace vr::console {

QString TreeListItem::GetCellText(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= cells.size()) return {};
  return cells[static_cast<size_t>(column)];
}

// Rows grow on demand and never shrink here: writing column 3 of a one-cell row makes it four
// cells long, with 1 and 2 empty.
void TreeListItem::SetCellText(int column, const QString& text) {
  if (column < 0) return;
  const auto index = static_cast<size_t>(column);
  if (cells.size() <= index) cells.resize(index + 1);
  cells[index] = text;
}

namespace {

// Only 0 to 9 count; QChar::isDigit would also take digits of other scripts, which the zero
// skipping and the comparison by length do not handle.
bool is_digit(QChar c) { return c >= u'0' && c <= u'9'; }

// A text cut at its first digit run: the part before it and the run itself.
struct NaturalParts {
  QStringView prefix;
  QStringView digits;  // without leading zeros; empty for "0...0" and for no run
  // Tells "a" from "a0": both leave `digits` empty, but only the second has a run.
  bool has_run = false;
};

// The views point into `text`, which must outlive the result. "Disk007b" gives prefix "Disk" and
// digits "7"; the "b" is left to the final comparison of the whole texts.
NaturalParts split(const QString& text) {
  NaturalParts parts;
  qsizetype first = 0;
  while (first < text.size() && !is_digit(text[first])) ++first;
  parts.prefix = QStringView(text).left(first);
  if (first == text.size()) return parts;
  parts.has_run = true;
  qsizetype end = first;
  while (end < text.size() && is_digit(text[end])) ++end;
  qsizetype significant = first;
  while (significant < end && text[significant] == u'0') ++significant;
  parts.digits = QStringView(text).mid(significant, end - significant);
  return parts;
}

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

int TreeListNaturalCompare(const QString& a, const QString& b) {
  const NaturalParts pa = split(a);
  const NaturalParts pb = split(b);
  if (int c = pa.prefix.compare(pb.prefix, Qt::CaseInsensitive); c != 0) return sign(c);
  if (pa.has_run != pb.has_run) return pa.has_run ? 1 : -1;
  if (pa.has_run) {
    // Without leading zeros the longer run is the larger number, so "9" comes before "10" and
    // nothing is converted that could overflow.
    if (pa.digits.size() != pb.digits.size()) return pa.digits.size() < pb.digits.size() ? -1 : 1;
    if (int c = pa.digits.compare(pb.digits); c != 0) return sign(c);
  }
  // Settles what is equal so far: "a01" comes before "a1", and "a1b" before "a1c".
  return sign(a.compare(b, Qt::CaseInsensitive));
}

int TreeListNaturalCompare(const QString& a, const QString& b, bool ascending) {
  const int result = TreeListNaturalCompare(a, b);
  return ascending ? result : -result;
}

namespace {

// `text` without its last character (a surrogate pair counts as one).
void drop_last(QString& text) {
  if (text.isEmpty()) return;
  qsizetype cut = text.size() - 1;
  if (cut > 0 && text[cut].isLowSurrogate() && text[cut - 1].isHighSurrogate()) --cut;
  text.truncate(cut);
}

}  // namespace

QString ElideCellText(const QString& text, int width,
                      const std::function<int(const QString&)>& measure) {
  if (width - 4 <= 0) return {};
  QString shown = text;
  bool dropped = false;
  // A width of 60 leaves 52 pixels for the text.
  while (!shown.isEmpty() && measure(shown) > width - 8) {
    drop_last(shown);
    dropped = true;
  }
  if (dropped) {
    // The extra character makes room for the dots, whose own width is not measured.
    drop_last(shown);
    shown += QStringLiteral("...");
  }
  return shown;
}

}  // namespace vr::console
