// The search dialog and the small dialogs on screen (offscreen): what they
// refuse, what they return, and what the restore dialog sends to a server.
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/port/log_file.h"
#include "console/shell/widgets/AddClientsToGroupDlg.h"
#include "console/shell/widgets/CChangePassword.h"
#include "console/shell/widgets/CClientsPropertiesDlg.h"
#include "console/shell/widgets/CDlgRestoreDeletedClients.h"
#include "console/shell/widgets/CDuplicateTaskTmpl.h"
#include "console/shell/widgets/CNetAddFilter.h"
#include "console/shell/widgets/CSearchClients.h"
#include "console/shell/widgets/CTreeListCtrl.h"
#include "console/shell/widgets/GroupPropertiesDlg.h"
#include "console/shell/widgets/TaskPropertiesDlg.h"
#include "console/shell/widgets/widget_text.h"
#include "gui_test_support.h"

namespace vr::console {
namespace {

using testing::MessageRecorder;

// A tree with check boxes and three columns, one top-level row for each name. The group column
// holds the same text in every row, so only the first column tells rows apart.
struct ClientRows {
  CTreeListCtrl tree;
  explicit ClientRows(const QStringList& names) {
    tree.SetCheckBoxes(true);
    tree.SetColumns({"Name", "Group", "IP Address"}, {150, 120, 110});
    for (const QString& name : names) {
      QTreeWidgetItem* item = tree.InsertItem(name, -1, -1);
      tree.SetItemText(item, 1, "Sales");
    }
  }
  // The check marks from top to bottom, so that a test can compare the whole list at once.
  QList<bool> checks() {
    QList<bool> out;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) out << tree.GetCheck(tree.topLevelItem(i));
    return out;
  }
};

// Takes one dialog from stored options through a checking search and a highlighting search, then
// reads the file back and opens a second dialog on the same session.
TEST(SearchClientsGuiTest, OpensFromTheIniSearchesAndKeepsHistory) {
  vr::testing::TempDir dir("searchgui");
  // Whole and Wildcards are both on, a pair that loading must resolve. Match, Deselect and
  // RadioBtn are absent, so their defaults apply: case ignored, deselect first, check the found
  // rows.
  auto ini = IniTreeDb::FromText(dir / "vrconsole.ini", "[Search]\nWhole\t= 1\nWildcards\t= 1\nval0\t= old\n");
  ASSERT_TRUE(ini);
  ClientRows rows({"pc-1", "server", "PC-2", "laptop"});
  // This row does not match the search below, so its mark can only vanish through the deselect
  // step.
  rows.tree.SetCheck(rows.tree.topLevelItem(3), true);
  SearchSession session;
  int uncheckAll = 0;
  // The callback counts its calls and really clears the marks, so both the call and its effect can
  // be checked.
  CSearchClients dialog(SearchMode::kClients, &rows.tree, ini.get(), &session, [&] {
    ++uncheckAll;
    for (int i = 0; i < rows.tree.topLevelItemCount(); ++i) rows.tree.SetCheck(rows.tree.topLevelItem(i), false);
  });
  MessageRecorder messages;
  // Set before show(), because the dialog may report a problem while it opens.
  dialog.SetMessageBox(messages.fn());
  dialog.show();
  (void)QTest::qWaitForWindowExposed(&dialog);

  EXPECT_TRUE(messages.shown.empty());
  EXPECT_FALSE(dialog.WholeWordBox()->isChecked());  // both stored on: wildcards win
  EXPECT_FALSE(dialog.WholeWordBox()->isEnabled());
  EXPECT_TRUE(dialog.WildcardsBox()->isChecked());
  EXPECT_EQ(dialog.SearchTextBox()->currentText(), "old");
  EXPECT_TRUE(dialog.SearchButton()->isEnabled());
  EXPECT_EQ(dialog.ColumnBox()->count(), 3);

  // Blanks only keep the Search button off.
  dialog.SearchTextBox()->setEditText("   ");
  EXPECT_FALSE(dialog.SearchButton()->isEnabled());
  // Without match case both sides are upper-cased, so "PC-?" matches "pc-1" as well as "PC-2".
  dialog.SearchTextBox()->setEditText("pc-?");
  EXPECT_TRUE(dialog.SearchButton()->isEnabled());
  QTest::mouseClick(dialog.SearchButton(), Qt::LeftButton);
  EXPECT_EQ(uncheckAll, 1);
  // The two matches are checked, and "laptop" has lost the mark it was given at the start.
  EXPECT_EQ(rows.checks(), QList<bool>({true, false, true, false}));
  EXPECT_EQ(dialog.CountLabel()->text(), "2 client(s) found.");
  EXPECT_EQ(dialog.SearchTextBox()->currentText(), "pc-?");
  EXPECT_EQ(session.lastColumn, "Name");

  // Highlighting leaves the check marks and turns the found rows blue.
  dialog.WildcardsBox()->setChecked(false);
  dialog.HighlightButton()->setChecked(true);
  // Deselecting belongs to checking rows, so the box is off while highlighting is chosen.
  EXPECT_FALSE(dialog.DeselectBox()->isEnabled());
  dialog.SearchTextBox()->setEditText("server");
  dialog.Search();
  // Still 1 from the first search: highlighting must not run the callback.
  EXPECT_EQ(uncheckAll, 1);
  EXPECT_EQ(rows.tree.topLevelItem(1)->foreground(0).color(), QColor(2, 2, 253));
  EXPECT_EQ(rows.checks(), QList<bool>({true, false, true, false}));

  // Loaded anew from disk, so the checks below see what was saved and not what the dialog's own
  // object holds.
  auto saved = IniTreeDb::Load(dir / "vrconsole.ini");
  ASSERT_TRUE(saved);
  // Most recent first, with the entry that was in the file at the start moved to the end.
  EXPECT_EQ(LoadSearchHistory(*saved, SearchMode::kClients), QStringList({"server", "pc-?", "old"}));
  int32_t radio = 0;
  ASSERT_EQ(saved->GetValue("Search", "RadioBtn", radio), 1);
  // 1 stands for highlight, the choice of the last search; the default would have been 2.
  EXPECT_EQ(radio, 1);

  const QImage shot = dialog.grab().toImage();
  const std::string path = testing::screenshot_dir() + "/search_clients.png";
  ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG")) << path;

  // The next dialog of the session opens on the column searched last.
  dialog.ColumnBox()->setCurrentIndex(1);
  dialog.Search();
  // The other mode shares the session's column. It gets no uncheck callback, as RunClientSearch
  // uses that only for the Clients page.
  CSearchClients again(SearchMode::kAvStatus, &rows.tree, ini.get(), &session, nullptr);
  EXPECT_EQ(again.ColumnBox()->currentText(), "Group");
}

// Neither a file nor a session is given: the dialog reports the missing file once, and the search
// works with the options it has.
TEST(SearchClientsGuiTest, WithoutTheIniFileItSaysSoAndStillSearches) {
  ClientRows rows({"a", "b"});
  CSearchClients dialog(SearchMode::kAvStatus, &rows.tree, nullptr, nullptr, nullptr);
  MessageRecorder messages;
  dialog.SetMessageBox(messages.fn());
  dialog.show();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "vrconsole.ini missing!");
  EXPECT_EQ(messages.shown[0].caption, "Error");
  dialog.SearchTextBox()->setEditText("b");
  dialog.Search();
  // In this mode a match is selected rather than checked.
  EXPECT_TRUE(rows.tree.topLevelItem(1)->isSelected());
  EXPECT_FALSE(rows.tree.topLevelItem(0)->isSelected());
  EXPECT_EQ(dialog.CountLabel()->text(), "1 client(s) found.");
}

