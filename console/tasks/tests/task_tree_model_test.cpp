// The settings tree's items without widgets: file text in, items out; clicks,
// expansion, list entries, values the editors store, and the file written back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "console/shell/task_tree/in_place_editor_rules.h"
#include "console/shell/task_tree/task_settings_model.h"
#include "console/tasks/task_tree_text.h"
#include "console/tasks/tests/task_tree_test_files.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace vr::console::testing;

// Drives the settings tree's model from a task file's text to its items and back to the file. The
// fixture writes text into one file in a temporary folder and loads it; the tests then click,
// expand, edit or delete through the model and compare the items, or reopen the file after Save to
// see what was written. Items belong to the model, so the tests look them up by section with
// node() after a load. The two groups at the end check the in-place editor's key and focus rules
// and the text helpers, which need neither file nor model.
class TaskTreeModelTest : public ::testing::Test {
 protected:
  // Loads `text` as a task file.
  void load(const std::string& text) {
    // The path is the same for each load in a test, so a later load overwrites the earlier file,
    // and value_in_file reads the file the model opened last.
    path_ = dir_.path() + "/task.tsk";
    // A failed assertion here ends load() alone; the calling test goes on and shows its own
    // failures.
    ASSERT_TRUE(write_file_atomic(path_, text));
    // Load answers 1 for a file it could read and 0 for one it could not.
    ASSERT_EQ(model_.Load(path_), 1);
  }
  TaskSettingNode& node(const std::string& section) {
    TaskSettingNode* n = model_.FindSection(section);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns a reference.
    EXPECT_NE(n, nullptr) << section;
    return *n;
  }
  std::string value_in_file(const std::string& section, const std::string& key) {
    auto ini = IniTreeDb::Load(path_);
    std::string v;
    if (!ini || ini->GetValue(section, key, v) != 1) return "<none>";
    return v;
  }

  // Members are destroyed in reverse order, so the folder outlives the model that has a file open
  // in it.
  vr::testing::TempDir dir_;
  std::string path_;
  std::vector<std::string> log_;
  // Declared after log_ because the callback writes there: the model is gone before the lines it
  // logs to.
  TaskSettingsModel model_{[this](const std::string& line) { log_.push_back(line); }};
};

