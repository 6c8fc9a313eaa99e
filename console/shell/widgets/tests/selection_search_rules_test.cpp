// Check toggling of the selection trees, and the client search's matching,
// history, options and search run.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "console/shell/widgets/check_toggle.h"
#include "console/shell/widgets/client_search.h"
#include "console/shell/widgets/tree_list_item.h"

namespace vr::console {
namespace {

// A tree of named items; Item is an index + 1 (0 = none).
struct FakeTree {
  using Item = int;
  struct Node {
    std::string name;
    // The parent's handle, 0 for a top-level item.
    int parent;
    int state;
    bool expanded = false;
  };
  std::vector<Node> nodes;

  Item add(const std::string& name, Item parent, int state) {
    // Nodes are only appended, so a handle stays valid when the vector grows. The new size is the
    // index + 1 of the node just added.
    nodes.push_back({name, parent, state});
    return static_cast<Item>(nodes.size());
  }
  // Gives the first item of that name, or 0. A 0 must not go on to state(), set_state(), parent()
  // or expand(), which index with i - 1.
  Item find(const std::string& name) const {
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].name == name) return static_cast<Item>(i + 1);
    return 0;
  }
  int state(Item i) const { return nodes[static_cast<size_t>(i - 1)].state; }
  void set_state(Item i, int s) { nodes[static_cast<size_t>(i - 1)].state = s; }
  Item parent(Item i) const { return nodes[static_cast<size_t>(i - 1)].parent; }
  // Direct children only, in the order they were added. Item 0 would give the top-level items, as
  // their parent is 0.
  std::vector<Item> children(Item i) const {
    std::vector<Item> out;
    for (size_t k = 0; k < nodes.size(); ++k)
      if (nodes[k].parent == i) out.push_back(static_cast<Item>(k + 1));
    return out;
  }
  void expand(Item i) { nodes[static_cast<size_t>(i - 1)].expanded = true; }
  // One digit per node in the order of adding, so the result compares directly with a case's
  // `after` text. This works because the states used are single digits.
  std::string states() const {
    std::string out;
    for (const Node& n : nodes) out += std::to_string(n.state);
    return out;
  }
};

// root > group > {a, b > {b1}}, plus a lone top-level item.
FakeTree make_tree(const std::string& states) {
  // Needs a text of at least six characters, one digit per item in the order of the add calls. In
  // the cases below 0 stands for no check box, 1 for unchecked, 2 for checked and 3 for partly
  // checked.
  FakeTree t;
  const int root = t.add("root", 0, states[0] - '0');
  const int group = t.add("group", root, states[1] - '0');
  t.add("a", group, states[2] - '0');
  const int b = t.add("b", group, states[3] - '0');
  t.add("b1", b, states[4] - '0');
  t.add("lone", 0, states[5] - '0');
  return t;
}

TEST(CheckToggleTest, OnlyTheItemItsChildrenAndItsParentChange) {
  struct Case {
    const char* what;
    const char* before;  // root group a b b1 lone
    const char* toggled;
    const char* after;
    bool expanded;
  };
  // First case traced: group goes from 3 to 1 and takes a and b to 1, b1 keeps its 2, and root
  // turns from 3 to 1 because its only child is now unchecked, which gives 111121. In the third
  // case a's change makes group 2, yet root stays 3: the update climbs one level and no further.
  const Case cases[] = {
      {"a partly checked group unchecks with its members; grandchildren and its parent follow the rule",
       "332121", "group", "111121", false},
      {"an unchecked group checks its members and is expanded; grandchildren stay",
       "111111", "group", "222211", true},
      {"the last unchecked member turns its group checked; the grandparent stays", "331211", "a",
       "322211", true},
      {"unchecking one member leaves the group partly checked", "222211", "a", "231211", false},
      {"unchecking the only checked member unchecks the group and its children", "331221", "b",
       "311111", false},
      {"a lone top-level item without children stays unchecked", "111111", "lone", "111111", true},
      {"a checked lone item unchecks", "111112", "lone", "111111", false},
      {"an item without a check box keeps none; its children still follow", "101111", "group",
       "302211", true},
      {"a parent without a check box is left alone", "011111", "group", "022211", true},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, so no state or expanded flag carries over.
    FakeTree t = make_tree(c.before);
    const int item = t.find(c.toggled);
    ToggleCheck(t, item);
    EXPECT_EQ(t.states(), c.after) << c.what;
    // Expansion follows the attempt to check, not the outcome: the lone item stays unchecked but
    // is still expanded, while cases that uncheck leave the flag off.
    EXPECT_EQ(t.nodes[static_cast<size_t>(item - 1)].expanded, c.expanded) << c.what;
  }
}