TEST(SmallDialogsGuiTest, GroupNamesPasswordsAndFilters) {
  MessageRecorder messages;
  {
    GroupPropertiesDlg dialog(true);
    dialog.SetMessageBox(messages.fn());
    EXPECT_EQ(dialog.windowTitle(), "New Group");
    EXPECT_EQ(dialog.HeaderLabel()->text(), ResText(258));
    dialog.SetValues("   ", "d");
    dialog.accept();
    // A refused accept() leaves the result at its initial value, Rejected, so the same dialog can
    // be corrected and accepted below.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, ResText(255));
    EXPECT_EQ(messages.shown[0].caption, ResText(254));
    dialog.SetValues("  East  ", "d");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The dialog returns the trimmed name, not the text as typed.
    EXPECT_EQ(dialog.Name(), "East");
    // Typing past the limit keeps 31 bytes, whole characters only.
    dialog.NameEdit()->setText(QString(20, QChar(0xE4)));
    EXPECT_EQ(dialog.NameEdit()->text(), QString(15, QChar(0xE4)));
  }
  messages.shown.clear();
  {
    CChangePassword dialog;
    dialog.SetMessageBox(messages.fn());
    dialog.NewEdit()->setText("secret1");
    dialog.ConfirmEdit()->setText("secret2");
    dialog.accept();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, ResText(214));
    // After a mismatch the confirmation is emptied and has to be typed again.
    EXPECT_EQ(dialog.ConfirmEdit()->text(), "");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Exactly at the limit of 32 bytes, which must still be accepted.
    const QString p32(32, u'p');
    dialog.NewEdit()->setText(p32);
    dialog.ConfirmEdit()->setText(p32);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.NewPassword(), p32);
  }
  messages.shown.clear();
  {
    CNetAddFilter dialog({"corp.example"}, {"Sales"}, false, {}, {}, {});
    dialog.SetMessageBox(messages.fn());
    EXPECT_EQ(dialog.windowTitle(), ResText(63118));
    // The first entry comes from the string table, ahead of the domain passed in.
    EXPECT_EQ(dialog.DomainBox()->itemText(0), ResText(63119));
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.FilterEdit()->setText("pc,1");
    EXPECT_FALSE(dialog.OkButton()->isEnabled());  // no group yet
    dialog.GroupBox()->setEditText("Sales");
    // The comma does not keep the button off: filling both fields enables it, and the characters
    // are judged only on accept().
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    dialog.accept();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, ResText(63121) + " \"pc,1\" " + ResText(63122));
    // The refused filter is left selected, so typing replaces it.
    EXPECT_EQ(dialog.FilterEdit()->selectedText(), "pc,1");
    dialog.FilterEdit()->setText("pc-*?");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // With true as the third argument the dialog edits an existing filter: another title, and the
    // fields start with the given values.
    CNetAddFilter edit({"corp.example"}, {"Sales"}, true, "corp.example", "srv*", "Sales");
    EXPECT_EQ(edit.windowTitle(), ResText(63120));
    EXPECT_EQ(edit.Filter(), "srv*");
    EXPECT_EQ(edit.Domain(), "corp.example");
  }
}