// The expected texts hold one line per item, indented two spaces per level. Children are listed
// whether or not their parent is expanded, and the type is the recognised keyword, so "editnrX" in
// the file reads "editnr" here.
TEST_F(TaskTreeModelTest, FileTextInItemsOut) {
  // The stored form of a password. Loading turns it back into clear text, and the mask has the
  // same length for different passwords, so it does not give away how long they are.
  const std::string psw = InvertBytes("secret");
  // Two rows depend on a section being built once, children before the next sibling. [null] has
  // Parent null, so it is at the top and also its own parent: it is built first, its children are
  // then looked up, it is skipped as already built, and [x] lands beneath it instead of at the
  // top. [a] names A as its parent but counts as the same section, since names are compared
  // without case, so it is dropped and the walk ends.
  const struct {
    const char* what;
    std::string file;
    std::string items;
  } cases[] = {
      {"every keyword, matched from the start without case, the last match deciding",
       item_section("l", "null", "label", "Folder") + item_section("c", "null", "Check", "Check", 1) +
           item_section("r", "null", "radio", "Radio") + item_section("e", "null", "edit", "Path: %s", 0, "/tmp") +
           item_section("co", "null", "COMBO", "Mode: %s", 0, "fast") +
           item_section("n", "null", "editnr", "Count %s", 0, "12") +
           item_section("lst", "null", "list", "Files") + item_section("a", "null", "additem", "Add") +
           item_section("cu", "null", "custom", "Custom %s", 0, "x") +
           item_section("p", "null", "editpsw", "Password %s", 0, psw) +
           item_section("p2", "null", "EditPsw", "Empty password %s") +
           item_section("nx", "null", "editnrX", "Number %s", 0, "7") +
           item_section("cb", "null", "checkbox", "Box", 1),
       "label \"Folder\" state=0 value=\"\"\n"
       "check \"Check\" state=1 value=\"\"\n"
       "radio \"Radio\" state=0 value=\"\"\n"
       "edit \"Path: /tmp\" state=0 value=\"/tmp\"\n"
       "combo \"Mode: fast\" state=0 value=\"fast\"\n"
       "editnr \"Count 12\" state=0 value=\"12\"\n"
       "list \"Files\" state=0 value=\"\"\n"
       "additem \"Add\" state=0 value=\"\"\n"
       "custom \"Custom x\" state=0 value=\"x\"\n"
       "editpsw \"Password ************\" state=0 value=\"************\"\n"
       "editpsw \"Empty password \" state=0 value=\"\"\n"
       "editnr \"Number 7\" state=0 value=\"7\"\n"
       "check \"Box\" state=1 value=\"\"\n"},
      {"an unknown type or a missing key hides the section and its subtree",
       item_section("u", "null", "button", "Unknown") + item_section("uc", "u", "edit", "Under unknown") +
           "[m]\nParent\t= null\nName\t= No value\nType\t= edit\nState\t= 0\n" +
           item_section("mc", "m", "edit", "Under no value") +
           "[s]\nParent\t= null\nName\t= No state\nType\t= edit\nValue\t= v\n" +
           item_section("ok", "null", "label", "Shown"),
       "label \"Shown\" state=0 value=\"\"\n"},
      {"Parent null in any case is the top; mynull, a missing one or an unknown one hides",
       item_section("a", "null", "label", "Lower") + item_section("b", "NULL", "label", "Upper") +
           item_section("c", "mynull", "label", "Mynull") + item_section("ac", "a", "label", "Child of a") +
           item_section("cc", "c", "label", "Child of mynull") + item_section("g", "nowhere", "label", "Orphan") +
           "[d]\nName\t= No parent\nType\t= label\nState\t= 0\nValue\t= \"\"\n" +
           item_section("ba", "B", "label", "Child of B, named in another case"),
       "label \"Lower\" state=0 value=\"\"\n"
       "  label \"Child of a\" state=0 value=\"\"\n"
       "label \"Upper\" state=0 value=\"\"\n"
       "  label \"Child of B, named in another case\" state=0 value=\"\"\n"},
      {"the first %s takes the value as plain text; other conversions stay",
       item_section("plain", "null", "edit", "No pattern", 0, "v") +
           item_section("one", "null", "edit", "One [%s]", 0, "v") +
           item_section("n", "null", "edit", "%s%n", 0, "v") +
           item_section("two", "null", "edit", "%s and %s", 0, "v") +
           item_section("conv", "null", "edit", "Value %s", 0, "%d%s%n"),
       "edit \"No pattern\" state=0 value=\"v\"\n"
       "edit \"One [v]\" state=0 value=\"v\"\n"
       "edit \"v%n\" state=0 value=\"v\"\n"
       "edit \"v and %s\" state=0 value=\"v\"\n"
       "edit \"Value %d%s%n\" state=0 value=\"%d%s%n\"\n"},
      {"a password stored with bytes that are not ASCII still loads, masked",
       item_section("p", "null", "editpsw", "Password %s", 0, InvertBytes("p\xc3\xa4ss")),
       "editpsw \"Password ************\" state=0 value=\"************\"\n"},
      {"a section named null under null is built once",
       item_section("null", "null", "label", "Null section") + item_section("x", "null", "label", "Other"),
       "label \"Null section\" state=0 value=\"\"\n"
       "  label \"Other\" state=0 value=\"\"\n"},
      {"a section under its differently-cased twin is built once",
       item_section("A", "null", "label", "Upper A") + item_section("a", "A", "label", "Lower a"),
       "label \"Upper A\" state=0 value=\"\"\n"},
      {"Expand opens an item but not an unchecked check item",
       item_section("f", "null", "label", "Folder", 0, "", "Expand\t= 1\n") +
           item_section("fc", "f", "label", "In folder") +
           item_section("c", "null", "check", "Off", 0, "", "Expand\t= 1\n") +
           item_section("cc", "c", "label", "In off"),
       "label \"Folder\" state=0 value=\"\" expanded\n"
       "  label \"In folder\" state=0 value=\"\"\n"
       "check \"Off\" state=0 value=\"\"\n"
       "  label \"In off\" state=0 value=\"\"\n"},
  };
  // The rows share one model, so each also shows that Load replaces the items of the row before.
  for (const auto& c : cases) {
    load(c.file);
    EXPECT_EQ(TaskTreeText(model_), c.items) << c.what << "\n" << c.file;
  }
  // The clear text of a stored password.
  load(item_section("p", "null", "editpsw", "Password %s", 0, psw));
  // The item itself holds the clear text; masking happens where the value is shown.
  EXPECT_EQ(node("p").item.value, "secret");
}

