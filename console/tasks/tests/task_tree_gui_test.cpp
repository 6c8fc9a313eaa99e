// The task settings tree on screen (offscreen under CTest): clicks, the in-place
// editors' keys and focus, list entries, tool tips, the item model through load,
// edits and reload, the client properties dialog with the real tree, the file
// written as the model and vrtsk write it, and a screenshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "common/base/file_util.h"
#include "common/base/testing/run_program.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "console/shell/widgets/CClientsPropertiesDlg.h"
#include "console/shell/widgets/tests/gui_test_support.h"
#include "console/shell/task_tree/CTaskSettingsTree.h"
#include "console/shell/task_tree/task_item_images.h"
#include "console/tasks/tests/task_tree_test_files.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace vr::console::testing;

// Each test gets a shown window with the real tree and a spare line edit, plus its own copy of the
// golden template in a temporary folder. Tests send mouse and key events to the tree, then compare
// the nodes, the item texts or the saved file. Message boxes go to messages_, so a refusal can be
// counted instead of waiting for a user.
class TaskTreeGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    // The layout, tree and line edit are children of the window, which deletes them; tree_ and
    // other_ are plain pointers that own nothing.
    auto* layout = new QVBoxLayout(window_.get());
    tree_ = new CTaskSettingsTree(window_.get(), [this](const std::string& line) { log_.push_back(line); });
    other_ = new QLineEdit(window_.get());
    layout->addWidget(tree_);
    layout->addWidget(other_);
    tree_->SetMessageBox(messages_.fn());
    window_->resize(460, 520);
    window_->show();
    window_->activateWindow();
    // Key and focus checks need an active window. A failed ASSERT in SetUp keeps the test body
    // from running, so a window that never becomes active is reported here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    path_ = dir_.path() + "/scan.tsi";
    // Tests save over path_, so they work on a copy and the golden file stays as it is for later
    // comparisons.
    std::filesystem::copy_file(golden_path("template.tsi"), path_);
  }
  void load(const std::string& path) { ASSERT_TRUE(tree_->Load(QString::fromStdString(path), kTaskItemImagesId)); }
  // Replaces the template copy at path_, so a later Save and file_value work on this text.
  void load_text(const std::string& text) {
    ASSERT_TRUE(write_file_atomic(path_, text));
    load(path_);
  }
  // Looks the item up again on each call, so the result is right after a reload too. A missing
  // section is reported by name, and null still goes back to the caller.
  QTreeWidgetItem* item(const std::string& section) {
    QTreeWidgetItem* i = tree_->ItemOfSection(section);
    EXPECT_NE(i, nullptr) << section;
    return i;
  }
  // A point on the item's label text.
  QPoint on_label(QTreeWidgetItem* i) {
    // visualItemRect gives viewport coordinates for the current scroll position, so an item out of
    // view has to be scrolled in before its point is worked out.
    tree_->scrollToItem(i);
    const QRect r = tree_->visualItemRect(i);
    return QPoint(r.left() + 24, r.center().y());
  }
  void click(QTreeWidgetItem* i) { QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, on_label(i)); }
  void click_at(const QPoint& p) { QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, p); }
  // Needs a section that is in the tree, because the result of NodeOf is dereferenced at once.
  TaskSettingNode& node(const std::string& section) { return *tree_->NodeOf(item(section)); }
  // Types into the open edit box and ends with `key`.
  void type_into_edit(const QString& text, Qt::Key key) {
    ASSERT_NE(tree_->OpenEdit(), nullptr);
    QLineEdit* edit = tree_->OpenEdit();
    // With the old value selected, the first character typed replaces it; without this the text
    // would be added to what the box already holds.
    edit->selectAll();
    bool ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
    // keyClicks sends one key event per character and is meant for ASCII. One character of 0x80 or
    // above sends the whole text through insert, which also replaces the selection.
    if (ascii) {
      QTest::keyClicks(edit, text);
    } else {
      edit->insert(text);  // typed through an input method
    }
    QTest::keyClick(edit, key);
    // Runs the events the key left in the queue, so callers can check the box and the node
    // straight away.
    QApplication::processEvents();
  }
  std::string file_value(const std::string& section, const std::string& key) {
    auto ini = IniTreeDb::Load(path_);
    std::string v;
    return ini && ini->GetValue(section, key, v) == 1 ? v : "<none>";
  }

  vr::testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<QWidget> window_;
  CTaskSettingsTree* tree_ = nullptr;
  QLineEdit* other_ = nullptr;
  MessageRecorder messages_;
  std::vector<std::string> log_;
};