TEST(SmallDialogsGuiTest, GroupChoiceAndTemplateCopy) {
  std::vector<proto::GroupRecord> groups(2);
  groups[0] = {"Sales", "first floor", 7};
  groups[1] = {"Support", "a much longer description of the group", 9};
  AddClientsToGroupDlg dialog(groups);
  ASSERT_EQ(dialog.GroupList()->count(), 2);
  // The list joins the name and the description, so the id cannot be read from the shown text;
  // GroupId() below must come from the record.
  EXPECT_EQ(dialog.GroupList()->item(0)->text(), "Sales  - [first floor]");
  EXPECT_TRUE(dialog.OkButton()->isEnabled());
  dialog.GroupList()->setCurrentRow(1);
  dialog.accept();
  // Row 1 was chosen, and the id is that record's own number and not its position.
  EXPECT_EQ(dialog.GroupId(), 9u);
  AddClientsToGroupDlg newGroup(groups);
  QTest::mouseClick(newGroup.NewGroupButton(), Qt::LeftButton);
  // The button ends the dialog with a result code of its own, which the caller can tell from an
  // accepted choice.
  EXPECT_EQ(newGroup.result(), AddClientsToGroupDlg::kNewGroup);
  AddClientsToGroupDlg none({});
  // Without groups there is nothing to choose, so OK stays off.
  EXPECT_FALSE(none.OkButton()->isEnabled());

  MessageRecorder messages;
  CDuplicateTaskTmpl copy("Scan (copy)");
  copy.SetMessageBox(messages.fn());
  // The suggested name comes up selected, ready to be overwritten.
  EXPECT_EQ(copy.NameEdit()->selectedText(), "Scan (copy)");
  copy.NameEdit()->clear();
  EXPECT_FALSE(copy.OkButton()->isEnabled());
  // One byte above the limit of 130. The field takes it in this test, so the refusal comes from
  // the check on accept().
  copy.NameEdit()->setText(QString(131, u'n'));
  copy.accept();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, ResText(936));
  EXPECT_EQ(messages.shown[0].caption, ResText(270));
}