TEST_F(TaskTreeModelTest, ImagesFollowTypeStateAndExpansion) {
  // [f] has a child and [e] has none, which is the difference the folder pictures below turn on.
  load(item_section("f", "null", "label", "Folder") + item_section("fc", "f", "label", "In folder") +
       item_section("e", "null", "label", "Empty") + item_section("c", "null", "check", "Check", 1) +
       item_section("r", "null", "radio", "Radio", 0) + item_section("p", "null", "editpsw", "P") +
       item_section("n", "null", "editnr", "N") + item_section("co", "null", "combo", "C") +
       item_section("l", "null", "list", "L") + item_section("cu", "null", "custom", "Cu"));
  EXPECT_EQ(model_.Image(node("f")), kImageFolderClosed);
  ASSERT_TRUE(model_.SetExpanded(node("f"), true));
  EXPECT_EQ(model_.Image(node("f")), kImageFolderOpen);
  // Expanding succeeds even without children, so the flag alone cannot choose the picture and
  // Image has to look at the children too.
  ASSERT_TRUE(model_.SetExpanded(node("e"), true));
  EXPECT_EQ(model_.Image(node("e")), kImageFolderClosed);  // open only with children
  EXPECT_EQ(model_.Image(node("c")), kImageChecked);
  EXPECT_EQ(model_.Image(node("r")), kImageRadioOff);
  // Password and number items have no picture of their own; they share the one for edit items.
  EXPECT_EQ(model_.Image(node("p")), kImageEdit);
  EXPECT_EQ(model_.Image(node("n")), kImageEdit);
  EXPECT_EQ(model_.Image(node("co")), kImageCombo);
  EXPECT_EQ(model_.Image(node("l")), kImageList);
  EXPECT_EQ(model_.Image(node("cu")), kImageCustom);
}

TEST_F(TaskTreeModelTest, ACheckItemTogglesAndStaysClosedWhileUnchecked) {
  load(item_section("c", "null", "check", "Check") + item_section("cc", "c", "edit", "Inside"));
  TaskSettingNode& check = node("c");
  // The item has a child, so it is the unchecked state that keeps it from opening.
  EXPECT_FALSE(model_.CanExpand(check));
  EXPECT_FALSE(model_.SetExpanded(check, true));
  EXPECT_FALSE(check.expanded);

  EXPECT_EQ(model_.ActivateItem(check).what, TaskSettingsModel::Activation::kChanged);
  EXPECT_EQ(check.item.state, 1);
  EXPECT_TRUE(check.expanded);  // checking opens it

  EXPECT_EQ(model_.ActivateItem(check).what, TaskSettingsModel::Activation::kChanged);
  EXPECT_EQ(check.item.state, 0);
  EXPECT_FALSE(check.expanded);  // unchecking closes it
  EXPECT_FALSE(model_.SetExpanded(check, true));
  // Only opening is refused while the item is unchecked. Closing is accepted, even though the item
  // is closed already.
  EXPECT_TRUE(model_.SetExpanded(check, false));
}

TEST_F(TaskTreeModelTest, ARadioItemIsSelectedAmongItsRadioSiblingsOnly) {
  // [r1] starts selected and expanded, so that its collapse can be seen. [c] and [other] also
  // start with state 1: one is a sibling of another type, the other a radio item under another
  // parent, and a reset reaching too far would clear them.
  load(item_section("g", "null", "label", "Group") +
       item_section("r1", "g", "radio", "One", 1, "", "Expand\t= 1\n") + item_section("r1c", "r1", "edit", "In one") +
       item_section("r2", "g", "radio", "Two") + item_section("c", "g", "check", "Check", 1) +
       item_section("r3", "g", "radio", "Three") + item_section("other", "null", "radio", "Elsewhere", 1));
  ASSERT_TRUE(node("r1").expanded);
  model_.ActivateItem(node("r3"));
  EXPECT_EQ(node("r1").item.state, 0);
  EXPECT_FALSE(node("r1").expanded);  // the checked sibling collapses
  EXPECT_EQ(node("r2").item.state, 0);
  EXPECT_EQ(node("r3").item.state, 1);
  EXPECT_EQ(node("c").item.state, 1);      // not a radio item
  EXPECT_EQ(node("other").item.state, 1);  // not a sibling
  EXPECT_FALSE(model_.CanExpand(node("r1")));
  // [r3] has no children, yet it may expand once selected: the answer follows the state, as for
  // check items.
  EXPECT_TRUE(model_.CanExpand(node("r3")));
}

