// The Clients and Groups pages' rules and their tree-list model, without a
// display: row texts, engines column, counts, the antivirus file's age rule,
// the group tree, sorting at every depth, and the model checked by Qt's tester.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QCoreApplication>

#include "common/avstats/avstats.h"
#include "common/base/testing/temp_dir.h"
#include "console/shell/pages/client_rows.h"
#include "console/clients/groups_tree.h"
#include "console/shell/pages/tree_list_model.h"
#include "console/shell/pages/testing/test_records.h"
#include "console/shell/core/console_context.h"

namespace vr::console {
namespace {

using testing::client;
using testing::group;

// Fills only the id, engines and signatures; the other fields keep their defaults.
ClientAvStatsEntry av(uint32_t id, const std::string& engines, uint32_t signatures) {
  ClientAvStatsEntry e;
  e.machine_id = id;
  e.record.EnginesVersion = engines;
  e.record.VirusSignatures = signatures;
  return e;
}

// Turns Qt text into UTF-8 so that it compares with plain literals and prints readably when a
// check fails.
std::string s(const QString& text) { return text.toStdString(); }

// The engine text decides whether there is anything to show: without it the cell is a bare "N/A",
// while a missing signature count only replaces the number inside the brackets.
TEST(ClientRowsTest, EnginesColumn) {
  // Id 3 occurs twice. The lookup has to stop at the first match, so "later entry" may never
  // appear.
  const std::vector<ClientAvStatsEntry> table = {av(1, "4.2.1", 0), av(2, "", 0), av(3, "5.0", 123456),
                                                 av(3, "later entry", 9)};
  struct Case {
    uint32_t id;
    const char* text;
  } cases[] = {
      {1, "4.2.1 (N/A signatures)"},      // no signatures, an engine text
      {2, "N/A"},                         // no signatures, no engine text
      {3, "5.0 (123456 signatures)"},     // the first entry of the id counts
      {4, "N/A"},                         // no entry
  };
  for (const auto& c : cases) EXPECT_EQ(EnginesText(table, c.id), c.text) << "machine " << c.id;
}

// Covers what a row says when part of the record is unusable: an unknown group reads "No group",
// and a client without a machine id loses its group, status and parent server too, although its
// record names group 5 and the countdown is not asked.
TEST(ClientRowsTest, RowTextsAndImages) {
  const std::vector<proto::GroupRecord> groups = {group(5, "R&D"), group(6, "Lab")};
  struct Case {
    const char* what;
    proto::MachineRecord c;
    std::vector<std::string> texts;  // columns 1 to 4 and 6
    // The expected picture follows the status: 0 for online, 1 for offline, 9 for a client without
    // a machine id.
    int image;
  };
  const Case cases[] = {
      {"online in a group with &", client(7, "pc1", 0x0A000001, 3, 5), {"R&D", "10.0.0.1", "Online", "2.6.0.1", "srv"}, 0},
      {"offline, unknown group", client(8, "pc2", 0x0A000002, 0, 99), {"No group", "10.0.0.2", "Offline", "2.6.0.1", "srv"}, 1},
      {"negative countdown is offline", client(9, "pc3", 0x0A000003, -4, 6), {"Lab", "10.0.0.3", "Offline", "2.6.0.1", "srv"}, 1},
      {"no machine id", client(0, "pc4", 0, 5), {"No group", "N/A", "N/A", "2.6.0.1", "N/A"}, 9},
  };
  for (const auto& c : cases) {
    const auto texts = ClientRowTexts(c.c, groups, "srv", {});
    // Fatal, since the checks below index up to column 7. That column is "N/A" in each case
    // because the statistics table passed in is empty.
    ASSERT_EQ(texts.size(), 8u) << c.what;
    EXPECT_EQ(s(texts[0]), c.c.name) << c.what;
    EXPECT_EQ(s(texts[1]), c.texts[0]) << c.what;
    EXPECT_EQ(s(texts[2]), c.texts[1]) << c.what;
    EXPECT_EQ(s(texts[3]), c.texts[2]) << c.what;
    EXPECT_EQ(s(texts[4]), c.texts[3]) << c.what;
    EXPECT_EQ(s(texts[6]), c.texts[4]) << c.what;
    EXPECT_EQ(s(texts[7]), "N/A") << c.what;
    EXPECT_EQ(ClientImage(c.c), c.image) << c.what;
  }
  EXPECT_EQ(ClientVersionText(0), "unknown");
  EXPECT_EQ(ClientIpText(0), "N/A");
  // Address 0 means none in both functions, so a caller can ask first whether there is a text
  // worth showing.
  EXPECT_FALSE(HasIpText(0));
  EXPECT_TRUE(HasIpText(0x7F000001));
}

// A client without a machine id counts as unsupported and never as online, even with a countdown
// of 10. It is part of the total, so 1 online, 1 offline and 1 unsupported make 3, and its share
// of the text appears only when it is not zero.
TEST(ClientRowsTest, CountsAndTheirTexts) {
  struct Case {
    const char* what;
    std::vector<proto::MachineRecord> clients;
    const char* text;
  };
  // Deletion is held in two separate fields, so there is one record for each; both have to be left
  // out of the counts although their countdown says online.
  auto deleted = client(3, "gone", 1, 5);
  deleted.deleted = 1;
  auto purged = client(4, "purged", 1, 5);
  purged.completely_deleted = 1;
  const Case cases[] = {
      {"one online client", {client(1, "a", 1, 10)}, "1 client (1 online, 0 offline)."},
      {"deleted clients do not count", {client(1, "a", 1, 10), deleted, purged}, "1 client (1 online, 0 offline)."},
      {"negative countdown counts offline", {client(1, "a", 1, 10), client(2, "b", 2, -1)},
       "2 clients (1 online, 1 offline)."},
      {"one unsupported client", {client(0, "x", 0, 10)}, "1 client (0 online, 0 offline, 1 unsupported)."},
      {"all three kinds", {client(1, "a", 1, 10), client(2, "b", 2, 0), client(0, "x", 0, 10)},
       "3 clients (1 online, 1 offline, 1 unsupported)."},
      {"no client", {}, "0 clients (0 online, 0 offline)."},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientCountsText(CountClients(c.clients)), c.text) << c.what;

  // Each counter has exactly one match among the four records, so a deleted client counted as
  // completely deleted, or the other way round, would be noticed.
  const std::vector<proto::MachineRecord> list = {client(1, "a", 1, 1), deleted, purged, client(0, "x", 0, 0)};
  EXPECT_EQ(CountDeletedClients(list), 1);
  EXPECT_EQ(CountCompletelyDeletedClients(list), 1);
  EXPECT_EQ(CountUnsupportedClients(list), 1);
  const auto rows = ClientRows(list, {}, "srv", {});
  ASSERT_EQ(rows.size(), 2u);  // the two deleted clients are not shown
  // A row's data is the client's place in the full list and not its row number: the two deleted
  // clients at 1 and 2 are passed over, so the second row carries 3.
  EXPECT_EQ(rows[0].data, 0u);
  EXPECT_EQ(rows[1].data, 3u);
}

// The age rule is tested to the second: the limit is 3 x 86,400 = 259,200 seconds, and exactly
// that age still counts.
TEST(ClientRowsTest, AvStatsFileKeepsEntriesUpToThreeDaysOld) {
  ::vr::testing::TempDir dir;
  // A fixed time passed in as an argument, so the result does not depend on the clock of the
  // machine running the test.
  const std::time_t now = 1'800'000'000;
  // A negative age puts the entry in the future: -3600 is stored as one hour after `now`.
  auto entry = [&](uint32_t id, int64_t age) {
    AvStatsEntry e;
    e.machine_id = id;
    e.time = static_cast<uint32_t>(now - age);
    e.record.EnginesVersion = "e" + std::to_string(id);
    return e;
  };
  const std::vector<AvStatsEntry> file = {
      entry(1, 259200),   // exactly three days: shown
      entry(2, 259201),   // a second older: not shown
      entry(3, -3600),    // dated in the future: shown
      entry(4, 0),        // no such client
      entry(5, 0),        // a deleted client
      entry(0, 0),        // no machine id
  };
  const std::string path = dir.path() + "/avstats.dat";
  ASSERT_EQ(AvStatsSave(path, file, {}), 1);
  // Client 5 has a fresh entry in the file, so only its deleted flag can be the reason for it
  // being left out.
  auto gone = client(5, "gone", 5, 1);
  gone.deleted = 1;
  const std::vector<proto::MachineRecord> clients = {client(1, "one", 0x0A000001, 1), client(2, "two", 2, 1),
                                                     client(3, "three", 3, 0), gone, client(0, "none", 0, 0)};
  std::vector<ClientAvStatsEntry> out;
  ASSERT_TRUE(ReadClientsAvStatsFile(path, clients, now, &out));
  // Of six entries 1 and 3 remain, in file order. Their names and addresses are filled in from the
  // client list, as the entries were saved with neither.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].machine_id, 1u);
  EXPECT_EQ(out[0].name, "one");
  EXPECT_EQ(out[0].ipv4, 0x0A000001u);
  EXPECT_EQ(out[0].record.EnginesVersion, "e1");
  EXPECT_EQ(out[1].machine_id, 3u);
  const auto short_form = ShortAvStats(out);
  ASSERT_EQ(short_form.size(), 2u);
  EXPECT_EQ(short_form[1].engines_version, "e3");

  // Entries of any age (the Antivirus Status page), each with its stored time.
  ASSERT_TRUE(ReadClientsAvStatsFile(path, clients, now, &out, AvStatsAge::kAny));
  // The same vector is used again and holds three entries, not five, so the function replaces its
  // content. Asking for any age brings back only id 2: entries with no client, a deleted client or
  // no machine id stay out.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].machine_id, 2u);
  EXPECT_EQ(out[1].stored, static_cast<uint32_t>(now - 259201));
  EXPECT_EQ(out[2].stored, static_cast<uint32_t>(now + 3600));

  // A file that cannot be read also empties the result, so rows of an earlier read are not
  // mistaken for current ones.
  EXPECT_FALSE(ReadClientsAvStatsFile(dir.path() + "/missing.dat", clients, now, &out));
  EXPECT_TRUE(out.empty());
}

// The number in brackets has to agree with the child rows. A deleted member is in neither, while
// "p2" without a machine id is in both, which makes "Pair" 2 and not 3.
TEST(GroupsTreeTest, GroupRowsCountTheirMembers) {
  const std::vector<proto::GroupRecord> groups = {group(1, "Empty", "nobody"), group(2, "One & Only", "a&b"),
                                                  group(3, "Pair")};
  auto deleted = client(13, "gone", 13, 1, 3);
  deleted.deleted = 1;
  const std::vector<proto::MachineRecord> clients = {
      client(10, "solo", 0x0A00000A, 5, 2), client(11, "p1", 0x0A00000B, 0, 3), deleted,
      client(0, "p2", 0, 1, 3), client(12, "free", 12, 1, 0)};
  const auto rows = GroupRows(groups, clients);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(s(rows[0].cells[0]), "Empty (0)");
  EXPECT_EQ(s(rows[0].cells[1]), "nobody");
  EXPECT_TRUE(rows[0].children.empty());
  EXPECT_EQ(s(rows[1].cells[0]), "One & Only (1)");  // item views show names as stored
  EXPECT_EQ(s(rows[1].cells[1]), "a&b");
  ASSERT_EQ(rows[1].children.size(), 1u);
  // The address column brings its own " - " before the address and is wholly empty for address 0,
  // so no lone dash is left behind.
  EXPECT_EQ(s(rows[1].children[0].cells[1]), " - 10.0.0.10");
  EXPECT_EQ(s(rows[2].cells[0]), "Pair (2)");
  ASSERT_EQ(rows[2].children.size(), 2u);
  EXPECT_EQ(rows[2].children[0].image, 1);  // offline member
  EXPECT_EQ(s(rows[2].children[1].cells[1]), "");  // address 0: empty column
  EXPECT_EQ(rows[2].children[1].image, 9);
  // Group rows and client rows share one data value, so the value itself has to tell them apart: a
  // group row gives back its group id, a client row is the index in the client list, here 1 for
  // "p1".
  EXPECT_TRUE(IsGroupRowValue(rows[2].data));
  EXPECT_EQ(GroupIdOfRow(rows[2].data), 3u);
  EXPECT_FALSE(IsGroupRowValue(rows[2].children[0].data));
  EXPECT_EQ(rows[2].children[0].data, 1u);

  EXPECT_EQ(GroupCountText(1, true), "1 group.");
  EXPECT_EQ(GroupCountText(0, false), "0 groups.");
  EXPECT_EQ(GroupCountText(3, true), "3 groups.");
  EXPECT_EQ(FindGroupNameById(groups, 3), "Pair");
  // A missing group gets a fallback text for its name but an empty one for its description.
  EXPECT_EQ(FindGroupNameById(groups, 9), "No group name");
  EXPECT_EQ(FindGroupDescriptionById(groups, 1), "nobody");
  EXPECT_EQ(FindGroupDescriptionById(groups, 9), "");
}

// The two readers differ only at 0: a new group is answered with its id, so 0 is a failure there,
// while for a change 0 is a success. Of the negative answers only -1 has a meaning of its own, the
// name already in use.
TEST(GroupsTreeTest, ServerAnswersToGroupMessages) {
  struct Case {
    int32_t answer;
    GroupAnswer new_group, modify;
  } cases[] = {
      {7, GroupAnswer::kDone, GroupAnswer::kDone},
      {1, GroupAnswer::kDone, GroupAnswer::kDone},
      {0, GroupAnswer::kFailed, GroupAnswer::kDone},  // 0 can never be a new group's id
      {-1, GroupAnswer::kNameUsed, GroupAnswer::kNameUsed},
      {-5, GroupAnswer::kFailed, GroupAnswer::kFailed},
      {-8, GroupAnswer::kFailed, GroupAnswer::kFailed},  // the server did not answer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadNewGroupAnswer(c.answer), c.new_group) << c.answer;
    EXPECT_EQ(ReadModifyGroupAnswer(c.answer), c.modify) << c.answer;
  }
}

// ---- The model ----

TreeListRow row(std::vector<QString> cells, quint64 data, std::vector<TreeListRow> children = {}) {
  // Sets the cells, the data value and the children; whatever else a row holds keeps its default.
  TreeListRow r;
  r.cells = std::move(cells);
  r.data = data;
  r.children = std::move(children);
  return r;
}

// Child rows are reached through column 0 and the wanted column is passed to CellText separately,
// so one helper serves both the top level and nested rows.
std::vector<std::string> column_of(const TreeListModel& m, const QModelIndex& parent, int column) {
  std::vector<std::string> out;
  for (int i = 0; i < m.rowCount(parent); ++i) out.push_back(s(m.CellText(m.index(i, 0, parent), column)));
  return out;
}

// Three levels deep, each with numbers that plain text order would get wrong: by characters "x10"
// comes before "x2" and "deep 10" before "deep 9". The data values identify the rows wherever a
// sort puts them.
std::vector<TreeListRow> nested_rows() {
  return {row({"pc10", "b"}, 1, {row({"x2"}, 11, {row({"deep 10"}, 111), row({"deep 9"}, 112)}), row({"x10"}, 12)}),
          row({"PC9", "a"}, 2), row({"pc100", "c"}, 3, {row({"y"}, 31), row({"X1"}, 32)})};
}

class TreeListModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.SetColumns({"Name", "Other"});
    model_.SetCheckBoxes(true);
    // Attached while the model is still empty, so it follows each reset, sort and removal a test
    // makes. In Fatal mode a breach of Qt's model rules ends the program at once, not just the one
    // test.
    tester_ = std::make_unique<QAbstractItemModelTester>(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  TreeListModel model_;
  // Declared after the model, so it is destroyed first and never watches a model that is already
  // gone.
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(TreeListModelTest, SortsEveryDepthInNaturalOrder) {
  model_.Reset(nested_rows());
  // Taken before any sort, at row 0 and column 1. A persistent index is kept up to date by the
  // model, so it has to follow "pc10" to its new rows.
  const QPersistentModelIndex kept = model_.index(0, 1);  // "pc10"'s second cell
  struct Step {
    const char* what;
    int column;
    bool ascending;
    std::vector<std::string> top;
  } steps[] = {
      {"ascending by name", 0, true, {"PC9", "pc10", "pc100"}},
      {"descending by name", 0, false, {"pc100", "pc10", "PC9"}},
      {"a new column", 1, true, {"PC9", "pc10", "pc100"}},
  };
  for (const auto& step : steps) {
    model_.SortByColumn(step.column, step.ascending);
    EXPECT_EQ(column_of(model_, {}, 0), step.top) << step.what;
    EXPECT_EQ(model_.SortColumn(), step.column);
    EXPECT_EQ(model_.SortAscending(), step.ascending);
  }
  model_.SortByColumn(0, true);
  // Looked up by its data value, since the row number depends on the sort. An ordinary index is
  // not valid across a sort, which is why it is fetched again after the next one.
  const QModelIndex pc10 = model_.FindTopLevel(1);
  EXPECT_EQ(column_of(model_, pc10, 0), (std::vector<std::string>{"x2", "x10"}));
  EXPECT_EQ(column_of(model_, model_.index(0, 0, pc10), 0), (std::vector<std::string>{"deep 9", "deep 10"}));
  EXPECT_EQ(column_of(model_, model_.FindTopLevel(3), 0), (std::vector<std::string>{"X1", "y"}));
  model_.SortByColumn(0, false);
  // In descending order "x10" is first, so "x2", the parent of the deep rows, is now at row 1 and
  // no longer at row 0.
  EXPECT_EQ(column_of(model_, model_.index(1, 0, model_.FindTopLevel(1)), 0),
            (std::vector<std::string>{"deep 10", "deep 9"}));
  // A persistent index follows its row through the sorts.
  ASSERT_TRUE(kept.isValid());
  EXPECT_EQ(s(kept.data().toString()), "b");
  EXPECT_EQ(kept.column(), 1);
}

// Follows the sort through its two states: the model knows the current column and direction, and
// the memory carries them across a refill, which brings the rows back in the order given.
TEST_F(TreeListModelTest, HeaderClicksAlternateAndTheRememberedSortSurvivesARefill) {
  model_.Reset(nested_rows());
  SortMemory memory;
  // The call also fills in an empty memory, so afterwards it names the sort really in use: column
  // 0, with 1 for ascending.
  model_.SortAsRemembered(memory);  // nothing remembered: column 0 ascending
  EXPECT_EQ(memory.column, 0);
  EXPECT_EQ(memory.direction, 1);
  EXPECT_FALSE(HeaderClickSortsAscending(model_, 0));  // second click on the column: descending
  EXPECT_TRUE(HeaderClickSortsAscending(model_, 1));   // another column starts ascending
  model_.SortByColumn(1, false);
  // Column 1 with direction 0, that is descending, the same as the sort just made.
  memory = {1, 0};
  EXPECT_TRUE(HeaderClickSortsAscending(model_, 1));   // after descending: ascending again

  model_.Reset(nested_rows());  // a refill
  model_.SortAsRemembered(memory);
  // The refill delivered "b", "a", "c", so this order can only come from the remembered sort.
  EXPECT_EQ(column_of(model_, {}, 1), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(TreeListModelTest, RowsChecksAndRemovals) {
  model_.Reset(nested_rows());
  EXPECT_EQ(model_.TopLevelCount(), 3);
  const QModelIndex first = model_.TopLevel(0);
  EXPECT_TRUE(model_.flags(first).testFlag(Qt::ItemIsUserCheckable));
  EXPECT_FALSE(model_.flags(model_.index(0, 0, first)).testFlag(Qt::ItemIsUserCheckable));  // children have none
  EXPECT_TRUE(model_.setData(first, Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(model_.Checked(first));
  // Sets every top-level row by the test, clearing as well as checking: the first row was checked
  // above and loses its mark because its data is 1.
  model_.CheckWhere([](quint64 data) { return data != 1; });
  EXPECT_FALSE(model_.Checked(model_.TopLevel(0)));
  EXPECT_TRUE(model_.Checked(model_.TopLevel(1)));
  model_.SetAllChecked(false);
  EXPECT_FALSE(model_.Checked(model_.TopLevel(1)));

  // The parent "PC9" had no children before, so this also covers the first child of a row.
  const QModelIndex child = model_.AddRow(model_.TopLevel(1), row({"new child"}, 21));
  EXPECT_EQ(child.parent(), model_.TopLevel(1));
  // The row was made with a single cell, so setting column 1 has to make room for it.
  EXPECT_TRUE(model_.SetCellText(child, 1, "second"));
  EXPECT_EQ(s(model_.CellText(child, 1)), "second");
  EXPECT_TRUE(model_.SetImage(child, 9));
  EXPECT_EQ(model_.data(child, TreeListModel::kImageRole).toInt(), 9);
  // Removes "pc10" with its whole branch; "PC9" moves up to row 0, and looking for data 1
  // afterwards gives an invalid index.
  EXPECT_TRUE(model_.RemoveRow(model_.TopLevel(0)));
  EXPECT_EQ(model_.TopLevelCount(), 2);
  EXPECT_EQ(model_.Data(model_.TopLevel(0)), 2u);
  EXPECT_FALSE(model_.FindTopLevel(1).isValid());
  // An empty index names no row, so the call reports false and leaves the model as it is.
  EXPECT_FALSE(model_.RemoveRow({}));
  model_.Clear();
  EXPECT_EQ(model_.TopLevelCount(), 0);
}

// The pages' own models, as they are filled: the tester watches a refill and sorts.
TEST(PageModelsTest, ClientsAndGroupsModelsPassQtsTester) {
  const std::vector<proto::GroupRecord> groups = {group(2, "Lab"), group(1, "Accounts")};
  std::vector<proto::MachineRecord> clients = {client(3, "pc3", 3, 1, 2), client(1, "pc1", 1, 0, 2),
                                               client(2, "pc2", 2, 1, 1), client(0, "pc0", 0, 0)};
  TreeListModel clients_model, groups_model;
  clients_model.SetColumns({"Name", "Group", "IP Address", "Status", "Ver", "OS", "Parent Server", "Engines"});
  clients_model.SetCheckBoxes(true);
  groups_model.SetColumns({"Groups", "Description"});
  QAbstractItemModelTester t1(&clients_model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester t2(&groups_model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // The clients start with nothing remembered, the groups with the description column descending,
  // so both ways into SortAsRemembered are run.
  SortMemory clients_sort, groups_sort{1, 0};
  // The first pass fills empty models, the second replaces rows already shown and sorted. A client
  // added at the end of a pass is seen by the next one, so "new0" appears in the results and
  // "new1" does not.
  for (int refill = 0; refill < 2; ++refill) {
    clients_model.Reset(ClientRows(clients, groups, "srv", {}));
    clients_model.SortAsRemembered(clients_sort);
    groups_model.Reset(GroupRows(groups, clients));
    groups_model.SortAsRemembered(groups_sort);
    clients.push_back(client(10 + refill, "new" + std::to_string(refill), 9, 1, 1));
  }
  clients_model.SortByColumn(kClientStatus, false);
  groups_model.SortByColumn(0, true);
  // Descending by status puts Online before Offline before "N/A"; the three clients with equal
  // status come out in name order.
  EXPECT_EQ(column_of(clients_model, {}, 0), (std::vector<std::string>{"new0", "pc2", "pc3", "pc1", "pc0"}));
  // "Accounts" has "pc2" and the added "new0", "Lab" has "pc3" and "pc1". The client without an id
  // belongs to no group.
  EXPECT_EQ(column_of(groups_model, {}, 0), (std::vector<std::string>{"Accounts (2)", "Lab (2)"}));
  EXPECT_EQ(column_of(groups_model, groups_model.TopLevel(0), 0), (std::vector<std::string>{"new0", "pc2"}));
}

}  // namespace
}  // namespace vr::console

// The test program has its own main because the Qt models are to run with an application object
// present, which the stock main of the test library does not create.
int main(int argc, char** argv) {
  // The core application needs no display. It is created before the tests start and lives until
  // main returns, so it outlasts every model and tester.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