// The dialog edits one task of a table that changes under it: first the task moves to another
// position, then it disappears.
TEST(SmallDialogsGuiTest, TaskPropertiesWriteTheirTaskOrReportItGone) {
  std::vector<proto::SchedEventRecord> table(2);
  table[0].task_id = 5;
  table[0].name = "First";
  table[1].task_id = 6;
  table[1].name = "Second";
  // Kind 8 with the online bit, so the list must show its eighth entry and the box must be
  // checked.
  table[1].kind = 8 | 0x20;
  table[1].day = 3;
  table[1].month = 4;
  table[1].year = 2027;
  table[1].hour = 7;
  MessageRecorder messages;
  {
    // The dialog is given a position but remembers the id found there, which is what lets it find
    // the task again after the table has changed.
    TaskPropertiesDlg dialog(&table, 1, nullptr);
    dialog.SetMessageBox(messages.fn());
    EXPECT_EQ(dialog.TaskId(), 6u);
    EXPECT_EQ(dialog.ScheduleBox()->currentText(), ResText(248));
    EXPECT_TRUE(dialog.OnlineBox()->isChecked());
    EXPECT_EQ(dialog.DateEdit()->date(), QDate(2027, 4, 3));
    dialog.NameEdit()->clear();
    // Refused for the empty name. The dialog is still usable, and the next accept() goes through.
    dialog.accept();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, ResText(230));
    EXPECT_EQ(messages.shown[0].icon, MessageIcon::kWarning);
    dialog.NameEdit()->setText("Renamed");
    dialog.DescriptionEdit()->setPlainText("two\nlines");
    dialog.OnlineBox()->setChecked(false);
    dialog.ScheduleBox()->setCurrentIndex(0);
    // Task 6 goes from position 1 to 0. A write to the remembered position would now fall outside
    // the table.
    table.erase(table.begin());  // the task moved up meanwhile
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(table[0].name, "Renamed");
    // The edit holds a single line feed, which ApplyTaskProperties alone would leave in place;
    // through the dialog it still arrives as two blanks.
    EXPECT_EQ(table[0].description, "two  lines");
    // First list entry with the online box off: kind 1 and no 0x20.
    EXPECT_EQ(table[0].kind, 1u);
    EXPECT_EQ(table[0].flags, 0xC01u);
  }
  messages.shown.clear();
  {
    TaskPropertiesDlg dialog(&table, 0, nullptr);
    dialog.SetMessageBox(messages.fn());
    dialog.NameEdit()->setText("Too late");
    const auto before = table;
    // The vector itself lives on, so the dialog's pointer to it stays valid; only the record is
    // gone.
    table.clear();  // the task finished and left the list
    dialog.accept();
    // Nothing could be written, so the dialog must not report success; it shows text 874 instead.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, ResText(874));
    EXPECT_TRUE(table.empty());
  }
}

// A task-settings tree stand-in.
class FakeSettingsTree : public TaskSettingsTreeView {
 public:
  explicit FakeSettingsTree(bool loads) : m_loads(loads) {}
  // The widget is a member, so the pointer is good only as long as this object lives.
  QTreeWidget* Tree() override { return &m_tree; }
  // The arguments are noted before the outcome is decided, so they can be checked for a failing
  // load too.
  bool Load(const QString& path, uint32_t flags) override {
    loaded_path = path;
    loaded_flags = flags;
    if (!m_loads) return false;
    // Both items are owned by the tree they are put into, and are deleted with it.
    auto* root = new QTreeWidgetItem(&m_tree, QStringList{"Products"});
    new QTreeWidgetItem(root, QStringList{"Antivirus"});
    return true;
  }
  void AfterLoad() override { ++after_load; }

  QTreeWidget m_tree;
  bool m_loads;
  QString loaded_path;
  uint32_t loaded_flags = 0;
  int after_load = 0;
};