// A list is spread over several sections. IType names the section describing an entry, List the
// one holding the entries under numbered keys, and AddListItem_Template describes the last item,
// which adds an entry. The two describing sections have a Parent that matches no section, so they
// do not appear in the tree themselves. [FileList] is left out for the tests to append.
constexpr const char* kListFile =
    "[Files]\nParent\t= null\nName\t= Files\nType\t= list\nIType\t= FileItem\nState\t= 1\nValue\t= 0\n"
    "List\t= FileList\n"
    "[FileItem]\nParent\t= mynull\nName\t= File: %s\nType\t= edit\nState\t= 0\nValue\t= \"\"\nHelp\t= One file\n"
    "[AddListItem_Template]\nParent\t= mynull\nName\t= <Add a file>\nType\t= additem\nState\t= 0\n"
    "Value\t= \"\"\nHelp\t= Adds a file\n";

TEST_F(TaskTreeModelTest, AListStopsAtItsFirstMissingKeyAndSavesWithoutGaps) {
  // Reading goes 0000, 0001 and so on. 0001 is missing here, so "/c" under 0002 is not reached and
  // does not become an item.
  load(std::string(kListFile) + "[FileList]\nComment\t= kept\n0000\t= /a\n0002\t= /c\n");
  EXPECT_EQ(TaskTreeText(model_),
            "list \"Files\" state=1 value=\"0\"\n"
            "  edit \"File: /a\" state=0 value=\"/a\"\n"
            "  additem \"<Add a file>\" state=0 value=\"\"\n");
  // Save answers 0 when the file was written. It replaces the numbered keys with the entries in
  // the tree, so the unreached 0002 disappears, while Comment is no entry key and stays.
  ASSERT_EQ(model_.Save(), 0);
  EXPECT_EQ(value_in_file("FileList", "0000"), "/a");
  EXPECT_EQ(value_in_file("FileList", "0002"), "<none>");
  EXPECT_EQ(value_in_file("FileList", "Comment"), "kept");
  // A key that the tree reads but does not show survives the save as well.
  EXPECT_EQ(value_in_file("Files", "IType"), "FileItem");
}

TEST_F(TaskTreeModelTest, AnAddEntryItemBecomesAnEntryAndOnlyEntriesAreDeleted) {
  load(std::string(kListFile) + "[FileList]\n0000\t= /a\n0001\t= /b\n");
  TaskSettingNode& list = node("Files");
  // Two entries and the add-entry item after them.
  ASSERT_EQ(list.children.size(), 3u);
  // Children are held by pointer, so this reference stays good when activating the item makes the
  // vector grow.
  TaskSettingNode& add = *list.children[2];
  EXPECT_FALSE(model_.CanDelete(add));
  EXPECT_FALSE(model_.DeleteEntry(add));
  EXPECT_FALSE(model_.DeleteEntry(list));  // not an entry
  ASSERT_EQ(list.children.size(), 3u);

  // The clicked item itself turns into the new entry, and a fresh add-entry item is appended
  // behind it. The list goes from "/a", "/b", add to "/a", "/b", entry, add.
  const auto r = model_.ActivateItem(add);
  EXPECT_EQ(r.what, TaskSettingsModel::Activation::kOpenEdit);  // the new entry's editor
  ASSERT_EQ(list.children.size(), 4u);
  EXPECT_EQ(r.added, list.children[3].get());
  EXPECT_EQ(r.added->item.type, kTaskItemAddItem);
  EXPECT_EQ(add.item.type, kTaskItemEdit);
  // The entry now takes its description from the section IType names, which is why its help
  // changes and its label below follows the pattern "File: %s".
  EXPECT_EQ(add.item.section, "FileItem");
  EXPECT_EQ(add.help, "One file");
  ASSERT_EQ(model_.SetItemValue(add, "/new"), TaskSettingsModel::ValueResult::kStored);
  EXPECT_EQ(model_.Label(add), "File: /new");

  // Deleting the first entry leaves "/b" and "/new". Save numbers them from 0000 again, so "/new",
  // third before the deletion, is written as 0001.
  ASSERT_TRUE(model_.DeleteEntry(*list.children[0]));  // "/a"
  ASSERT_EQ(model_.Save(), 0);
  EXPECT_EQ(value_in_file("FileList", "0000"), "/b");
  EXPECT_EQ(value_in_file("FileList", "0001"), "/new");
  // The add-entry item still stands last in the list but is not saved as an entry.
  EXPECT_EQ(value_in_file("FileList", "0002"), "<none>");
}