TEST_F(TaskTreeGuiTest, ItemsShowLabelsImagesAndExpansionOfTheFile) {
  // Made before the load, so that it is in place while the load fills the model; its findings are
  // read at the end.
  CheckedModel checked(tree_->model());
  load(path_);
  ASSERT_EQ(tree_->topLevelItemCount(), 3);
  QTreeWidgetItem* options = tree_->topLevelItem(0);
  EXPECT_EQ(options->text(0), "Scan options");
  EXPECT_TRUE(options->isExpanded());  // Expand = 1
  ASSERT_EQ(options->childCount(), 5);
  EXPECT_EQ(options->child(3)->text(0), "Report folder: /var/reports");
  EXPECT_EQ(options->child(4)->text(0), "Archive password ************");
  for (QTreeWidgetItem* i : {options, options->child(0), options->child(3), tree_->topLevelItem(1)}) {
    EXPECT_FALSE(i->icon(0).isNull()) << i->text(0).toStdString();
  }
  EXPECT_EQ(item("Archives")->toolTip(0), "Look inside zip and tar files");
  EXPECT_TRUE(checked.Findings().isEmpty()) << checked.Findings().join("\n").toStdString();
}

TEST_F(TaskTreeGuiTest, ClicksToggleChecksSelectRadiosAndAnUncheckedItemStaysClosed) {
  // The second argument names the parent section, with "null" for the top level: "cc" lies under
  // the check and "r1c" under the first radio, so both have something to open. The fifth argument
  // is the state, so r1 starts selected.
  load_text(item_section("c", "null", "check", "Check") + item_section("cc", "c", "label", "Inside") +
            item_section("r1", "null", "radio", "One", 1) + item_section("r1c", "r1", "label", "In one") +
            item_section("r2", "null", "radio", "Two"));
  QTreeWidgetItem* check = item("c");
  tree_->expandItem(check);  // the user opens it: refused while unchecked
  QApplication::processEvents();
  EXPECT_FALSE(check->isExpanded());

  click(check);
  EXPECT_EQ(node("c").item.state, 1);
  EXPECT_TRUE(check->isExpanded());
  click(check);
  EXPECT_EQ(node("c").item.state, 0);
  EXPECT_FALSE(check->isExpanded());

  // A click beside the label does nothing.
  const QRect row = tree_->visualItemRect(check);
  // Four pixels from the right end is still inside the item's row but well past the short label,
  // so this shows that the row alone does not take the click.
  click_at(QPoint(row.right() - 4, row.center().y()));
  EXPECT_EQ(node("c").item.state, 0);

  tree_->expandItem(item("r1"));
  // Asserted first, because the collapse checked after the click on r2 would mean nothing if r1
  // had never been open.
  ASSERT_TRUE(item("r1")->isExpanded());
  click(item("r2"));
  EXPECT_EQ(node("r1").item.state, 0);
  EXPECT_EQ(node("r2").item.state, 1);
  EXPECT_FALSE(item("r1")->isExpanded());

  // Space activates the current item.
  tree_->setCurrentItem(item("r1"));
  tree_->setFocus();
  QTest::keyClick(tree_, Qt::Key_Space);
  EXPECT_EQ(node("r1").item.state, 1);
  EXPECT_EQ(node("r2").item.state, 0);
}

TEST_F(TaskTreeGuiTest, EditBoxEnterStoresEscapeDiscardsFocusLossStoresAfterTheFirst) {
  load(path_);
  QTreeWidgetItem* report = item("Report");
  // The order of the rows matters: Enter stores "/srv/a", and the Escape row then types
  // "/discarded" and expects that same "/srv/a" to be left.
  const struct {
    const char* what;
    Qt::Key key;
    const char* value;
  } cases[] = {{"Enter stores", Qt::Key_Return, "/srv/a"}, {"Escape discards", Qt::Key_Escape, "/srv/a"}};
  for (const auto& c : cases) {
    click(report);
    ASSERT_NE(tree_->OpenEdit(), nullptr) << c.what;
    EXPECT_EQ(tree_->OpenEdit()->EditMode(), CInPlaceEdit::Mode::kPlain);
    type_into_edit(c.key == Qt::Key_Escape ? "/discarded" : "/srv/a", c.key);
    EXPECT_EQ(tree_->OpenEdit(), nullptr) << c.what;
    EXPECT_EQ(node("Report").item.value, c.value) << c.what;
    EXPECT_EQ(report->text(0).toStdString(), std::string("Report folder: ") + c.value);
  }
  // The box opens with the value selected; the first focus loss is taken back.
  click(report);
  QLineEdit* edit = tree_->OpenEdit();
  ASSERT_NE(edit, nullptr);
  // Because the value is selected, typing "/b" replaces it; the value stored at the end is "/b"
  // and not "/srv/a/b".
  EXPECT_EQ(edit->selectedText(), "/srv/a");
  QTest::keyClicks(edit, "/b");
  other_->setFocus();
  // The focus comes back through the event loop, so the check is repeated until it holds. The same
  // box must still be open afterwards, with its text not yet stored.
  QTRY_VERIFY(edit->hasFocus());
  EXPECT_EQ(tree_->OpenEdit(), edit);
  other_->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(tree_->OpenEdit(), nullptr);
  EXPECT_EQ(node("Report").item.value, "/b");
}