TEST(SmallDialogsGuiTest, ClientPropertiesLoadThroughTheSettingsTree) {
  MessageRecorder messages;
  {
    auto tree = std::make_unique<FakeSettingsTree>(true);
    // Taken before the move: the dialog then owns the object, and this pointer serves to look
    // inside while the dialog lives.
    FakeSettingsTree* fake = tree.get();
    CClientsPropertiesDlg dialog(std::move(tree));
    dialog.SetMessageBox(messages.fn());
    dialog.SetPath("/tmp/products.ini");
    dialog.SetTitle("pc-1 properties");
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "pc-1 properties");
    // The flags are there after show(), without an explicit load by the test: opening the dialog
    // is what loads the tree.
    EXPECT_EQ(fake->loaded_flags, 0x81u);
    EXPECT_TRUE(fake->m_tree.topLevelItem(0)->isExpanded());
    EXPECT_EQ(fake->after_load, 1);
    EXPECT_TRUE(messages.shown.empty());
  }
  {
    auto tree = std::make_unique<FakeSettingsTree>(false);
    FakeSettingsTree* fake = tree.get();
    CClientsPropertiesDlg dialog(std::move(tree));
    dialog.SetMessageBox(messages.fn());
    dialog.SetPath("/nowhere");
    dialog.show();
    // The second show() must neither report the failure again nor bring anything into the tree.
    dialog.hide();
    dialog.show();
    ASSERT_EQ(messages.shown.size(), 1u);  // once
    EXPECT_EQ(messages.shown[0].text, ResText(228));
    EXPECT_EQ(fake->m_tree.topLevelItemCount(), 0);
    // AfterLoad() belongs to a load that worked and is left out after a failure.
    EXPECT_EQ(fake->after_load, 0);
    EXPECT_TRUE(dialog.isVisible());
  }
}

// ---- restore dialog against a test server's side ------------------------------

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// The server's side of the orders: records each, its answer held back while
// `hold` is set.
struct Server {
  // Guards hold and seen, which the sending threads and the test's thread both use.
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;  // answers wait while set
  std::vector<std::pair<DeletedClientAction, proto::MachineRecord>> seen;
  // Runs on the sending thread. The order is recorded before the wait, so the test can see that it
  // arrived while its answer is still held back.
  int32_t Order(DeletedClientAction action, const proto::MachineRecord& r) {
    std::unique_lock lock(mu);
    seen.emplace_back(action, r);
    // One condition variable serves both WaitSeen and held orders, hence notify_all: a single
    // wake-up could reach the wrong waiter.
    cv.notify_all();
    // The wait gives up the lock, so Hold() and WaitSeen() can get in meanwhile.
    cv.wait(lock, [this] { return !hold; });
    // SendDeletedClients counts and logs a client only for the answer 1.
    return 1;
  }
  void Hold(bool on) {
    std::lock_guard lock(mu);
    hold = on;
    cv.notify_all();
  }
  bool WaitSeen(size_t n) {
    std::unique_lock lock(mu);
    // The time limit turns an order that never arrives into a failed test instead of a hang.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() >= n; });
  }
};

// The dialog's sends as a page runs them: on a thread of their own, the count
// handed back to the GUI thread.
struct ThreadSends {
  // Server and log are only borrowed and are used from the threads, so both must outlive them.
  Server* server;
  LogFile* log;
  // A jthread joins when it is destroyed, so clearing this list waits for all sends to end.
  std::vector<std::jthread> threads;
  // The returned job captures this object's address, so the object must stay in place while a
  // dialog holds the job or a thread runs.
  CDlgRestoreDeletedClients::SendJob Job() {
    return [this](DeletedClientAction action, std::vector<proto::MachineRecord> clients, QObject* owner,
                  std::function<void(int)> done) {
      // The guarded pointer turns null when the dialog is destroyed, which may happen before the
      // sends are done.
      QPointer<QObject> target(owner);
      threads.emplace_back([this, action, clients = std::move(clients), target, done = std::move(done)] {
        const DeletedClientSender order = [this](DeletedClientAction a, const proto::MachineRecord& r) {
          return server->Order(a, r);
        };
        const int sent = SendDeletedClients(order, action, clients, *log);
        // Queued to the application object, so the lambda runs in the GUI thread's event loop. The
        // dialog is tested there, in the thread that would destroy it, so it cannot vanish between
        // the test and the call.
        QMetaObject::invokeMethod(
            qApp, [target, done, sent] { if (target) done(sent); }, Qt::QueuedConnection);
      });
      return true;
    };
  }
};

