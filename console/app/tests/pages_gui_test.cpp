// The Clients and Groups pages on screen (offscreen), against a scripted server
// peer: the refill with the engines column and the counts, deletion with a
// failing first client while the peer is slow, the group commands and their
// answers, the New Group hand-over, and the tree-list window's header.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/avstats/avstats.h"
#include "common/base/bytes.h"
#include "common/base/testing/temp_dir.h"
#include "common/base/testing/test_addr.h"
#include "console/clients/CPageClients.h"
#include "console/clients/CPageGroups.h"
#include "console/shell/pages/CTreeListWnd.h"
#include "console/shell/pages/client_rows.h"
#include "console/app/clients_tab.h"
#include "console/clients/groups_tree.h"
#include "console/shell/pages/testing/fake_server.h"
#include "console/shell/pages/testing/page_server_fixture.h"
#include "console/shell/pages/testing/test_records.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/testing/recording_console_ui.h"
#include "console/shell/ui/testing/console_idle.h"
#include "console/shell/ui/testing/recording_frame.h"
#include "console/shell/widgets/AddClientsToGroupDlg.h"
#include "console/shell/widgets/CTreeListHeader.h"
#include "console/shell/widgets/tests/gui_test_support.h"

namespace vr::console {
namespace {

using testing::FakeServer;

using testing::client;
using testing::group;

// Encodes the records one after another with no count or separator, as the served list files hold
// them. An empty list gives an empty file.
template <typename Record>
std::vector<uint8_t> records_file(const std::vector<Record>& records) {
  ByteWriter w;
  for (const auto& r : records) proto::encode(w, r);
  return w.take();
}

// Reads the number at the start of a payload. The delete handler uses it to tell which client a
// request that holds only an id is about.
uint32_t first_word(const std::vector<uint8_t>& payload) {
  ByteReader rd(payload);
  return rd.u32();
}

std::string s(const QString& text) { return text.toStdString(); }

// Puts the tab with both pages in front of the scripted server and replaces the dialogs by the
// values in the fields below. Tests fill the tables through Show or let a page fetch them, run a
// command, then compare rows, tables, log, boxes and status texts.
class PagesTest : public testing::PageServerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole(132, 0x32));
    // The id is written whatever the outcome, and the outcome can be a plain accept or the
    // dialog's own "new group" code.
    env_->pick_group = [this](QWidget*, const std::vector<proto::GroupRecord>&, uint32_t* id) {
      *id = picked_group_;
      return pick_result_;
    };
    // A cancelled edit returns before it touches the name or the description, as the pages must
    // not rely on either then.
    env_->edit_group = [this](QWidget*, bool, QString* name, QString* description) {
      if (!edit_ok_) return false;
      *name = edit_name_;
      *description = edit_description_;
      return true;
    };
    view_.reset(MakeClientsTab(*env_, &frame_));
    ASSERT_TRUE(view_->Create());
    view_->resize(900, 500);
    view_->show();
    // qobject_cast gives null for a page of another class. The asserts below stop the test there,
    // before a null page is used.
    clients_ = qobject_cast<CPageClients*>(view_->PageClients());
    groups_ = qobject_cast<CPageGroups*>(view_->PageGroups());
    ASSERT_NE(clients_, nullptr);
    ASSERT_NE(groups_, nullptr);
  }
  void TearDown() override {
    // The pages were built on *env_, so the view is destroyed before the console is stopped.
    view_.reset();
    StopConsole();
  }

  // The client and group lists as the console holds them, shown without a fetch.
  void Show(std::vector<proto::MachineRecord> clients, std::vector<proto::GroupRecord> groups) {
    ctx_->tables.update([&](ClientTables& t) { t.clients = std::move(clients); });
    ctx_->tables.update([&](ClientTables& t) { t.groups = std::move(groups); });
    // The false asks for a refill from the tables alone, and 1 means that it has started. It ends
    // later in the event loop, hence the wait for Busy() to clear.
    ASSERT_EQ(clients_->LoadClientsTree(false), 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !clients_->Busy(); }, 10000));
  }
  // Takes either of the two pages and reports whether it became idle within 15 seconds. Any other
  // object would end in a null cast.
  bool WaitIdle(QObject* page) {
    return QTest::qWaitFor([page] {
      if (auto* c = qobject_cast<CPageClients*>(page)) return !c->Busy();
      return !qobject_cast<CPageGroups*>(page)->Busy();
    }, 15000);
  }
  // Gives the texts in the order shown, so it checks the sorting as well as the content. With a
  // group's row as the parent it reads that group's members; without one, the top level.
  std::vector<std::string> Column(TreeListModel* m, int column, const QModelIndex& parent = {}) {
    std::vector<std::string> out;
    for (int i = 0; i < m->rowCount(parent); ++i) out.push_back(s(m->CellText(m->index(i, 0, parent), column)));
    return out;
  }
  std::string LogText() {
    // The log is opened anew at each call, so lines written since the last look are included. A
    // missing file reads as an empty text.
    std::ifstream in(ctx_->log_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool StatusShown(const std::string& text) {
    // The entry has to match in full: a status text with other counts or another plural doesn't
    // pass.
    return std::find(frame_.calls.begin(), frame_.calls.end(), "status " + text) != frame_.calls.end();
  }

  std::unique_ptr<CTabClients> view_;
  CPageClients* clients_ = nullptr;
  CPageGroups* groups_ = nullptr;
  // By default both dialogs are accepted, so a test sets only what it wants to be different.
  int pick_result_ = QDialog::Accepted;
  uint32_t picked_group_ = 0;
  bool edit_ok_ = true;
  QString edit_name_ = "Lab", edit_description_ = "first floor";
};

TEST_F(PagesTest, RefreshFetchesTheListsAndShowsEnginesCountsAndTheRememberedSort) {
  // The three clients cover the states the page tells apart: pc1 comes out online, pc2 offline,
  // and the printer, whose machine id is 0, unsupported. Only pc1 is in group 5.
  server_->ServeFile(proto::kMsgGetClients, proto::kMsgGetClients, "machines.dat",
                     records_file(std::vector<proto::MachineRecord>{
                         client(1, "pc1", 0x0A000001, 10, 5), client(2, "pc2", 0x0A000003, 0),
                         client(0, "printer", 0x0A000002, 0)}),
                     1);
  server_->ServeFile(proto::kMsgGetGroups, proto::kMsgGetGroups, "groups.dat",
                     records_file(std::vector<proto::GroupRecord>{group(5, "R&D")}), 1);
  AvStatsEntry entry;
  entry.machine_id = 1;
  entry.time = static_cast<uint32_t>(std::time(nullptr));
  entry.record.EnginesVersion = "4.2";
  entry.record.VirusSignatures = 1234;
  // The statistics file is written by the product's own AvStatsSave and then served as raw bytes,
  // so the console reads the real format.
  const std::string av_path = dir_.path() + "/avstats.dat";
  ASSERT_EQ(AvStatsSave(av_path, {entry}, {}), 1);
  server_->ServeFile(proto::kMsgGetAvStats, proto::kMsgAvStatsFile, "avstats.dat", *read_file(av_path), 0);
  server_->On(proto::kMsgOnlineCheck, [](const std::vector<uint8_t>&) { return 0; });

  ctx_->clients_sort = {kClientIp, 0};  // remembered: addresses descending
  TreeListModel* model = clients_->Tree()->Model();
  // Watches the model through both refills; its findings are read at the end of the test.
  testing::CheckedModel checked(model);
  clients_->OnRefresh();
  ASSERT_TRUE(WaitIdle(clients_));
  // Descending by address: pc2 ends in 3, printer in 2 and pc1 in 1. Sorted by name the order
  // would be pc1, pc2, printer, so the two sorts can't be confused.
  EXPECT_EQ(Column(model, kClientName), (std::vector<std::string>{"pc2", "printer", "pc1"}));
  EXPECT_EQ(Column(model, kClientGroup), (std::vector<std::string>{"No group", "No group", "R&D"}));
  EXPECT_EQ(Column(model, kClientStatus), (std::vector<std::string>{"Offline", "N/A", "Online"}));
  EXPECT_EQ(Column(model, kClientParentServer), (std::vector<std::string>{"srv", "N/A", "srv"}));
  EXPECT_EQ(Column(model, kClientEngines), (std::vector<std::string>{"N/A", "N/A", "4.2 (1234 signatures)"}));
  // Row 1 is the printer in this order.
  EXPECT_EQ(model->Image(model->TopLevel(1)), kClientImageUnsupported);
  int mark = -1;
  ASSERT_TRUE(clients_->Tree()->Header()->GetSortImage(kClientIp, &mark));
  EXPECT_EQ(mark, CTreeListHeader::kSortDescending);
  EXPECT_TRUE(StatusShown("3 clients (1 online, 1 offline, 1 unsupported)."));
  ASSERT_EQ(ctx_->tables.snapshot().av_stats.size(), 1u);
  EXPECT_EQ(ctx_->tables.snapshot().av_stats[0].signature_count, 1234u);

  // A header click sorts by the name; the refill after it keeps that sort.
  QTest::mouseClick(clients_->Tree()->header()->viewport(), Qt::LeftButton, {},
                    QPoint(clients_->Tree()->header()->sectionViewportPosition(0) + 20, 5));
  // The click is stored in the context, not just in the header. Direction 1 is ascending, where
  // the 0 set above was descending.
  EXPECT_EQ(ctx_->clients_sort.column, 0);
  EXPECT_EQ(ctx_->clients_sort.direction, 1);
  clients_->OnRefresh();
  ASSERT_TRUE(WaitIdle(clients_));
  EXPECT_EQ(Column(model, kClientName), (std::vector<std::string>{"pc1", "pc2", "printer"}));
  EXPECT_TRUE(checked.Findings().isEmpty()) << s(checked.Findings().join("\n"));
  EXPECT_FALSE(server_->Received(proto::kMsgGetAvStats).empty());
}

// The first client is refused in both forms of the request and the second is accepted slowly. One
// failure must not end the batch, and the waiting must stay off the GUI thread.
TEST_F(PagesTest, DeletingTwoClientsWhoseFirstFailsKeepsTheFirstRowAndNeverBlocksTheGuiThread) {
  server_->On(proto::kMsgMarkClientDeleted, [](const std::vector<uint8_t>& payload) {
    // The size tells the two forms apart: a whole record here, a bare id of four bytes below.
    // Client 1 is refused both times, client 2 passes at its id.
    if (payload.size() == proto::MachineRecord::kSize) return -1;  // the whole record of "one"
    if (first_word(payload) == 1) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(3));  // a slow server
    return 1;
  });
  Show({client(1, "one", 0x0A000001, 10), client(2, "two", 0x0A000002, 10)}, {});
  clients_->CheckAll();
  EXPECT_EQ(clients_->CountCheckedClients(), 2);

  // The GUI thread's timer keeps ticking while the worker waits for the peer.
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest_gap = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    // The largest distance between two ticks is how long the event loop stood still at worst.
    longest_gap = std::max(longest_gap, clock.elapsed() - last);
    last = clock.elapsed();
  });
  ticker.start(20);
  clients_->OnDeleteClients();
  EXPECT_TRUE(clients_->Busy());
  // The wait window has to appear while the deletion runs; the last check of the test sees it go
  // again.
  EXPECT_TRUE(QTest::qWaitFor([this] { return wait_.Dialog() != nullptr; }, 2000));
  ASSERT_TRUE(WaitIdle(clients_));
  ticker.stop();
  // Shows that the slow answer was really waited for. Without it the gap check below could pass on
  // a run that never met the delay.
  EXPECT_GE(clock.elapsed(), 3000);
  // The ticks come every 20 ms, so a free thread stays far below 500, while one blocked by the
  // server would show about 3000.
  EXPECT_LT(longest_gap, 500) << "the GUI thread stalled";

  TreeListModel* model = clients_->Tree()->Model();
  EXPECT_EQ(Column(model, kClientName), (std::vector<std::string>{"one"}));
  const auto sends = server_->Received(proto::kMsgMarkClientDeleted);
  ASSERT_EQ(sends.size(), 3u);  // one: id, then record; two: id
  EXPECT_EQ(sends[0].size(), 4u);
  EXPECT_EQ(sends[1].size(), proto::MachineRecord::kSize);
  EXPECT_EQ(first_word(sends[2]), 2u);
  EXPECT_NE(LogText().find("Client two (10.0.0.2) was DELETED."), std::string::npos);
  EXPECT_EQ(LogText().find("Client one"), std::string::npos);
  // The deleted client stays in the table with its flag set; only its row leaves the tree.
  EXPECT_EQ(ctx_->tables.snapshot().clients[1].deleted, 1u);
  // The counts leave the deleted client out, and the text turns to the singular.
  EXPECT_TRUE(StatusShown("1 client (1 online, 0 offline)."));
  EXPECT_TRUE(QTest::qWaitFor([this] { return wait_.Dialog() == nullptr; }, 2000));
}