TEST_F(TaskTreeGuiTest, NumberAndPasswordBoxes) {
  // The sixth argument is the value, shown where the label has %s. The password is written to the
  // file through InvertBytes, so finding "old" in the box shows that loading turns it back.
  load_text(item_section("n", "null", "editnr", "Count %s", 0, "5") +
            item_section("p", "null", "editpsw", "Password %s", 0, InvertBytes("old")));
  click(item("n"));
  ASSERT_NE(tree_->OpenEdit(), nullptr);
  EXPECT_EQ(tree_->OpenEdit()->EditMode(), CInPlaceEdit::Mode::kDigits);
  type_into_edit("4a2", Qt::Key_Return);  // the letter is not taken
  EXPECT_EQ(node("n").item.value, "42");

  click(item("p"));
  ASSERT_NE(tree_->OpenEdit(), nullptr);
  EXPECT_EQ(tree_->OpenEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(tree_->OpenEdit()->text(), "old");
  // The bytes c3 a4 are one non-ASCII letter in UTF-8, so type_into_edit inserts the text instead
  // of sending keys. The box takes it, and the refusal comes only when Enter tries to store it.
  type_into_edit(QString::fromUtf8("p\xc3\xa4ss"), Qt::Key_Return);
  EXPECT_EQ(node("p").item.value, "old");  // refused, with a message
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_TRUE(messages_.shown[0].text.contains("ASCII"));
  click(item("p"));
  type_into_edit("n3w pass", Qt::Key_Return);
  EXPECT_EQ(node("p").item.value, "n3w pass");
  // The eight characters of "n3w pass" show as twelve asterisks, so the label does not give away
  // the length.
  EXPECT_EQ(item("p")->text(0), "Password ************");
}

TEST_F(TaskTreeGuiTest, DropDownListSelectsTheMatchingEntryAndStoresTheChoice) {
  // The stored value "fu" is not an entry itself; it selects "Full" at index 1 by its first
  // letters, whatever their case.
  load_text(item_section("co", "null", "combo", "Mode: %s", 0, "fu", "List\t= Modes\n") +
            "[Modes]\n0000\t= Fast\n0001\t= Full\n0002\t= Quick\n");
  click(item("co"));
  CInPlaceCombo* combo = tree_->OpenCombo();
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->currentIndex(), 1);
  combo->setCurrentIndex(2);
  QTest::keyClick(combo, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(tree_->OpenCombo(), nullptr);
  // Escape drops the choice of index 2 and leaves the stored "fu" as it was, not even completed to
  // "Full".
  EXPECT_EQ(node("co").item.value, "fu");

  click(item("co"));
  // Fetched again, since the earlier pointer belonged to the list that Escape closed.
  combo = tree_->OpenCombo();
  ASSERT_NE(combo, nullptr);
  combo->setCurrentIndex(2);
  QTest::keyClick(combo, Qt::Key_Return);
  QApplication::processEvents();
  // What is stored is the entry's text, not its key 0002 or its index.
  EXPECT_EQ(node("co").item.value, "Quick");
  EXPECT_EQ(item("co")->text(0), "Mode: Quick");
}

TEST_F(TaskTreeGuiTest, ListEntriesAreAddedThroughTheLastItemAndRemovedWithDelete) {
  CheckedModel checked(tree_->model());
  load(path_);
  QTreeWidgetItem* paths = item("Paths");
  tree_->expandItem(paths);
  // Three folders and the add-entry item, which comes last at index 3.
  ASSERT_EQ(paths->childCount(), 4);
  QTreeWidgetItem* add = paths->child(3);

  tree_->setCurrentItem(add);
  tree_->setFocus();
  QTest::keyClick(tree_, Qt::Key_Delete);  // the add-entry item stays
  ASSERT_EQ(paths->childCount(), 4);

  click(add);  // becomes an entry, its box opens, a new add-entry item follows
  ASSERT_EQ(paths->childCount(), 5);
  type_into_edit("/data", Qt::Key_Return);
  EXPECT_EQ(paths->child(3)->text(0), "Folder: /data");
  EXPECT_EQ(paths->child(4)->text(0), "<Add a folder>");

  // The children are now three old folders, "/data" and the add-entry item. Deleting index 1 moves
  // "/opt" up from 2 to 1 and "/data" from 3 to 2.
  tree_->setCurrentItem(paths->child(1));
  tree_->setFocus();
  QTest::keyClick(tree_, Qt::Key_Delete);
  ASSERT_EQ(paths->childCount(), 4);
  EXPECT_EQ(paths->child(1)->text(0), "Folder: /opt");

  ASSERT_EQ(tree_->Save(), 0);
  // Save numbers the entries anew from 0000 in tree order, so the deleted entry leaves no gap in
  // the keys.
  EXPECT_EQ(file_value("PathList", "0000"), "/home");
  EXPECT_EQ(file_value("PathList", "0001"), "/opt");
  EXPECT_EQ(file_value("PathList", "0002"), "/data");
  load(path_);  // reloaded
  EXPECT_EQ(item("Paths")->childCount(), 4);
  EXPECT_TRUE(checked.Findings().isEmpty()) << checked.Findings().join("\n").toStdString();
}

TEST_F(TaskTreeGuiTest, ToolTipsOverTheLabelOnly) {
  load(path_);
  QTreeWidgetItem* archives = item("Archives");
  // The event is sent straight to the viewport, which avoids waiting for a real hover; it needs
  // the point in both viewport and screen coordinates.
  QHelpEvent on(QEvent::ToolTip, on_label(archives), tree_->viewport()->mapToGlobal(on_label(archives)));
  QApplication::sendEvent(tree_->viewport(), &on);
  EXPECT_EQ(QToolTip::text(), "Look inside zip and tar files");
  const QRect row = tree_->visualItemRect(archives);
  const QPoint beside(row.right() - 2, row.center().y());
  QHelpEvent off(QEvent::ToolTip, beside, tree_->viewport()->mapToGlobal(beside));
  QApplication::sendEvent(tree_->viewport(), &off);
  // Qt takes a tip down after a short delay, so the text is polled until it is empty.
  QTRY_VERIFY(QToolTip::text().isEmpty());
}

TEST_F(TaskTreeGuiTest, TheEditedTemplateIsSavedAsTheModelAndVrtskSaveIt) {
  load(path_);
  click(item("Archives"));
  click(item("Full"));
  click(item("Report"));
  type_into_edit("/srv/reports", Qt::Key_Return);
  click(item("Password"));
  type_into_edit("n3w pass", Qt::Key_Return);
  // Each row holds the list's section, the text to add and the child to delete. The new entry goes
  // in at the end, so the index to delete is the same before and after the addition.
  for (const auto& [list, added, deleted] : std::vector<std::tuple<std::string, QString, int>>{
           {"Paths", "/data", 1}, {"Destination", "0000CCCC", 0}}) {
    QTreeWidgetItem* l = item(list);
    tree_->expandItem(l);
    click(l->child(l->childCount() - 1));
    type_into_edit(added, Qt::Key_Return);
    tree_->setCurrentItem(l->child(deleted));
    tree_->setFocus();
    QTest::keyClick(tree_, Qt::Key_Delete);
  }
  ASSERT_EQ(tree_->Save(), 0);
  // The whole text must match, so a change to the clicks or values above needs a matching change
  // in the golden file.
  EXPECT_EQ(read_text(path_), read_text(golden_path("template_edited.tsi")));

  // vrtsk set stores an edit box's value as the tree stores it.
  const std::string by_tool = dir_.path() + "/by_tool.tsi";
  const std::string by_tree = dir_.path() + "/by_tree.tsi";
  // Both copies start from the untouched template, as path_ already holds the edits made above;
  // the two files can then differ only in how the value was stored.
  std::filesystem::copy_file(golden_path("template.tsi"), by_tool);
  std::filesystem::copy_file(golden_path("template.tsi"), by_tree);
  const auto run = vr::testing::run_program(vr::testing::built_program("vrtsk"),
                                            {"set", by_tool, "Report", "value", "/x y"});
  ASSERT_EQ(run.status, 0);
  load(by_tree);
  click(item("Report"));
  type_into_edit("/x y", Qt::Key_Return);
  ASSERT_EQ(tree_->Save(), 0);
  EXPECT_EQ(read_text(by_tree), read_text(by_tool));
}

TEST_F(TaskTreeGuiTest, TheClientPropertiesDialogShowsTheFileReadOnly) {
  {
    auto owned = std::make_unique<CTaskSettingsTree>();
    // The dialog takes over the tree, so this pointer is kept for the checks and holds only while
    // dlg lives.
    CTaskSettingsTree* tree = owned.get();
    CClientsPropertiesDlg dlg(std::move(owned));
    dlg.SetMessageBox(messages_.fn());
    dlg.SetPath(QString::fromStdString(path_));
    dlg.SetTitle("Client properties");
    ASSERT_TRUE(dlg.Initialise());
    EXPECT_TRUE(messages_.shown.empty());
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) EXPECT_TRUE(tree->topLevelItem(i)->isExpanded());
    EXPECT_TRUE(tree->IsReadOnly());
    QTreeWidgetItem* archives = tree->ItemOfSection("Archives");
    // Activating the item directly would toggle a check in an editable tree; here the state has to
    // stay 0.
    tree->ActivateItem(archives);
    EXPECT_EQ(tree->NodeOf(archives)->item.state, 0);
    EXPECT_EQ(tree->Save(), -1);  // the file is closed
  }
  {
    auto owned = std::make_unique<CTaskSettingsTree>();
    CTaskSettingsTree* tree = owned.get();
    CClientsPropertiesDlg dlg(std::move(owned));
    dlg.SetMessageBox(messages_.fn());
    dlg.SetPath(QString::fromStdString(dir_.path() + "/missing.ini"));
    EXPECT_FALSE(dlg.Initialise());
    // messages_ is shared by both blocks, so a count of one relies on the first dialog having
    // shown nothing.
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, "Could not display the client properties. Please try again.");
    EXPECT_EQ(tree->topLevelItemCount(), 0);
  }
}