// Waits for the dialog's sends to answer.
bool Answered(CDlgRestoreDeletedClients& dialog) {
  // The spy sees only signals raised after it was made, so a finished send must be noticed first.
  // No answer slips in between, because answers are delivered by the event loop, which first runs
  // inside wait().
  if (!dialog.Sending()) return true;
  QSignalSpy spy(&dialog, &CDlgRestoreDeletedClients::sendsAnswered);
  return spy.wait(20000);
}

proto::MachineRecord machine(const char* name, uint32_t id, uint32_t deleted, uint32_t address) {
  proto::MachineRecord r;
  r.group_id = 4;
  r.name = name;
  r.machine_id = id;
  r.deleted = deleted;
  r.ipv4 = address;
  return r;
}

// Three rounds share one server and one log: a restore with nothing checked, a restore of all
// rows, and a permanent delete that is first declined and then confirmed.
TEST(RestoreDeletedClientsGuiTest, SendsTheCheckedRecordsAndLogsThem) {
  Server server;
  vr::testing::TempDir dir("restoregui");
  LogFile log(dir / "kvtgui.log", false);

  // One client that is not deleted and must not be listed, and two deleted ones, the second with a
  // zero address.
  const std::vector<proto::MachineRecord> clients = {machine("kept", 1, 0, ip(10, 0, 0, 1)),
                                                     machine("gone-a", 2, 1, ip(10, 0, 0, 2)),
                                                     machine("gone-b", 3, 1, 0)};
  MessageRecorder messages;
  // Declared after the server and the log and outside the dialogs' blocks, so its threads are
  // joined before either of the two goes away.
  ThreadSends sends{&server, &log, {}};
  {
    CDlgRestoreDeletedClients dialog([&] { return clients; }, sends.Job());
    dialog.SetMessageBox(messages.fn());
    ASSERT_EQ(dialog.List()->topLevelItemCount(), 2);  // deleted clients only
    dialog.SetGroupNames([](uint32_t id) { return QStringLiteral("group %1").arg(id); });
    // Setting the names refreshes the list; the count shows that rows are not added a second time.
    ASSERT_EQ(dialog.List()->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.List()->GetItemText(dialog.List()->topLevelItem(0), 1), "group 4");
    EXPECT_EQ(dialog.List()->GetItemText(dialog.List()->topLevelItem(1), 2), "0.0.0.0");
    dialog.Restore();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, ResText(316));
    EXPECT_EQ(messages.shown[0].caption, ResText(317));
    EXPECT_FALSE(dialog.Sending());
    {
      // seen is read under the lock, as it is wherever sending threads may still be at work.
      std::lock_guard lock(server.mu);
      EXPECT_TRUE(server.seen.empty());
    }
    dialog.SetAllChecked(true);
    dialog.show();
    // The server holds its answer: the GUI thread is back at once, the dialog
    // stays open and takes no choice until the answer came.
    server.Hold(true);
    dialog.Restore();
    // Returns once the first order is at the server, so the checks below surely fall into the time
    // of the send.
    ASSERT_TRUE(server.WaitSeen(1));
    EXPECT_TRUE(dialog.Sending());
    EXPECT_FALSE(dialog.RestoreButton()->isEnabled());
    EXPECT_FALSE(dialog.DeleteButton()->isEnabled());
    // Closing is refused while sends are under way, so the dialog is still visible.
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    // Lets the held order and the one after it through.
    server.Hold(false);
    ASSERT_TRUE(Answered(dialog));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
  }
  {
    CDlgRestoreDeletedClients dialog([&] { return clients; }, sends.Job());
    messages.answer = QMessageBox::No;
    dialog.SetMessageBox(messages.fn());
    // Only the first row is checked, so one delete is expected against the two restores.
    dialog.List()->SetCheck(dialog.List()->topLevelItem(0), true);
    dialog.DeleteForGood();  // the question, answered No
    EXPECT_EQ(messages.shown.back().text, ResText(319));
    // Answering No must not start a send; the count of three orders further down confirms it.
    EXPECT_FALSE(dialog.Sending());
    messages.answer = QMessageBox::Yes;
    dialog.DeleteForGood();
    ASSERT_TRUE(Answered(dialog));
    // Unlike the restore above, where the dialog closed, the buttons can be used again after a
    // delete.
    EXPECT_TRUE(dialog.RestoreButton()->isEnabled());
  }
  // Joins all sending threads, so the orders can be read without the lock and no log line is still
  // to come.
  sends.threads.clear();

  ASSERT_EQ(server.seen.size(), 3u);
  EXPECT_EQ(server.seen[0].first, DeletedClientAction::kRestore);
  // Whole records are compared: the server gets the client's record unchanged, in list order.
  EXPECT_EQ(server.seen[0].second, clients[1]);
  EXPECT_EQ(server.seen[1].first, DeletedClientAction::kRestore);
  EXPECT_EQ(server.seen[1].second, clients[2]);
  EXPECT_EQ(server.seen[2].first, DeletedClientAction::kDeleteForGood);
  EXPECT_EQ(server.seen[2].second, clients[1]);
  std::ifstream in(dir / "kvtgui.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Client gone-a (10.0.0.2) was RESTORED from deleted state."), std::string::npos);
  // A zero address is written in dotted form too, not left out.
  EXPECT_NE(text.str().find("Client gone-b (0.0.0.0) was RESTORED from deleted state."), std::string::npos);
  EXPECT_NE(text.str().find("Client gone-a (10.0.0.2) was permanentely deleted."), std::string::npos);
}

}  // namespace
}  // namespace vr::console

