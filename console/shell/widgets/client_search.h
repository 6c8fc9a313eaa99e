// The rules of the client search, apart from its dialog: text matching, the
// history of search texts and the options kept in the console's ini file, and
// the search run over the rows of a tree list.
//
// Ini layout (section "Search", values "%d"): Match, Whole, Wildcards, Deselect
// (defaults 0, 0, 0, 1) and, for the Clients page only, RadioBtn (1 highlight,
// 2 select; default 2). A stored value above 1 counts as 1; a missing one is
// written with its default. History: "val0", "val1", ... most recent first, at
// most 20, in section "Search" for the Clients page and "SearchAV" for the
// antivirus-status page.
#pragma once

#include <cstdint>
#include <functional>

#include <QString>
#include <QStringList>

namespace vr {
class IniTreeDb;
}

namespace vr::console {

enum class SearchMode : int {
  kClients = 1,   // the Clients page: check or highlight rows
  kAvStatus = 2,  // the antivirus-status page: select rows
};

inline constexpr int kSearchHistorySize = 20;

struct SearchOptions {
  bool match_case = false;
  bool whole_word = false;
  bool wildcards = false;
  bool deselect_first = true;
  bool highlight = false;  // Clients page: highlight found rows instead of checking them
};

// Pattern match over the whole text: "?" is exactly one character, "*" one or
// more characters (trying every length, so a*c matches abcbc; abc* refuses abc),
// any other character matches itself. Case-sensitive.
[[nodiscard]] bool WildcardMatch(const QString& text, const QString& pattern);

// Whether a cell text matches the search text: as a pattern (wildcards; both
// upper-cased first unless match case), as the whole text (whole word), or as a
// part of it; without match case, case does not count.
[[nodiscard]] bool Match(bool whole, bool wildcards, const QString& search, const QString& cell,
                         bool match_case);

// `text` put at the top of `history`: entries equal to it (case-sensitive) go,
// and only the kSearchHistorySize most recent stay.
void PushSearchHistory(QStringList& history, const QString& text);

// Reads the options (writing and saving missing ones with their defaults) and
// the history of `mode`. Whole word and wildcards never come back both on:
// wildcards win.
[[nodiscard]] SearchOptions LoadSearchOptions(IniTreeDb& ini, SearchMode mode);
[[nodiscard]] QStringList LoadSearchHistory(const IniTreeDb& ini, SearchMode mode);
// Writes the options and the history of `mode` and saves the file; false when
// the file cannot be saved.
[[nodiscard]] bool StoreSearch(IniTreeDb& ini, SearchMode mode, const SearchOptions& options,
                               const QStringList& history);

// The rows a search runs over (the top-level rows of a tree list).
class SearchTarget {
 public:
  virtual ~SearchTarget() = default;
  virtual int RowCount() const = 0;
  virtual QString CellText(int row, int column) const = 0;
  virtual void SetRowColour(int row, uint32_t colour) = 0;
  virtual void SetRowChecked(int row) = 0;
  virtual void SetRowSelected(int row, bool selected) = 0;
  virtual void ScrollToRow(int row) = 0;
};

// One search: in mode 1 with "select" and "deselect all", `uncheck_all` runs
// first; every row's colour is reset (window text, or grey in mode 2); matching
// rows are checked or highlighted (mode 1) or selected (mode 2, after clearing
// each row's selection first when "deselect all" is on); the last match is
// scrolled into view. Returns the number of matches; 0 for a column below 0.
[[nodiscard]] int RunClientSearch(SearchTarget& target, SearchMode mode, const SearchOptions& options,
                                  const QString& search, int column,
                                  const std::function<void()>& uncheck_all);

}  // namespace vr::console