TEST_F(TaskTreeGuiTest, Screenshot) {
  // One item of each kind to be pictured. PathItem and AddListItem_Template have "mynull" as
  // parent: they are patterns for the list's entries and its last item, not items of their own.
  load_text(item_section("opt", "null", "label", "Scan options", 0, "", "Expand\t= 1\n") +
            item_section("arc", "opt", "check", "Scan archives", 1, "", "Help\t= Look inside archives\n") +
            item_section("q", "opt", "radio", "Quick scan", 0) + item_section("f", "opt", "radio", "Full scan", 1) +
            item_section("rep", "opt", "edit", "Report folder: %s", 0, "/var/reports") +
            item_section("cnt", "opt", "editnr", "Days to keep: %s", 0, "30") +
            item_section("mode", "opt", "combo", "Priority: %s", 0, "Normal", "List\t= Modes\n") +
            item_section("psw", "opt", "editpsw", "Archive password %s", 0, InvertBytes("secret")) +
            item_section("cu", "opt", "custom", "Exclusions %s", 0, "(none)", "Dll\t= excl.dll\n") +
            item_section("paths", "null", "list", "Folders to scan", 1, "0",
                         "IType\t= PathItem\nList\t= PathList\nExpand\t= 1\n") +
            item_section("PathItem", "mynull", "edit", "Folder: %s") +
            item_section("AddListItem_Template", "mynull", "additem", "<Add a folder>") +
            "[Modes]\n0000\t= Low\n0001\t= Normal\n0002\t= High\n[PathList]\n0000\t= /home\n0001\t= /srv\n");
  window_->resize(420, 380);
  click(item("rep"));
  ASSERT_NE(tree_->OpenEdit(), nullptr);
  QApplication::processEvents();
  const std::string path = screenshot_dir() + "/task_settings_tree.png";
  // The picture is for people to look at: the test checks that it was written and is not empty,
  // and compares no pixels.
  ASSERT_TRUE(window_->grab().save(QString::fromStdString(path)));
  EXPECT_TRUE(std::filesystem::file_size(path) > 0);

  // The drop-down list open on its item.
  QTest::keyClick(tree_->OpenEdit(), Qt::Key_Escape);
  click(item("mode"));
  ASSERT_NE(tree_->OpenCombo(), nullptr);
  QApplication::processEvents();
  const std::string combo = screenshot_dir() + "/task_settings_tree_combo.png";
  ASSERT_TRUE(window_->grab().save(QString::fromStdString(combo)));
}

}  // namespace