namespace vr::console {
namespace {

// What an administrator types into the scheduled task's start time, from
// where the cursor stands, and the time it gives.
TEST(DailyWorkTypedTime, AnHourTypedIntoTheTimeFieldIsTaken) {
  // Where the cursor stands when typing begins; the switch below brings each of these about.
  enum class Start { kFocus, kHome, kAfterHour, kInsideHour, kSelectAll, kInMinutes };
  struct Case {
    const char* what;
    Start start;
    const char* typed;
    QTime expected;
  } cases[] = {
      {"focus, 23", Start::kFocus, "23", QTime(23, 5, 0)},
      {"Home, 23", Start::kHome, "23", QTime(23, 5, 0)},
      {"after the hour's digits, 23", Start::kAfterHour, "23", QTime(23, 5, 0)},
      {"between the hour's digits, 23:59", Start::kInsideHour, "23:59", QTime(23, 59, 0)},
      {"all selected, 23:30:00", Start::kSelectAll, "23:30:00", QTime(23, 30, 0)},
      {"at the minutes, 45", Start::kInMinutes, "45", QTime(14, 45, 0)},
      {"Home, 7 then Tab", Start::kHome, "7", QTime(7, 5, 0)},
  };
  std::vector<proto::SchedEventRecord> table(1);
  table[0].name = "Nightly";
  table[0].kind = 1;
  // Each case gets a fresh dialog. None is accepted, so the shared table stays as it was set up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TaskPropertiesDlg dialog(&table, 0, nullptr);
    QTimeEdit* time = dialog.TimeEdit();
    // Minutes of 5 and not 0 make it visible that typing only an hour keeps them: 23 typed over
    // 14:05:00 must give 23:05:00.
    time->setTime(QTime(14, 5, 0));
    dialog.show();
    dialog.activateWindow();
    time->setFocus();
    // The time edit's inner line edit allows the cursor to be set to an exact character.
    QLineEdit* line = time->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    switch (c.start) {
      case Start::kFocus: break;
      case Start::kHome: QTest::keyClick(time, Qt::Key_Home); break;
      // Position 2 is just behind the two digits of the hour, 1 lies between them, and 3 is the
      // first digit of the minutes, past the separator.
      case Start::kAfterHour: line->setCursorPosition(2); break;
      case Start::kInsideHour: line->setCursorPosition(1); break;
      case Start::kSelectAll: QTest::keyClick(time, Qt::Key_A, Qt::ControlModifier); break;
      case Start::kInMinutes: line->setCursorPosition(3); break;
    }
    QTest::keyClicks(time, QString::fromLatin1(c.typed));
    // Tab matters most for the single 7, where the hour could still take a second digit: leaving
    // the field settles it as 07.
    QTest::keyClick(time, Qt::Key_Tab);  // leaving the field keeps what it shows
    EXPECT_EQ(time->time(), c.expected) << time->text().toStdString();
  }
}

}  // namespace
}  // namespace vr::console