// A positive answer is the new group's id and goes to the callback as it is. Each refusal gives
// the callback 0, and only -1 gets its own message about a name already in use.
TEST_F(PagesTest, NewGroupReadsTheServersAnswer) {
  struct Case {
    int32_t answer;
    int result;
    const char* box;  // empty: none
    const char* log;
  } cases[] = {
      {7, 7, "", "Added GROUP Lab (first floor)."},
      {0, 0, "Could not add the new group !\n", "Failed to add new GROUP [Lab (first floor)]."},
      {-1, 0, "It already exists a group with the same name! Please choose another group name.",
       "Failed to ADD a new GROUP Lab (first floor). It already exists a group with the same name."},
      {-5, 0, "Could not add the new group !\n", "Failed to add new GROUP [Lab (first floor)]."},
  };
  Show({}, {});
  for (const auto& c : cases) {
    server_->On(proto::kMsgAddGroup, [&c](const std::vector<uint8_t>&) { return c.answer; });
    boxes_.shown.clear();
    // The first pass adds a group, so the table is emptied each time; otherwise the failing passes
    // would find one row instead of none.
    ctx_->tables.update([&](ClientTables& t) { t.groups.clear(); });
    ASSERT_EQ(groups_->LoadGroupsTree(false), 1);
    // No case yields -100, so the wait below can tell a callback that has not come yet from one
    // that brought 0.
    int result = -100;
    groups_->OnNewGroup([&](int id) { result = id; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result != -100; }, 10000)) << c.answer;
    EXPECT_EQ(result, c.result) << c.answer;
    // The server keeps the requests of all passes, and the last one belongs to this pass.
    const auto sent = server_->Received(proto::kMsgAddGroup).back();
    proto::GroupRecord record;
    ASSERT_TRUE(proto::decode_group(sent, &record));
    EXPECT_EQ(record.name, "Lab");
    EXPECT_EQ(record.description, "first floor");
    if (*c.box) {
      ASSERT_EQ(boxes_.shown.size(), 1u) << c.answer;
      EXPECT_EQ(s(boxes_.shown[0].text), c.box);
    } else {
      EXPECT_TRUE(boxes_.shown.empty()) << c.answer;
    }
    EXPECT_NE(LogText().find(c.log), std::string::npos) << c.answer;
    TreeListModel* model = groups_->Tree()->Model();
    // The answer 7 adds the group to the tree and to the table, and a refusal adds it to neither.
    EXPECT_EQ(model->TopLevelCount(), c.result > 0 ? 1 : 0) << c.answer;
    EXPECT_EQ(ctx_->tables.snapshot().groups.size(), c.result > 0 ? 1u : 0u) << c.answer;
  }
  // Cancelled: nothing sent.
  const size_t sent = server_->Received(proto::kMsgAddGroup).size();
  edit_ok_ = false;
  int result = -100;
  groups_->OnNewGroup([&](int id) { result = id; });
  // Checked with no wait in between: a cancelled dialog calls back at once, and with -1, which
  // differs from the 0 of a refusal.
  EXPECT_EQ(result, -1);
  EXPECT_EQ(server_->Received(proto::kMsgAddGroup).size(), sent);
}