TEST_F(TaskTreeModelTest, ListsWithoutTheirSectionsStillOfferTheAddEntryItem) {
  load(std::string(kListFile));  // no [FileList]
  EXPECT_EQ(TaskTreeText(model_),
            "list \"Files\" state=1 value=\"0\"\n"
            "  additem \"<Add a file>\" state=0 value=\"\"\n");
  // With no entries the add-entry item is the first child. Activating it makes it the entry, so
  // the value below is set on the same item.
  TaskSettingNode& add = *node("Files").children[0];
  (void)model_.ActivateItem(add);
  ASSERT_EQ(model_.SetItemValue(add, "/x"), TaskSettingsModel::ValueResult::kStored);
  ASSERT_EQ(model_.Save(), 0);
  EXPECT_EQ(value_in_file("FileList", "0000"), "/x");  // the section is made
}

TEST_F(TaskTreeModelTest, EditorsStoreOneLineAPasswordOfPrintableAsciiAndDigitsForNumbers) {
  load(item_section("e", "null", "edit", "E %s", 0, "old") + item_section("n", "null", "editnr", "N %s", 0, "1") +
       item_section("p", "null", "editpsw", "P %s", 0, InvertBytes("old")));
  using R = TaskSettingsModel::ValueResult;
  // The rows run in order on the same three items, so a refused text must leave the value of the
  // last stored row: "12a" finds the empty text stored just before it. The row with a NUL passes
  // its length, because a string made from the bare literal would end at that byte.
  const struct {
    const char* section;
    std::string text;
    R result;
  } cases[] = {
      {"e", "new text", R::kStored},
      {"e", "caf\xc3\xa9", R::kStored},  // any text for plain items
      {"e", "two\nlines", R::kNotOneLine},
      {"e", "cr\r", R::kNotOneLine},
      {"e", std::string("nul\0", 4), R::kNotOneLine},
      {"n", "0123", R::kStored},
      {"n", "", R::kStored},
      {"n", "12a", R::kNotDigits},
      {"n", "-1", R::kNotDigits},
      {"p", "Pa ss~!", R::kStored},
      {"p", "", R::kStored},
      {"p", "p\xc3\xa4ss", R::kNotPrintableAscii},  // its inverted bytes would hold a line end
      {"p", "tab\t", R::kNotPrintableAscii},
      {"p", "del\x7f", R::kNotPrintableAscii},
  };
  for (const auto& c : cases) {
    TaskSettingNode& n = node(c.section);
    // Copied before the call, so a refusal that still altered the value would show.
    const std::string before = n.item.value;
    EXPECT_EQ(model_.SetItemValue(n, c.text), c.result) << c.section << " " << c.text;
    EXPECT_EQ(n.item.value, c.result == R::kStored ? c.text : before) << c.section << " " << c.text;
  }
  // Values are cut to 255 bytes, never inside a character.
  std::string long_text(254, 'x');
  // The text is now 254 + 2 = 256 bytes. A plain cut at 255 would keep the first byte of the last
  // character and lose the second, so the whole character goes and 254 bytes remain.
  long_text += "\xc3\xa9";
  ASSERT_EQ(model_.SetItemValue(node("e"), long_text), R::kStored);
  EXPECT_EQ(node("e").item.value, std::string(254, 'x'));
}

TEST_F(TaskTreeModelTest, PasswordsAreSavedInvertedAndShownMasked) {
  load(item_section("p", "null", "editpsw", "Password %s", 0, InvertBytes("old")));
  TaskSettingNode& p = node("p");
  // An empty password gets no mask, so the label tells an unset password from a set one.
  const struct {
    const char* clear;
    const char* label;
  } cases[] = {{"n3w pass", "Password ************"}, {"", "Password "}};
  for (const auto& c : cases) {
    ASSERT_EQ(model_.SetItemValue(p, c.clear), TaskSettingsModel::ValueResult::kStored);
    EXPECT_EQ(model_.Label(p), c.label);
    ASSERT_EQ(model_.Save(), 0);
    EXPECT_EQ(value_in_file("p", "Value"), InvertBytes(c.clear)) << c.clear;
    // Were the item converted in place, a second Save would convert it again and write the clear
    // text.
    EXPECT_EQ(p.item.value, c.clear);  // the item keeps its clear text
  }
}

