// The Antivirus Status page's rules without a display: the column texts of
// every state, date and age, the rows of machines of type 1 and of
// unsupported clients, the counters and their text, the request errors and
// their page, the HTML export against its golden page, and the status model
// checked by Qt's tester through a refill and a sort.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "console/avstatus/av_status.h"
#include "console/shell/pages/testing/test_records.h"

namespace vr::console {
namespace {

using testing::client;

// A fixed clock keeps every age the same on each run. The value also fits the 32-bit cast of
// `stored` in full_entry.
constexpr std::time_t kNow = 1'800'000'000;

// The baseline is an entry whose row is black: every field is valid and it was stored 60 seconds
// before kNow. Antispam is 1, "OFF", so that its counter differs from the other three. LastUpdate
// lies about two weeks before kNow, yet the entry is fresh, because the age is taken from `stored`
// alone.
ClientAvStatsEntry full_entry(uint32_t id) {
  ClientAvStatsEntry e;
  e.machine_id = id;
  e.record.ShieldStatus = 2;
  e.record.FirewallStatus = 2;
  e.record.AntispamStatus = 1;
  e.record.PulseUpdateStatus = 2;
  e.record.LastUpdate = {12, 31, 56, 23, 59, 58};  // 31/12/2026 23:59:58
  e.record.EnginesVersion = "7.1.0.42";
  e.record.VirusSignatures = 424242;
  e.record.ProductName = "Vestrel Shield";
  e.stored = static_cast<uint32_t>(kNow - 60);
  return e;
}

std::vector<std::string> texts(const TreeListRow& row) {
  std::vector<std::string> out;
  for (const QString& t : row.cells) out.push_back(t.toStdString());
  return out;
}

TEST(AvStatusLogRows, ColumnTextsAndColourOfEveryFieldValue) {
  // Each case makes one change to the baseline, then names the column to read and whether the
  // whole row stays black. `change` is a plain function pointer, so the lambdas may not capture;
  // kNow can be used in them because it is a constant at namespace scope.
  struct Case {
    const char* what;
    void (*change)(ClientAvStatsEntry&);
    int column;
    const char* text;
    bool black;
  };
  // The cases come close to each limit. Shield 0 and shield 3 show the same "N/A" and differ only
  // in colour; 259,200 and 259,201 seconds lie on the two sides of the age limit; hour 24 and
  // second 60 are the first values out of range.
  const Case cases[] = {
      {"all valid and fresh", [](ClientAvStatsEntry&) {}, kAvLastUpdate, "31/12/2026 23:59:58", true},
      {"shield 0", [](ClientAvStatsEntry& e) { e.record.ShieldStatus = 0; }, kAvShield, "N/A", true},
      {"shield 1", [](ClientAvStatsEntry& e) { e.record.ShieldStatus = 1; }, kAvShield, "OFF", true},
      {"shield 2", [](ClientAvStatsEntry& e) { e.record.ShieldStatus = 2; }, kAvShield, "ON", true},
      {"shield 3", [](ClientAvStatsEntry& e) { e.record.ShieldStatus = 3; }, kAvShield, "N/A", false},
      {"firewall 3", [](ClientAvStatsEntry& e) { e.record.FirewallStatus = 3; }, kAvFirewall, "N/A", false},
      {"antispam 7", [](ClientAvStatsEntry& e) { e.record.AntispamStatus = 7; }, kAvAntispam, "N/A", false},
      {"update 0xFFFFFFFF", [](ClientAvStatsEntry& e) { e.record.PulseUpdateStatus = 0xFFFFFFFF; }, kAvUpdate,
       "N/A", false},
      {"never updated (1 1 0)", [](ClientAvStatsEntry& e) { e.record.LastUpdate = {1, 1, 0, 0, 0, 0}; },
       kAvLastUpdate, "never", true},
      {"month 13", [](ClientAvStatsEntry& e) { e.record.LastUpdate = {13, 1, 50, 0, 0, 0}; }, kAvLastUpdate,
       "Error loading data.", false},
      {"month 0", [](ClientAvStatsEntry& e) { e.record.LastUpdate = {0, 1, 50, 0, 0, 0}; }, kAvLastUpdate,
       "Error loading data.", false},
      {"day 32", [](ClientAvStatsEntry& e) { e.record.LastUpdate = {1, 32, 50, 0, 0, 0}; }, kAvLastUpdate,
       "Error loading data.", false},
      {"hour 24", [](ClientAvStatsEntry& e) { e.record.LastUpdate = {6, 2, 50, 24, 0, 0}; }, kAvLastUpdate,
       "Error loading data.", false},
      {"second 60", [](ClientAvStatsEntry& e) { e.record.LastUpdate = {6, 2, 50, 0, 0, 60}; }, kAvLastUpdate,
       "Error loading data.", false},
      {"the first second of 1970 that is not the initial value",
       [](ClientAvStatsEntry& e) { e.record.LastUpdate = {1, 1, 0, 0, 0, 1}; }, kAvLastUpdate, "never", true},
      {"stored 259,200 s ago", [](ClientAvStatsEntry& e) { e.stored = kNow - 259200; }, kAvLastUpdate,
       "31/12/2026 23:59:58", true},
      {"stored 259,201 s ago", [](ClientAvStatsEntry& e) { e.stored = kNow - 259201; }, kAvLastUpdate,
       "Data is older than 3 days.", false},
      {"stored in the future", [](ClientAvStatsEntry& e) { e.stored = kNow + 86400; }, kAvLastUpdate,
       "31/12/2026 23:59:58", true},
      {"signatures", [](ClientAvStatsEntry&) {}, kAvEngines, "7.1.0.42 (424242 signatures)", true},
      {"no signatures", [](ClientAvStatsEntry& e) { e.record.VirusSignatures = 0; }, kAvEngines,
       "7.1.0.42 (N/A)", true},
      {"empty engines", [](ClientAvStatsEntry& e) { e.record.EnginesVersion.clear(); }, kAvEngines,
       "Error loading data. (424242 signatures)", false},
      {"empty engines, no signatures",
       [](ClientAvStatsEntry& e) {
         // Only the empty version makes this row grey. The missing signature count just changes
         // the part in brackets, as the case "no signatures" shows with a black row.
         e.record.EnginesVersion.clear();
         e.record.VirusSignatures = 0;
       },
       kAvEngines, "Error loading data. (N/A)", false},
      {"empty product", [](ClientAvStatsEntry& e) { e.record.ProductName.clear(); }, kAvProduct,
       "Error loading data.", false},
  };
  for (const Case& c : cases) {
    // A new entry for every case keeps one change from reaching the next.
    ClientAvStatsEntry e = full_entry(5);
    c.change(e);
    // The address is read with its highest byte first: 0x0A000005 is 10.0.0.5.
    const AvStatusTable t = BuildAvStatusRows({client(5, "ws5", 0x0A000005, 1)}, {e}, kNow);
    // ASSERT leaves the test here, so `rows[0]` below is not touched when the table is empty.
    ASSERT_EQ(t.rows.size(), 1u) << c.what;
    const TreeListRow& row = t.rows[0];
    ASSERT_EQ(row.cells.size(), static_cast<size_t>(kAvColumnCount)) << c.what;
    EXPECT_EQ(row.cells[static_cast<size_t>(c.column)].toStdString(), c.text) << c.what;
    EXPECT_EQ(row.colour, c.black ? 0x000000u : kAvRowGrey) << c.what;
    // Name, address and row value come from the client record, so no change to the entry may alter
    // them.
    EXPECT_EQ(row.cells[kAvName].toStdString(), "ws5") << c.what;
    EXPECT_EQ(row.cells[kAvIp].toStdString(), "10.0.0.5") << c.what;
    EXPECT_EQ(row.data, 5u) << c.what;
  }
}

TEST(AvStatusLogRows, ImagesServerRowsUnsupportedClientsAndCounts) {
  // The record is taken by value and returned changed, which lets a typed client be written inside
  // the initialiser list below.
  auto typed = [](proto::MachineRecord c, int8_t type) {
    c.machine_type = type;
    return c;
  };
  // Each of the two deletion flags has a client of its own, so either one must hide the row
  // without the other.
  auto deleted = client(8, "gone", 8, 1);
  deleted.deleted = 1;
  auto erased = client(9, "erased", 9, 1);
  erased.completely_deleted = 1;
  // Four states that differ from the baseline: shield 1 and update 0 are valid but not on,
  // firewall 3 is invalid and turns the row grey, and antispam 2 is the only one in the test that
  // counts as on.
  ClientAvStatsEntry off = full_entry(2);
  off.record.ShieldStatus = 1;
  off.record.FirewallStatus = 3;
  off.record.AntispamStatus = 2;
  off.record.PulseUpdateStatus = 0;
  const std::vector<proto::MachineRecord> clients = {
      client(1, "online", 0x0A000001, 5),
      client(2, "offline", 0x0A000002, 0),
      typed(client(3, "server-on", 0x0A000003, 5), 1),
      typed(client(4, "server-off", 0x0A000004, 0), 1),
      client(0, "unsupported", 0, 0),
      typed(client(0, "unsupported-server", 0x0A000006, 0), 1),
      deleted,
      erased,
      client(7, "no entry", 0x0A000007, 5),
  };
  // Id 1 appears twice, 7 not at all, and 8 belongs to a deleted client. The entries that count
  // are those of 1, 2, 3 and 4: shield, firewall and update are on for 1, 3 and 4, which gives 3
  // each, and antispam is on for 2 alone, which gives 1.
  const std::vector<ClientAvStatsEntry> entries = {full_entry(1), off, full_entry(3), full_entry(4),
                                                   full_entry(8), full_entry(1)};
  const AvStatusTable t = BuildAvStatusRows(clients, entries, kNow);
  // Nine clients less the two deleted ones. The check also guards the indexing by position below.
  ASSERT_EQ(t.rows.size(), 7u);  // deleted clients are not listed
  struct Expect {
    const char* name;
    int image;
    quint64 data;
    bool black;
    const char* product;
  };
  // The order is that of `clients` without the deleted ones, because rows keep the client-list
  // order and are compared by position. The two unsupported clients show "N/A" as product even
  // when of type 1, since " - " needs a machine id other than 0.
  const Expect expected[] = {
      {"online", kAvImageOnline, 1, true, "Vestrel Shield"},
      {"offline", kAvImageOffline, 2, false, "Vestrel Shield"},
      {"server-on", kAvImageServerOnline, 3, true, " - "},
      {"server-off", kAvImageServerOffline, 4, true, " - "},
      {"unsupported", kAvImageUnsupported, 0, false, "N/A"},
      {"unsupported-server", kAvImageUnsupportedServer, 0, false, "N/A"},
      {"no entry", kAvImageOnline, 7, false, "N/A"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Expect& x = expected[i];
    const TreeListRow& row = t.rows[i];
    EXPECT_EQ(row.cells[kAvName].toStdString(), x.name);
    EXPECT_EQ(row.image, x.image) << x.name;
    EXPECT_EQ(row.data, x.data) << x.name;
    EXPECT_EQ(row.colour, x.black ? 0u : kAvRowGrey) << x.name;
    EXPECT_EQ(row.cells[kAvProduct].toStdString(), x.product) << x.name;
  }
  // A server row shows " - " in columns 2 to 8; a client without an entry "N/A".
  for (int col = kAvProduct; col < kAvColumnCount; ++col) {
    EXPECT_EQ(t.rows[2].cells[static_cast<size_t>(col)].toStdString(), " - ") << col;
    EXPECT_EQ(t.rows[6].cells[static_cast<size_t>(col)].toStdString(), "N/A") << col;
  }
  EXPECT_EQ(t.rows[4].cells[kAvIp].toStdString(), "N/A");  // 0.0.0.0
  // The invalid firewall state greys this row, but the shield cell beside it still shows its own
  // valid text.
  EXPECT_EQ(texts(t.rows[1])[kAvShield], "OFF");
  // Only 2 counts as on; the servers' entries count as well; the first entry of an id counts once.
  EXPECT_EQ(t.counts, (AvStatusCounts{7, 3, 3, 1, 3}));
  EXPECT_EQ(AvStatusCountsText(t.counts),
            "7 clients | Shield : 3 | Firewal : 3 | Antispam : 1 | Pulse Update : 3");
  // One client selects the singular text; the counters after it are printed the same way.
  EXPECT_EQ(AvStatusCountsText({1, 0, 0, 0, 1}),
            "1 client | Shield : 0 | Firewal : 0 | Antispam : 0 | Pulse Update : 1");
}

TEST(AvStatusLogRows, RequestErrorTextsAndTheirPage) {
  // The last three codes have no text of their own: 0, 113 just above the run from 101 to 112, and
  // a negative one. All must reach the default.
  const std::pair<int, const char*> cases[] = {
      {1, "Server internal error."},
      {2, "No data was received for the specified product. Check the client machine and the products status."},
      {3, "This is older data."},
      {4, "Could not transfer the data from the Summit server. Please check the server status and try again."},
      {102, "Could not transfer the data from the Summit server. Please check the server status and try again."},
      {101, "A previous data request came back."},
      {103, "Could not unpack the data from the Summit server. Please check the server status and try again."},
      {104, "Failed to open local file."},
      {121, "Failed to open local file."},
      {105, "Incorrect data received."},
      {106, "Failed to read data."},
      {107, "The report's name is not valid."},
      {108, "Could not get the real file size."},
      {109, "Failed to allocate memory."},
      {110, "An internal error has occurred while processing request."},
      {111, "Failed to communicate with the Summit server. Please check the server status."},
      {112, "Did not receive an answer from the Summit server. Please check the server status."},
      {0, "Unknown error code."},
      {113, "Unknown error code."},
      {-1, "Unknown error code."},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(AVStatsRequestErrorText(code), text) << code;
  // An unknown code after a known one: the page has no memory of the last one.
  const std::string known = AvStatusErrorPage(111);
  const std::string unknown = AvStatusErrorPage(999);
  EXPECT_NE(known.find("111"), std::string::npos);
  EXPECT_NE(known.find("Failed to communicate with the Summit server."), std::string::npos);
  // The number and its text are searched for as one string, so this also fixes their order and the
  // separator on the page.
  EXPECT_NE(unknown.find("999: Unknown error code."), std::string::npos) << unknown;
  // "Summit" is part of the text for 111, so finding it here would mean that text had been carried
  // over.
  EXPECT_EQ(unknown.find("Summit"), std::string::npos);
  // Both marks of the template begin with __ERR; one left in the page would be a mark that was not
  // filled.
  EXPECT_EQ(unknown.find("__ERR"), std::string::npos);
  // The apostrophe in the text for 107 shows that the message is escaped on its way into the page.
  EXPECT_NE(AvStatusErrorPage(107).find("The report&#39;s name is not valid."), std::string::npos);
}

// Binary mode keeps line ends as they are, so the comparison is byte for byte. A file that cannot
// be opened gives an empty string, which the golden test checks for separately.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AvStatusLogExport, ThreeClientsMatchTheGoldenPageAndNothingSelectedIsHeadAndEnd) {
  ClientAvStatsEntry odd = full_entry(2);
  odd.record.ProductName = "Shield <i>\"pro\"</i>";
  // The version reads like the mark of the first column, which would be replaced if the cells were
  // filled from the last to the first. In the finished cell the signature count follows it, so the
  // search below for this mark directly before a cell's end can only hit an unfilled first column.
  odd.record.EnginesVersion = "%AVSTATSCOLUMN1%";
  // The name reads like the mark of the second column. Filling mark by mark from the left would
  // turn it into 10.0.0.2.
  auto named = client(2, "%AVSTATSCOLUMN2%", 0x0A000002, 0);
  // The three rows cover a black row, a grey one with data, and an unsupported client that is
  // "N/A" throughout apart from its name.
  const AvStatusTable t = BuildAvStatusRows(
      {client(1, "<b>&", 0x0A000001, 5), named, client(0, "printer", 0, 0)}, {full_entry(1), odd}, kNow);
  std::vector<std::vector<QString>> rows;
  for (const auto& r : t.rows) rows.push_back(r.cells);
  const std::string page = BuildAvStatusHtml(rows, "srv <1>");
  const std::string golden = std::string(VR_AVSTATUS_GOLDEN_DIR) + "/avstatus.html";
  const std::string expected = read_file(golden);
  // On a mismatch the page is left in the working directory, where it can be compared with the
  // golden file. Binary mode keeps its bytes the same as those compared.
  if (page != expected) std::ofstream("avstatus.html.actual", std::ios::binary) << page;
  EXPECT_FALSE(expected.empty()) << "golden file missing: " << golden;
  EXPECT_EQ(page, expected);
  // Every placeholder filled, agent texts escaped, a name that looks like a
  // placeholder kept as typed.
  EXPECT_EQ(page.find("%AVSTATSCOLUMN1%</td><td>"), std::string::npos);
  EXPECT_NE(page.find("<td>%AVSTATSCOLUMN2%</td>"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;&amp;"), std::string::npos);
  // The product name holds this tag; unescaped it would be markup in the page.
  EXPECT_EQ(page.find("<i>"), std::string::npos);

  // Nothing selected: the head and the end only.
  const std::string empty = BuildAvStatusHtml({}, "srv <1>");
  // The head is cut from the full page at its first row. Both pages are built with the same server
  // name, so their heads must be equal.
  const std::string head = page.substr(0, page.find("<tr><td>"));
  EXPECT_EQ(empty, head + "</table>\n</body>\n</html>\n");
}

TEST(AvStatusLogExport, AnUnwritablePathWritesNothing) {
  ::vr::testing::TempDir dir;
  // The folders in this path do not exist and are not created by the write, so it fails with
  // false.
  const std::string missing = dir.path() + "/no/such/folder/list.html";
  EXPECT_FALSE(WriteAvStatusHtml(missing, {}, "srv"));
  EXPECT_FALSE(std::filesystem::exists(missing));
  const std::string ok = dir.path() + "/list.html";
  // An empty list is no error: the file then holds the head and the end.
  EXPECT_TRUE(WriteAvStatusHtml(ok, {}, "srv"));
  EXPECT_EQ(read_file(ok), BuildAvStatusHtml({}, "srv"));
  // Only the page is left in the folder (no temporary file).
  int files = 0;
  // The count covers both writes, so a leftover in this folder from either would make it more than
  // one.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST(AvStatusLogModel, TheStatusModelThroughRefillsAndSorts) {
  TreeListModel model;
  // The tester follows the model's signals and aborts at the first broken rule. It is attached
  // before the first Reset so that it sees every refill and sort, and declared after the model so
  // that it is destroyed first.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetColumns(AvStatusColumnTitles());
  // The provider returns the bare number, so the foreground role can be compared with kAvRowGrey
  // below without going through a colour type.
  model.SetColourProvider([](uint32_t colour) { return QVariant(colour); });
  std::vector<proto::MachineRecord> clients;
  std::vector<ClientAvStatsEntry> entries;
  // Every third client has no entry, which makes 10 grey rows and 20 black ones, spread through
  // the list.
  for (uint32_t i = 1; i <= 30; ++i) {
    clients.push_back(client(i, "ws" + std::to_string(i), 0x0A000000 + i, static_cast<int32_t>(i % 2)));
    if (i % 3 != 0) entries.push_back(full_entry(i));
  }
  model.Reset(BuildAvStatusRows(clients, entries, kNow).rows);
  ASSERT_EQ(model.TopLevelCount(), 30);
  // Names with one and two digits tell the two orders apart: sorted letter by letter, ws9 would
  // come last instead of ws30.
  model.SortByColumn(kAvName, true);
  EXPECT_EQ(model.CellText(model.TopLevel(0), kAvName).toStdString(), "ws1");
  EXPECT_EQ(model.CellText(model.TopLevel(29), kAvName).toStdString(), "ws30");  // natural order
  // This column holds just two different texts, so most rows tie. The loop below therefore finds
  // out from each row's machine id what it should show, not from its position.
  model.SortByColumn(kAvProduct, false);
  // Grey rows keep their colour through the sort.
  for (int r = 0; r < model.TopLevelCount(); ++r) {
    const QModelIndex row = model.TopLevel(r);
    const bool has_entry = model.Data(row) % 3 != 0;
    EXPECT_EQ(model.CellText(row, kAvProduct).toStdString(), has_entry ? "Vestrel Shield" : "N/A");
    EXPECT_EQ(model.data(row, Qt::ForegroundRole).toUInt(), has_entry ? 0u : kAvRowGrey);
  }
  // The entries still cover ids up to 30. Those without a client must add no row, so the refill
  // gives 10.
  clients.resize(10);
  model.Reset(BuildAvStatusRows(clients, entries, kNow).rows);
  EXPECT_EQ(model.TopLevelCount(), 10);
  model.Clear();
  EXPECT_EQ(model.TopLevelCount(), 0);
}

}  // namespace
}  // namespace vr::console