// The pick dialog asks for a new group, so the Groups page creates it and the Clients page then
// adds the checked clients. A refused or cancelled creation must end without one join request.
TEST_F(PagesTest, AddToANewGroupHandsOverToTheGroupsPageAndGoesOnOnlyWithARealId) {
  server_->On(proto::kMsgClientJoinGroup, [](const std::vector<uint8_t>&) { return 1; });
  pick_result_ = AddClientsToGroupDlg::kNewGroup;
  struct Case {
    int32_t new_group_answer;
    bool edit_ok;
    size_t joins;  // 8135 sends expected
  } cases[] = {{0, true, 0}, {-1, true, 0}, {0, false, 0}, {7, true, 2}};
  for (const auto& c : cases) {
    server_->On(proto::kMsgAddGroup, [&c](const std::vector<uint8_t>&) { return c.new_group_answer; });
    edit_ok_ = c.edit_ok;
    Show({client(1, "one", 0x0A000001, 10), client(2, "two", 0, 0), client(3, "three", 3, 1)}, {});
    // Leaves out the third client, so two join requests are due, and "three" has to stay without a
    // group.
    clients_->Tree()->Model()->CheckWhere([](quint64 at) { return at != 2; });
    boxes_.shown.clear();
    clients_->OnAddToGroup();
    // The work passes from one page to the other, so both have to be idle. The waits after it also
    // cover a join that starts only once the group exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clients_->Busy() && !groups_->Busy(); }, 10000));
    ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_));
    ASSERT_TRUE(WaitIdle(clients_));
    EXPECT_EQ(view_->GetActiveIndex(), 0) << "back on the Clients page";
    // The requests add up over the passes. The three failing passes come first and send none, so
    // the 2 of the last pass is also the total.
    EXPECT_EQ(server_->Received(proto::kMsgClientJoinGroup).size(), c.joins) << c.new_group_answer;
    // The page can refill afterwards.
    EXPECT_EQ(clients_->LoadClientsTree(false), 1);
    ASSERT_TRUE(WaitIdle(clients_));
  }
  TreeListModel* model = clients_->Tree()->Model();
  // Show puts fresh clients in at each pass, so these rows reflect the last pass alone. They are
  // sorted by name, which places "three" between the two members.
  EXPECT_EQ(Column(model, kClientName), (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_EQ(Column(model, kClientGroup), (std::vector<std::string>{"Lab", "No group", "Lab"}));
  EXPECT_EQ(ctx_->tables.snapshot().clients[0].group_id, 7u);
  EXPECT_EQ(ctx_->tables.snapshot().clients[1].group_id, 7u);
  EXPECT_EQ(ctx_->tables.snapshot().clients[2].group_id, 0u);
  // A join request carries the client's whole record with the new group id already filled in.
  proto::MachineRecord sent;
  ASSERT_TRUE(proto::decode_machine(server_->Received(proto::kMsgClientJoinGroup).back(), &sent));
  EXPECT_EQ(sent.group_id, 7u);
  // Client two has the address 0, which the log shows as N/A.
  EXPECT_NE(LogText().find("Client two (N/A) was ADDED to group: [Lab]."), std::string::npos);
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_EQ(s(boxes_.shown.back().text), "All the selected clients were successfully added to the group.");
  EXPECT_EQ(s(boxes_.shown.back().caption), "Operation completed");
  // The Groups page shows the group with its two members.
  ASSERT_EQ(groups_->LoadGroupsTree(false), 1);
  EXPECT_EQ(Column(groups_->Tree()->Model(), 0), (std::vector<std::string>{"Lab (2)"}));
}

TEST_F(PagesTest, AddToGroupFailuresAreToldPerClientWithTheConsoleTitle) {
  // Only machine 1 is refused. The && binds before the ?:, so every other payload is answered with
  // 1.
  server_->On(proto::kMsgClientJoinGroup, [](const std::vector<uint8_t>& payload) {
    proto::MachineRecord r;
    return proto::decode_machine(payload, &r) && r.machine_id == 1 ? -1 : 1;
  });
  // The group's name holds an ampersand, which Qt can take for a shortcut mark, so the row and the
  // log line must show it unchanged.
  Show({client(1, "one", 0x0A000001, 10), client(2, "two", 0x0A000002, 10)}, {group(4, "Ops & Dev")});
  clients_->CheckAll();
  // The pick dialog keeps its default accept, so this existing group is used and the Groups page
  // has no part in it.
  picked_group_ = 4;
  clients_->OnAddToGroup();
  ASSERT_TRUE(WaitIdle(clients_));
  // One box for the client that failed and one summary at the end; the client that worked gets
  // none of its own.
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(s(boxes_.shown[0].text), "The client one could not be added to the selected group.");
  EXPECT_EQ(s(boxes_.shown[0].caption), "Vestrel Duridovada Console");
  EXPECT_EQ(s(boxes_.shown[1].text), "Not all the selected clients were successfully added to the group.");
  EXPECT_EQ(Column(clients_->Tree()->Model(), kClientGroup), (std::vector<std::string>{"No group", "Ops & Dev"}));
  EXPECT_NE(LogText().find("Client one (10.0.0.1) could not be ADDED to group: [Ops & Dev]."), std::string::npos);
}

// The callback's number doesn't tell a change from a refusal: both -1 and 1 give 0, and -7 gives
// -5. So the row and the table are compared in each case.
TEST_F(PagesTest, GroupPropertiesChangeTheListOnlyWhenTheServerAgrees) {
  struct Case {
    int32_t answer;
    int result;
    const char* shown;  // the group row afterwards
    const char* listed;
  } cases[] = {{-1, 0, "Old (1)", "Old"}, {-7, -5, "Old (1)", "Old"}, {1, 0, "New & Better (1)", "New & Better"}};
  for (const auto& c : cases) {
    server_->On(proto::kMsgModifyGroup, [&c](const std::vector<uint8_t>&) { return c.answer; });
    // Both tables start over in each pass, so no case sees what an earlier one did to them. The
    // one member makes the row read "Old (1)".
    ctx_->tables.update([&](ClientTables& t) { t.clients = {client(1, "one", 1, 1, 3)}; });
    ctx_->tables.update([&](ClientTables& t) { t.groups = {group(3, "Old", "old text")}; });
    ASSERT_EQ(groups_->LoadGroupsTree(false), 1);
    // The command works on the current row, so the group has to be made current after each refill.
    groups_->Tree()->setCurrentIndex(groups_->Tree()->Model()->TopLevel(0));
    edit_name_ = "New & Better";
    int result = -100;
    groups_->OnGroupProperties([&](int r) { result = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result != -100; }, 10000));
    EXPECT_EQ(result, c.result) << c.answer;
    EXPECT_EQ(ctx_->tables.snapshot().groups[0].name, c.listed) << c.answer;
    EXPECT_EQ(Column(groups_->Tree()->Model(), 0)[0], c.shown);
    proto::GroupRecord sent;
    ASSERT_TRUE(proto::decode_group(server_->Received(proto::kMsgModifyGroup).back(), &sent));
    // The request keeps the group's id and carries the new name, even in the cases where the
    // server then refuses.
    EXPECT_EQ(sent.group_id, 3u);
    EXPECT_EQ(sent.name, "New & Better");
  }
  EXPECT_NE(LogText().find("Group Old (old text) was MODIFIED to New & Better (first floor)."), std::string::npos);
  // A client row or nothing highlighted.
  int result = 0;
  groups_->Tree()->setCurrentIndex({});
  groups_->OnGroupProperties([&](int r) { result = r; });
  // With no current row the callback comes at once with -2, before the dialog or the server is
  // involved.
  EXPECT_EQ(result, -2);
}