TEST_F(TaskTreeModelTest, ComboEntriesAndTheEntryTheListSelects) {
  // 0003 is missing, so reading stops there and "Hidden" is not offered, just as with the entries
  // of a list item.
  load(item_section("co", "null", "combo", "Mode %s", 0, "fu", "List\t= Modes\n") +
       "[Modes]\n0000\t= Fast\n0001\t= Full\n0002\t= Quick\n0004\t= Hidden\n");
  const std::vector<std::string> entries = model_.ComboEntries(node("co"));
  EXPECT_EQ(entries, (std::vector<std::string>{"Fast", "Full", "Quick"}));
  // An entry matches when it begins with the value, without case. The search starts at index 1 and
  // wraps: "f" meets "Full" at 1 before "Fast", while "FAST" fails at 1 and 2 and is found at 0.
  // An empty value matches whatever comes first in that order, hence 1, and no match gives -1.
  const struct {
    std::vector<std::string> entries;
    const char* value;
    int selected;
  } cases[] = {
      {entries, "fu", 1},
      {entries, "FAST", 0},
      {entries, "f", 1},   // the search starts at the second entry
      {entries, "", 1},
      {entries, "q", 2},
      {entries, "x", -1},
      {{"Only"}, "o", 0},  // and comes round to the first
      {{}, "", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindComboEntry(c.entries, c.value), c.selected) << c.value << " among " << c.entries.size();
  }
}

TEST_F(TaskTreeModelTest, ASavedTemplateKeepsWhatWasNotEdited) {
  path_ = dir_.path() + "/scan.tsi";
  // Works on a copy, since Save writes over the file it loaded.
  std::filesystem::copy_file(golden_path("template.tsi"), path_);
  ASSERT_EQ(model_.Load(path_), 1);
  model_.ActivateItem(node("Archives"));
  model_.ActivateItem(node("Full"));
  ASSERT_EQ(model_.SetItemValue(node("Report"), "/srv/reports"), TaskSettingsModel::ValueResult::kStored);
  ASSERT_EQ(model_.SetItemValue(node("Password"), "n3w pass"), TaskSettingsModel::ValueResult::kStored);
  // Each row names a list, the text to add and the index of the entry to delete.
  for (const auto& [list, added, deleted] : std::vector<std::tuple<std::string, std::string, size_t>>{
           {"Paths", "/data", 1}, {"Destination", "0000CCCC", 0}}) {
    TaskSettingNode& l = node(list);
    const auto r = model_.ActivateItem(*l.children.back());
    ASSERT_EQ(r.what, TaskSettingsModel::Activation::kOpenEdit) << list;
    // After the click the new add-entry item is last, so the new entry is the last but one. It is
    // filled in before the deletion, which would shift the positions.
    ASSERT_EQ(model_.SetItemValue(*l.children[l.children.size() - 2], added), TaskSettingsModel::ValueResult::kStored);
    ASSERT_TRUE(model_.DeleteEntry(*l.children[deleted])) << list;
  }
  ASSERT_EQ(model_.Save(), 0);
  // Comparing whole files also catches moved sections, lost comments and changed spacing, which a
  // look at single values would miss.
  EXPECT_EQ(read_text(path_), read_text(golden_path("template_edited.tsi")));

  // Saved again without a change: nothing moves.
  ASSERT_EQ(model_.Load(path_), 1);
  // The file just written must load and save to the same bytes, or it would drift a little with
  // each save.
  ASSERT_EQ(model_.Save(), 0);
  EXPECT_EQ(read_text(path_), read_text(golden_path("template_edited.tsi")));
}

TEST_F(TaskTreeModelTest, AFileThatCannotBeReadLeavesNothingOpen) {
  load(item_section("a", "null", "label", "A"));
  // A failed load does not fall back to the file loaded before: its items are dropped, and with no
  // file open Save answers -1.
  EXPECT_EQ(model_.Load(dir_.path() + "/missing.tsk"), 0);
  EXPECT_TRUE(model_.Roots().empty());
  EXPECT_EQ(model_.Save(), -1);

  // Closed: the items stay, nothing is written.
  load(item_section("e", "null", "edit", "E %s", 0, "v"));
  // Unlike a failed load, Close lets go of the file but keeps the items, so the tree can still be
  // shown.
  model_.Close();
  ASSERT_EQ(model_.Roots().size(), 1u);
  EXPECT_EQ(model_.Save(), -1);
  EXPECT_EQ(value_in_file("e", "Value"), "v");
}

