// Matching, history, options and the search run of the client search.
#include "console/shell/widgets/client_search.h"

#include <algorithm>
#include <string>

#include "common/ini/ini_tree.h"
#include "console/shell/widgets/tree_list_item.h"

namespace vr::console {

namespace {

// Index of the character after the one starting at `i` (pairs count as one).
qsizetype next_char(const QString& s, qsizetype i) {
  if (i + 1 < s.size() && s[i].isHighSurrogate() && s[i + 1].isLowSurrogate()) return i + 2;
  return i + 1;
}

bool same_char(const QString& text, qsizetype ti, const QString& pattern, qsizetype pi) {
  const qsizetype tn = next_char(text, ti) - ti;
  const qsizetype pn = next_char(pattern, pi) - pi;
  return tn == pn && QStringView(text).mid(ti, tn) == QStringView(pattern).mid(pi, pn);
}

// Walks text and pattern in step and recurses only at a star. The whole text must be used up: "ab"
// matches "a*" and "a?", while "a" matches neither, since each wildcard needs a character.
bool match_from(const QString& text, qsizetype ti, const QString& pattern, qsizetype pi) {
  while (pi < pattern.size()) {
    const QChar p = pattern[pi];
    if (p == u'*') {
      // One character at least, then every possible rest.
      if (ti >= text.size()) return false;
      const qsizetype rest = pi + 1;
      // The end of the text is tried as well before giving up. For "abc" and "a*", t is 2 and then
      // 3, where the empty rest fits.
      for (qsizetype t = next_char(text, ti);; t = next_char(text, t)) {
        if (match_from(text, t, pattern, rest)) return true;
        if (t >= text.size()) return false;
      }
    }
    if (ti >= text.size()) return false;
    if (p != u'?' && !same_char(text, ti, pattern, pi)) return false;
    ti = next_char(text, ti);
    pi = next_char(pattern, pi);
  }
  return ti == text.size();
}

}  // namespace

bool WildcardMatch(const QString& text, const QString& pattern) {
  return match_from(text, 0, pattern, 0);
}

// Wildcards take precedence over whole: the pattern must then cover the entire cell, so "ab" does
// not find "abc". With neither flag, an empty search text is contained in every cell.
bool Match(bool whole, bool wildcards, const QString& search, const QString& cell, bool match_case) {
  if (wildcards) {
    if (match_case) return WildcardMatch(cell, search);
    return WildcardMatch(cell.toUpper(), search.toUpper());
  }
  const Qt::CaseSensitivity cs = match_case ? Qt::CaseSensitive : Qt::CaseInsensitive;
  if (whole) return cell.compare(search, cs) == 0;
  return cell.contains(search, cs);
}

void PushSearchHistory(QStringList& history, const QString& text) {
  // Removing first moves a repeated text to the front instead of listing it twice: A, B, C becomes
  // C, A, B when C is pushed.
  history.removeAll(text);
  history.prepend(text);
  while (history.size() > kSearchHistorySize) history.removeLast();
}

namespace {

constexpr const char* kOptionsSection = "Search";

// Only the history has a section per mode; the options of both modes share kOptionsSection.
const char* history_section(SearchMode mode) {
  return mode == SearchMode::kClients ? "Search" : "SearchAV";
}

// The stored flag, or `fallback` written back when the key is missing.
bool read_flag(IniTreeDb& ini, const char* key, int32_t fallback, bool* wrote) {
  int32_t value = fallback;
  if (ini.GetValue(kOptionsSection, key, value) != 1) {
    value = fallback;
    if (ini.SetValue(kOptionsSection, key, fallback) == 1) *wrote = true;
  }
  // Zero and negative numbers are off, and anything from 1 up is on.
  return value >= 1;
}

std::string history_key(int index) { return "val" + std::to_string(index); }

}  // namespace

SearchOptions LoadSearchOptions(IniTreeDb& ini, SearchMode mode) {
  bool wrote = false;
  SearchOptions o;
  o.match_case = read_flag(ini, "Match", 0, &wrote);
  o.whole_word = read_flag(ini, "Whole", 0, &wrote);
  o.wildcards = read_flag(ini, "Wildcards", 0, &wrote);
  o.deselect_first = read_flag(ini, "Deselect", 1, &wrote);
  if (mode == SearchMode::kClients) {
    int32_t radio = 2;
    if (ini.GetValue(kOptionsSection, "RadioBtn", radio) != 1) {
      radio = 2;
      if (ini.SetValue(kOptionsSection, "RadioBtn", radio) == 1) wrote = true;
    }
    // Only 1 means highlighting; 2 and any other stored number mean checking the rows found.
    o.highlight = radio == 1;
  }
  // If both flags are stored, wildcards win. This correction alone does not cause a save.
  if (o.wildcards) o.whole_word = false;
  if (wrote) (void)ini.Save();  // the defaults only; a failed save loses nothing
  return o;
}

QStringList LoadSearchHistory(const IniTreeDb& ini, SearchMode mode) {
  QStringList history;
  for (int i = 0; i < kSearchHistorySize; ++i) {
    std::string value;
    // Keys count up from val0 and the first missing one ends the list: with val0, val1 and val3
    // stored, two entries load.
    if (ini.GetValue(history_section(mode), history_key(i), value) != 1) break;
    history.append(QString::fromStdString(value));
  }
  return history;
}

bool StoreSearch(IniTreeDb& ini, SearchMode mode, const SearchOptions& options,
                 const QStringList& history) {
  bool ok = ini.SetValue(kOptionsSection, "Match", int32_t{options.match_case}) == 1;
  // Unlike &&, this form still attempts each write after an earlier one has failed.
  ok &= ini.SetValue(kOptionsSection, "Wildcards", int32_t{options.wildcards}) == 1;
  ok &= ini.SetValue(kOptionsSection, "Whole", int32_t{options.whole_word}) == 1;
  if (mode == SearchMode::kClients) {
    ok &= ini.SetValue(kOptionsSection, "Deselect", int32_t{options.deselect_first}) == 1;
    ok &= ini.SetValue(kOptionsSection, "RadioBtn", int32_t{options.highlight ? 1 : 2}) == 1;
  }
  const char* section = history_section(mode);
  for (int i = 1; ini.DeleteKey(section, history_key(i)) == 1; ++i) {
  }
  // New keys go directly under the section header, so the last is written first.
  const int count = std::min<int>(static_cast<int>(history.size()), kSearchHistorySize);
  for (int i = count - 1; i >= 0; --i)
    ok &= ini.SetValue(section, history_key(i), history[i].toStdString()) == 1;
  // Save() stands first so that it runs even when a write above failed; ok then only affects the
  // answer.
  return ini.Save() == 0 && ok;
}

int RunClientSearch(SearchTarget& target, SearchMode mode, const SearchOptions& options,
                    const QString& search, int column, const std::function<void()>& uncheck_all) {
  // Without a column nothing is touched, so marks from an earlier search remain.
  if (column < 0) return 0;
  // Matches in kAvStatus mode are always selected, whatever the highlight option says.
  const bool select = !options.highlight || mode == SearchMode::kAvStatus;
  // Old checks are cleared once, before the loop sets new ones; a highlighting run leaves them
  // alone.
  if (mode == SearchMode::kClients && select && options.deselect_first && uncheck_all) uncheck_all();
  const uint32_t plain = mode == SearchMode::kClients ? kColourWindowText : kColourGrayText;
  int found = 0;
  int last = -1;
  for (int row = 0; row < target.RowCount(); ++row) {
    if (mode == SearchMode::kAvStatus && options.deselect_first) target.SetRowSelected(row, false);
    const QString cell = target.CellText(row, column);
    // Each row is reset to its plain colour before matching, so highlights of an earlier search
    // vanish from rows that no longer match.
    target.SetRowColour(row, plain);
    if (!Match(options.whole_word, options.wildcards, search, cell, options.match_case)) continue;
    if (mode == SearchMode::kAvStatus)
      target.SetRowSelected(row, true);
    else if (options.highlight)
      target.SetRowColour(row, kColourSearchHighlight);
    else
      target.SetRowChecked(row);
    ++found;
    last = row;
  }
  // Rows run from top to bottom, so this is the lowest match; without one the view stays where it
  // is.
  if (last >= 0) target.ScrollToRow(last);
  return found;
}

}  // namespace vr::console