TEST_F(PagesTest, RemoveClientAndDeleteGroup) {
  server_->On(proto::kMsgClientLeaveGroup, [](const std::vector<uint8_t>&) { return 1; });
  server_->On(proto::kMsgDeleteGroup, [](const std::vector<uint8_t>&) { return 1; });
  ctx_->tables.update([&](ClientTables& t) { t.clients = {client(1, "one", 0x0A000001, 1, 3), client(2, "two", 0x0A000002, 0, 3)}; });
  ctx_->tables.update([&](ClientTables& t) { t.groups = {group(3, "Lab", "desk")}; });
  // Turning to the page is enough to fill it; the rows are compared with no separate load.
  ASSERT_TRUE(view_->SetActivePage(1));
  TreeListModel* model = groups_->Tree()->Model();
  EXPECT_EQ(Column(model, 0), (std::vector<std::string>{"Lab (2)"}));
  EXPECT_TRUE(StatusShown("1 group.")) << frame_.calls.back();
  // This is the first member's row, client one. On a member Remove is on and Delete is off; on the
  // group's own row below, Delete is on.
  groups_->Tree()->setCurrentIndex(model->index(0, 0, model->TopLevel(0)));
  EXPECT_FALSE(groups_->Button(CPageGroups::kDeleteButton)->isEnabled());
  EXPECT_TRUE(groups_->Button(CPageGroups::kRemoveClientButton)->isEnabled());
  groups_->OnRemoveClient();
  ASSERT_TRUE(WaitIdle(groups_));
  EXPECT_EQ(Column(model, 0), (std::vector<std::string>{"Lab (1)"}));
  // The client is still in the table with its group id set to 0.
  EXPECT_EQ(ctx_->tables.snapshot().clients[0].group_id, 0u);
  EXPECT_NE(LogText().find("Client one (10.0.0.1) was REMOVED from group Lab (desk)."), std::string::npos);

  groups_->Tree()->setCurrentIndex(model->TopLevel(0));
  EXPECT_TRUE(groups_->Button(CPageGroups::kDeleteButton)->isEnabled());
  (void)groups_->OnCommand(179);
  ASSERT_TRUE(WaitIdle(groups_));
  EXPECT_EQ(model->TopLevelCount(), 0);
  EXPECT_TRUE(ctx_->tables.snapshot().groups.empty());
  // Client two was still a member when the group was deleted, so deleting has to set its id to 0
  // as well. Otherwise it would point to a group that no longer exists.
  EXPECT_EQ(ctx_->tables.snapshot().clients[1].group_id, 0u);
  EXPECT_NE(LogText().find("Deleted GROUP Lab (desk)."), std::string::npos);
  EXPECT_TRUE(StatusShown("0 groups."));
}