TEST(TaskTreeEditorRulesTest, KeysAndFocus) {
  using Key = InPlaceEditorRules::Key;
  using Step = InPlaceEditorRules::Step;
  // Stand for the calls made below; kPopupFocus is a focus loss reported with true, meaning that
  // the focus went to the editor's own drop-down.
  enum Event { kFocusLost, kPopupFocus, kEnter, kEscape, kOther };
  // Each event is paired with the step expected at the same index. Another key between two losses
  // does not renew the one chance to take the focus back, and the drop-down does not use it up.
  const struct {
    const char* what;
    std::vector<Event> events;
    std::vector<Step> steps;
  } cases[] = {
      {"Enter stores", {kEnter}, {Step::kCommit}},
      {"Escape discards", {kEscape}, {Step::kDiscard}},
      {"the first focus loss is taken back, the second stores", {kFocusLost, kOther, kFocusLost},
       {Step::kTakeFocusBack, Step::kNone, Step::kCommit}},
      {"the editor's own drop-down is no loss", {kPopupFocus, kFocusLost, kFocusLost},
       {Step::kNone, Step::kTakeFocusBack, Step::kCommit}},
      {"after closing nothing more happens", {kEscape, kFocusLost, kEnter}, {Step::kDiscard, Step::kNone, Step::kNone}},
      {"after Enter the focus loss of the closing editor stores nothing twice", {kFocusLost, kEnter, kFocusLost},
       {Step::kTakeFocusBack, Step::kCommit, Step::kNone}},
  };
  for (const auto& c : cases) {
    // A new object for each row, because it remembers an earlier focus loss and whether the editor
    // has closed.
    InPlaceEditorRules rules;
    // Guards the read of steps[i] below when a row's two lists differ in length.
    ASSERT_EQ(c.events.size(), c.steps.size()) << c.what;
    for (size_t i = 0; i < c.events.size(); ++i) {
      Step step = Step::kNone;
      switch (c.events[i]) {
        case kFocusLost: step = rules.OnFocusLost(); break;
        case kPopupFocus: step = rules.OnFocusLost(true); break;
        case kEnter: step = rules.OnKey(Key::kEnter); break;
        case kEscape: step = rules.OnKey(Key::kEscape); break;
        case kOther: step = rules.OnKey(Key::kOther); break;
      }
      EXPECT_EQ(step, c.steps[i]) << c.what << " event " << i;
    }
  }
}

TEST(TaskTreeRulesTest, TypesKeysAndLabels) {
  // The text has to begin with a whole keyword and may go on after it. "editp" falls short of
  // "editpsw" but still begins with "edit"; "lis" completes no keyword, and the leading space in "
  // edit" spoils the match.
  const struct {
    const char* text;
    int32_t type;
  } types[] = {{"label", kTaskItemLabel}, {"EDITPSW", kTaskItemEditPsw}, {"editnr2", kTaskItemEditNr},
               {"edit", kTaskItemEdit},   {"editp", kTaskItemEdit},      {"lis", kTaskItemUnknown},
               {"", kTaskItemUnknown},    {" edit", kTaskItemUnknown},   {"customer", kTaskItemCustom}};
  for (const auto& t : types) EXPECT_EQ(TaskItemTypeOf(t.text), t.type) << t.text;

  // An entry key is a number padded to four digits, the form ListEntryKey writes. "10000" needs no
  // padding and counts, while "00001" has more zeros than padding would give and does not.
  const struct {
    const char* key;
    bool entry;
  } keys[] = {{"0000", true}, {"0123", true}, {"10000", true}, {"000", false},
              {"00001", false}, {"00a0", false}, {"Parent", false}};
  for (const auto& k : keys) EXPECT_EQ(IsListEntryKey(k.key), k.entry) << k.key;
  EXPECT_EQ(ListEntryKey(7), "0007");
  EXPECT_EQ(ListEntryKey(12345), "12345");

  // A label is cut to 255 bytes.
  EXPECT_EQ(TaskItemLabel(std::string(250, 'a') + "%s", "bcdefgh"), std::string(250, 'a') + "bcdef");
}

}  // namespace