// A partly checked parent counts as marked, so the new item arrives fully checked. A parent
// without a check box still gives its child an unchecked one.
TEST(CheckToggleTest, InsertedItemsFollowAMarkedParent) {
  EXPECT_EQ(InsertedCheckState(kChecked), kChecked);
  EXPECT_EQ(InsertedCheckState(kPartlyChecked), kChecked);
  EXPECT_EQ(InsertedCheckState(kUnchecked), kUnchecked);
  EXPECT_EQ(InsertedCheckState(kNoCheckBox), kUnchecked);
}

TEST(ClientSearchTest, WildcardPatterns) {
  struct Case {
    const char* text;
    const char* pattern;
    bool matches;
  };
  // "*" stands for one character or more, so "ac" fails "a*c" and an empty text fails "*". The
  // pattern must cover the whole text, and the star has to try again after a false end: in "abcbc"
  // the first c is not the last character, so the match goes on to the second. Case counts here;
  // Match deals with ignoring it.
  const Case cases[] = {
      {"abc", "a?c", true},   {"ac", "a?c", false},    {"abc", "abc", true},
      {"abc", "a*c", true},   {"abbc", "a*c", true},   {"ac", "a*c", false},
      {"abcbc", "a*c", true}, {"abcbd", "a*c", false}, {"abc", "abc*", false},
      {"abcd", "abc*", true}, {"abc", "*", true},      {"", "*", false},
      {"", "", true},         {"a", "", false},        {"pc-12", "pc-??", true},
      {"x.y.z", "*.*", true}, {"ab", "*b*", false},    {"abc", "*b*", true},
      {"aXbXc", "a*b*c", true}, {"abc", "ABC", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(QString::fromLatin1(c.text), QString::fromLatin1(c.pattern)), c.matches)
        << c.text << " ~ " << c.pattern;
  // "?" takes one character, not one UTF-16 unit.
  EXPECT_TRUE(WildcardMatch(QString::fromUtf8("a\xF0\x9F\x98\x80" "c"), QStringLiteral("a?c")));
}

TEST(ClientSearchTest, MatchByOptions) {
  struct Case {
    bool whole, wildcards, match_case;
    const char* search;
    const char* cell;
    bool matches;
  };
  // With wildcards on, the pattern has to cover the cell whatever the whole-word flag says, so
  // "off" without a star misses "Office". With wildcards off, whole means equal to the entire
  // cell, not a word inside it: "office" misses "Office-PC-3". An empty search text matches a
  // filled cell.
  const Case cases[] = {
      {false, false, false, "pc", "Office-PC-3", true},   // part, any case
      {false, false, true, "pc", "Office-PC-3", false},   // part, case counts
      {true, false, false, "office-pc-3", "Office-PC-3", true},
      {true, false, false, "office", "Office-PC-3", false},
      {true, false, true, "office-pc-3", "Office-PC-3", false},
      {false, true, false, "office*", "Office-PC-3", true},  // upper-cased both
      {false, true, true, "office*", "Office-PC-3", false},
      {true, true, false, "off", "Office", false},  // wildcards: whole word not consulted
      {false, false, false, "", "anything", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Match(c.whole, c.wildcards, QString::fromLatin1(c.search), QString::fromLatin1(c.cell), c.match_case),
              c.matches)
        << c.search << " in " << c.cell;
  // Ignoring case must also work beyond ASCII: the small and capital o umlaut have to compare
  // equal.
  EXPECT_TRUE(Match(false, false, QString::fromUtf8("k\xC3\xB6ln"), QString::fromUtf8("K\xC3\x96LN-1"), false));
}

TEST(ClientSearchTest, HistoryKeepsOneEntryPerTextAndTwentyAtMost) {
  QStringList history;
  PushSearchHistory(history, "a");
  PushSearchHistory(history, "b");
  PushSearchHistory(history, "a");
  // Pushing "a" again moves it to the front and does not add a second entry; the newest text comes
  // first.
  EXPECT_EQ(history, QStringList({"a", "b"}));
  PushSearchHistory(history, "A");  // case counts
  EXPECT_EQ(history, QStringList({"A", "a", "b"}));
  history.clear();
  for (int i = 1; i <= 21; ++i) PushSearchHistory(history, QString::number(i));
  ASSERT_EQ(history.size(), 20);
  EXPECT_EQ(history.first(), "21");
  EXPECT_EQ(history.last(), "2");  // "1", the oldest, went
}

TEST(ClientSearchTest, OptionsAndHistoryInTheIniFile) {
  vr::testing::TempDir dir("search");
  const std::string path = dir / "vrconsole.ini";
  {
    // Deselect and RadioBtn are left out on purpose, to show below that loading fills them in.
    auto ini = IniTreeDb::FromText(path, "[Search]\nWhole\t= 1\nWildcards\t= 1\nMatch\t= 7\n");
    ASSERT_TRUE(ini);
    // Loading is not read-only: it writes the defaults of missing keys to the file, which the
    // second Load below depends on.
    const SearchOptions o = LoadSearchOptions(*ini, SearchMode::kClients);
    EXPECT_TRUE(o.wildcards);
    EXPECT_FALSE(o.whole_word);  // both stored 1: whole word comes back off
    EXPECT_TRUE(o.match_case);   // above 1 counts as 1
    EXPECT_TRUE(o.deselect_first);
    EXPECT_FALSE(o.highlight);
  }
  // The defaults of missing keys were written and saved.
  auto ini = IniTreeDb::Load(path);
  ASSERT_TRUE(ini);
  // Starts at a value that no check expects, so a GetValue that leaves it alone cannot pass.
  int32_t value = -1;
  ASSERT_EQ(ini->GetValue("Search", "Deselect", value), 1);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(ini->GetValue("Search", "RadioBtn", value), 1);
  // RadioBtn holds 2 while highlighting is off. The store with highlight on below turns it into 1.
  EXPECT_EQ(value, 2);

  // Store: options, then a history shorter than before loses its old keys.
  QStringList long_history;
  for (int i = 0; i < 5; ++i) long_history.append(QStringLiteral("text %1").arg(i));
  SearchOptions o;
  o.highlight = true;
  o.deselect_first = false;
  ASSERT_TRUE(StoreSearch(*ini, SearchMode::kClients, o, long_history));
  // The second store has to remove what the first left: without that, four of the five older texts
  // would come back behind "only".
  ASSERT_TRUE(StoreSearch(*ini, SearchMode::kClients, o, {"only"}));
  // Read again from disk, so the checks cover what StoreSearch saved and not just the tree in
  // memory.
  auto reread = IniTreeDb::Load(path);
  ASSERT_TRUE(reread);
  EXPECT_EQ(LoadSearchHistory(*reread, SearchMode::kClients), QStringList({"only"}));
  EXPECT_TRUE(LoadSearchHistory(*reread, SearchMode::kAvStatus).isEmpty());
  const SearchOptions back = LoadSearchOptions(*reread, SearchMode::kClients);
  EXPECT_TRUE(back.highlight);
  EXPECT_FALSE(back.deselect_first);

  // The antivirus-status page keeps its own history and never writes RadioBtn.
  ASSERT_TRUE(StoreSearch(*reread, SearchMode::kAvStatus, SearchOptions{}, {"x", "y"}));
  auto third = IniTreeDb::Load(path);
  EXPECT_EQ(LoadSearchHistory(*third, SearchMode::kAvStatus), QStringList({"x", "y"}));
  EXPECT_EQ(LoadSearchHistory(*third, SearchMode::kClients), QStringList({"only"}));
  ASSERT_EQ(third->GetValue("Search", "RadioBtn", value), 1);
  // Still the 1 from the kClients store with highlight on; the kAvStatus store in between, with
  // default options, did not touch it.
  EXPECT_EQ(value, 1);
}

// Rows of a page as the search sees them.
class FakeRows : public SearchTarget {
 public:
  explicit FakeRows(std::vector<QString> names) : names_(std::move(names)) {
    colour_.assign(names_.size(), 0);
    checked_.assign(names_.size(), false);
    // Rows start out selected, so a test can tell that the search cleared the ones that do not
    // match.
    selected_.assign(names_.size(), true);
  }
  int RowCount() const override { return static_cast<int>(names_.size()); }
  QString CellText(int row, int column) const override {
    // Only column 1 holds the names. A search in another column sees "other" in each row.
    return column == 1 ? names_[static_cast<size_t>(row)] : QStringLiteral("other");
  }
  void SetRowColour(int row, uint32_t colour) override { colour_[static_cast<size_t>(row)] = colour; }
  void SetRowChecked(int row) override { checked_[static_cast<size_t>(row)] = true; }
  void SetRowSelected(int row, bool s) override { selected_[static_cast<size_t>(row)] = s; }
  void ScrollToRow(int row) override { scrolled_ = row; }

  std::vector<QString> names_;
  std::vector<uint32_t> colour_;
  std::vector<bool> checked_;
  std::vector<bool> selected_;
  // Keeps the last row asked for; -1 means the search never scrolled.
  int scrolled_ = -1;
};

TEST(ClientSearchTest, RunChecksHighlightsOrSelects) {
  const std::vector<QString> names = {"pc-1", "server", "PC-2", "laptop"};
  // Shared by the blocks below, so the highlight set in the second one stays on for those after
  // it.
  SearchOptions o;
  {
    FakeRows rows(names);
    int unchecked = 0;
    // The default options ignore case, so "pc" finds rows 0 and 2. The callback stands for
    // clearing the old check marks; here it just counts its calls, as the rows start unchecked.
    EXPECT_EQ(RunClientSearch(rows, SearchMode::kClients, o, "pc", 1, [&] { ++unchecked; }), 2);
    EXPECT_EQ(unchecked, 1);
    EXPECT_EQ(rows.checked_, std::vector<bool>({true, false, true, false}));
    // Rows begin with colour 0, so this shows that the search resets the colour of each row, found
    // or not.
    EXPECT_EQ(rows.colour_, std::vector<uint32_t>(4, kColourWindowText));
    // Two rows were found and the last scroll went to the later one.
    EXPECT_EQ(rows.scrolled_, 2);
  }
  {
    o.highlight = true;
    FakeRows rows(names);
    int unchecked = 0;
    EXPECT_EQ(RunClientSearch(rows, SearchMode::kClients, o, "PC-2", 1, [&] { ++unchecked; }), 1);
    EXPECT_EQ(unchecked, 0);  // highlighting keeps the check marks
    EXPECT_EQ(rows.colour_, std::vector<uint32_t>({kColourWindowText, kColourWindowText,
                                                   kColourSearchHighlight, kColourWindowText}));
    EXPECT_EQ(rows.checked_, std::vector<bool>(4, false));
  }
  {
    FakeRows rows(names);
    // On this page a hit is shown by selection: the other rows lose theirs, and all turn grey
    // although highlight is still on. The callback may be null here.
    EXPECT_EQ(RunClientSearch(rows, SearchMode::kAvStatus, o, "laptop", 1, nullptr), 1);
    EXPECT_EQ(rows.selected_, std::vector<bool>({false, false, false, true}));
    EXPECT_EQ(rows.colour_, std::vector<uint32_t>(4, kColourGrayText));
  }
  {
    FakeRows rows(names);
    // Column -1 means no column to search: nothing is found and the view does not move.
    EXPECT_EQ(RunClientSearch(rows, SearchMode::kClients, o, "pc", -1, nullptr), 0);
    EXPECT_EQ(rows.scrolled_, -1);
  }
}

}  // namespace
}  // namespace vr::console