TEST_F(PagesTest, SelectionCommandsAndTheAlertFilter) {
  // The values cover the edges: 1 counts as online, 0 and -2 as offline, and machine id 0 as
  // unsupported although its value is 5.
  Show({client(1, "on", 1, 1), client(2, "off", 2, 0), client(3, "neg", 3, -2), client(0, "none", 4, 5)}, {});
  TreeListModel* model = clients_->Tree()->Model();
  // Collects the checked names in the order shown, which is by name: "neg" comes before "off"
  // though it was added later.
  auto checked = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < model->TopLevelCount(); ++i) {
      if (model->Checked(model->TopLevel(i))) out.push_back(s(model->CellText(model->TopLevel(i), 0)));
    }
    return out;
  };
  (void)clients_->OnCommand(305);
  EXPECT_EQ(checked(), (std::vector<std::string>{"on"}));
  (void)clients_->OnCommand(306);
  // The command replaces the earlier selection; "on" is no longer checked.
  EXPECT_EQ(checked(), (std::vector<std::string>{"neg", "off"}));
  (void)clients_->OnCommand(880);
  EXPECT_EQ(checked(), (std::vector<std::string>{"none"}));
  EXPECT_EQ(clients_->CountCheckedUnsupportedClients(), 1);
  (void)clients_->OnCommand(140);  // the older command set's "select all"
  EXPECT_EQ(checked().size(), 4u);
  EXPECT_TRUE(clients_->Button(CPageClients::kDeleteButton)->isEnabled());
  (void)clients_->OnCommand(186);
  // With nothing checked the Delete button goes off again.
  EXPECT_TRUE(checked().empty());
  EXPECT_FALSE(clients_->Button(CPageClients::kDeleteButton)->isEnabled());
  EXPECT_EQ(frame_.calls.back(), "toolbar 10 0");
  (void)clients_->OnCommand(305);
  (void)clients_->OnCommand(413);
  // The filter takes the machine ids of the checked clients, here the 1 of "on".
  EXPECT_EQ(ctx_->alert_client_filter, (std::vector<uint32_t>{1}));
  EXPECT_EQ(frame_.calls.back(), "alerts of checked clients");
  EXPECT_EQ(Column(model, kClientStatus), (std::vector<std::string>{"Offline", "N/A", "Offline", "Online"}));
}

TEST_F(PagesTest, HeaderClicksSortEveryDepthAndDividerFitsEmptyTexts) {
  ctx_->tables.update([&](ClientTables& t) { t.clients = {client(1, "b", 1, 1, 3), client(2, "a10", 2, 1, 3), client(3, "a9", 3, 1, 3)}; });
  ctx_->tables.update([&](ClientTables& t) { t.groups = {group(3, "Lab", ""), group(4, "Accounts", "")}; });
  ASSERT_TRUE(view_->SetActivePage(1));
  CTreeListWnd* tree = groups_->Tree();
  TreeListModel* model = tree->Model();
  // The groups were given as Lab, Accounts and come out sorted by name. The number in brackets is
  // the count of members.
  EXPECT_EQ(Column(model, 0), (std::vector<std::string>{"Accounts (0)", "Lab (3)"}));
  // Digits are compared as a number, so a9 comes before a10; a plain text comparison would turn
  // them round.
  EXPECT_EQ(Column(model, 0, model->TopLevel(1)), (std::vector<std::string>{"a9", "a10", "b"}));
  // Clicks 15 pixels inside the column, clear of the divider at its edge, where a press would
  // resize instead of sort.
  auto click = [&](int column) {
    QTest::mouseClick(tree->header()->viewport(), Qt::LeftButton, {},
                      QPoint(tree->header()->sectionViewportPosition(column) + 15, 5));
  };
  int mark = -1;
  click(0);  // the second click on the sorted column: descending
  EXPECT_EQ(Column(model, 0), (std::vector<std::string>{"Lab (3)", "Accounts (0)"}));
  // The members turn round together with the groups, so the order applies at both depths.
  EXPECT_EQ(Column(model, 0, model->TopLevel(0)), (std::vector<std::string>{"b", "a10", "a9"}));
  ASSERT_TRUE(tree->Header()->GetSortImage(0, &mark));
  EXPECT_EQ(mark, CTreeListHeader::kSortDescending);
  click(0);
  EXPECT_EQ(Column(model, 0), (std::vector<std::string>{"Accounts (0)", "Lab (3)"}));
  click(1);  // another column: ascending
  ASSERT_TRUE(tree->Header()->GetSortImage(1, &mark));
  EXPECT_EQ(mark, CTreeListHeader::kSortAscending);
  ASSERT_TRUE(tree->Header()->GetSortImage(0, &mark));
  // The mark moves with the sort: the column left behind has none, which reads as -1.
  EXPECT_EQ(mark, -1);
  EXPECT_EQ(ctx_->groups_sort.column, 1);

  // Column 1 holds only empty texts (no description, member addresses 0.0.0.0 are not
  // shown as they have addresses here; clear them).
  for (int g = 0; g < model->TopLevelCount(); ++g) {
    // The groups have no description, so once the members' addresses are cleared the column has no
    // text at all.
    const QModelIndex row = model->TopLevel(g);
    for (int i = 0; i < model->rowCount(row); ++i) (void)model->SetCellText(model->index(i, 0, row), 1, {});
  }
  // With no text to measure, 10 is the smallest width a fit gives.
  EXPECT_EQ(tree->FitWidth(1), 10);
  const int indent_fit = tree->FitWidth(0);
  const QFontMetrics metrics(tree->font());
  // The tree column also needs room for the indentation, so its fit must exceed the text's width
  // plus those 10 pixels.
  EXPECT_GT(indent_fit, metrics.horizontalAdvance(QStringLiteral("Accounts (0)")) + 10);
  tree->collapseAll();
  // The + 1 allows an equal width: collapsing may narrow the fit, but it must not widen it.
  EXPECT_LT(tree->FitWidth(0), indent_fit + 1);
  emit tree->header()->sectionHandleDoubleClicked(1);
  // A double click on the divider must apply the same width that FitWidth(1) gave above.
  EXPECT_EQ(tree->header()->sectionSize(1), 10);
}

}  // namespace
}  // namespace vr::console
