// The Reports page's rules without a display: the folder tree, the folder
// menu, the names sent and touched by the folder and file commands, the files
// list's sort, and the resolver's matching and machine ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/base/testing/temp_dir.h"
#include "common/proto/payloads.h"
#include "console/reports/report_files.h"
#include "console/reports/report_folders.h"
#include "console/reports/report_resolver.h"
#include "console/shell/core/testing/records.h"

namespace vr::console {
namespace {

// Keeps the entries in the order given, so a test can count braces to get the index that other
// functions take. Folder and separator are fixed; tests of other separators pass their own.
proto::ReportFolderList MakeList(std::initializer_list<std::pair<char, const char*>> entries) {
  proto::ReportFolderList list;
  list.folder = "/srv/reports";
  list.separator = '/';
  for (const auto& [kind, name] : entries) list.entries.push_back({kind, name});
  return list;
}

std::vector<std::string> Labels(const std::vector<ReportFolderRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}

TEST(RepPageFolders, TreeRows) {
  struct Case {
    proto::ReportFolderList list;
    bool counts;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {MakeList({{'+', "default"}}), true, {"default"}},
      {MakeList({{'+', "default"}, {'-', "a.rep"}}), true, {"default (1)"}},
      // "default" first even when another name sorts before it; the rest sorted.
      {MakeList({{'+', "Zed"}, {'+', "Abc"}, {'+', "default"}, {'-', "x.rep"}, {'-', "y.rep"}}),
       true,
       {"default (2)", "Abc", "Zed"}},
      {MakeList({{'+', "default"}, {'-', "x.rep"}, {'+', "Abc"}, {'-', "q.rep"}}), false, {"default", "Abc"}},
      // Any case of the name is the server's own folder; other kinds are no reports.
      {MakeList({{'+', "b"}, {'+', "DEFAULT"}, {'?', "odd"}, {'-', "r.rep"}}), true, {"DEFAULT (1)", "b"}},
      {MakeList({}), true, {}},
  };
  // In the third case "default" is listed last and still leads, with both reports after it
  // counted; in the fifth the '?' entry between folder and report is not counted and does not end
  // the folder.
  for (const auto& c : cases) EXPECT_EQ(Labels(ReportFolderRows(c.list, c.counts)), c.labels);

  const auto list = MakeList({{'+', "default"}, {'-', "a.rep"}, {'+', "B"}, {'-', "b1.rep"}, {'-', "b2.rep"}});
  const auto rows = ReportFolderRows(list, true);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].name, "B");
  // The row remembers where its folder stands in the server's list, not in the tree: default is 0,
  // a.rep 1, B 2. FolderReports() starts from that index and collects reports until the next
  // folder.
  EXPECT_EQ(rows[1].entry, 2u);
  EXPECT_EQ(FolderReports(list, rows[1].entry), (std::vector<std::string>{"b1.rep", "b2.rep"}));
  const auto counts = CountReportFolderEntries(list);
  EXPECT_EQ(counts.reports, 3);
  EXPECT_EQ(counts.folders, 2);
}

TEST(RepPageFolders, MenuMasks) {
  struct Case {
    FolderMenuTarget target;
    bool holds;
    uint32_t mask;
  };
  // Holding reports adds 0x20 to a folder's mask: 0x45 becomes 0x65 and 0x5D becomes 0x7D. Folders
  // other than "default" have 0x18 more, the two bits for rename and delete.
  const Case cases[] = {
      {FolderMenuTarget::kNothing, false, 0x44}, {FolderMenuTarget::kRoot, true, 0x44},
      {FolderMenuTarget::kDefault, false, 0x45}, {FolderMenuTarget::kDefault, true, 0x65},
      {FolderMenuTarget::kOther, false, 0x5D},   {FolderMenuTarget::kOther, true, 0x7D},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderMenuMask(c.target, c.holds), c.mask) << static_cast<int>(c.target);
  // "default" can be opened and emptied but not renamed or deleted.
  const uint32_t def = FolderMenuMask(FolderMenuTarget::kDefault, true);
  // A command's bit is its number less 101. 0x65 has bits 0, 2, 5 and 6, so 101 and 106 are on
  // while 104 and 105, bits 3 and 4, are off.
  EXPECT_TRUE(FolderCommandEnabled(def, 101));
  EXPECT_TRUE(FolderCommandEnabled(def, 106));
  EXPECT_FALSE(FolderCommandEnabled(def, 104));
  EXPECT_FALSE(FolderCommandEnabled(def, 105));
  EXPECT_FALSE(FolderCommandEnabled(0x44, 101));
  // Command 102 does not depend on the mask: it is enabled even when no bit is set.
  EXPECT_TRUE(FolderCommandEnabled(0, 102));
  // 0x7F fills the bits of 101 to 107, and 108 lies just past them.
  EXPECT_FALSE(FolderCommandEnabled(0x7F, 108));
}

TEST(RepPageFolders, NamesBeforeSending) {
  const auto list = MakeList({{'+', "default"}, {'+', "Audit"}});
  // The second argument is the present name and the third the wanted one. Equal names have to be
  // noticed before the search for listed names, or this would come out as kExists.
  EXPECT_EQ(CheckFolderName(list, "Audit", "Audit"), FolderNameCheck::kUnchanged);
  EXPECT_EQ(CheckFolderName(list, "Audit", "default"), FolderNameCheck::kExists);
  // An empty present name stands for a new folder, so there is no unchanged case.
  EXPECT_EQ(CheckFolderName(list, "", "Audit"), FolderNameCheck::kExists);
  // Listed names are compared with their case, so "audit" may be sent beside "Audit".
  EXPECT_EQ(CheckFolderName(list, "", "audit"), FolderNameCheck::kSend);
  EXPECT_EQ(CheckFolderName(list, "Audit", "Weekly"), FolderNameCheck::kSend);

  // 705 is for length and 706 for characters. The limit lies between 64 and 65; a blank, a hyphen,
  // a dot or slash and a letter outside ASCII are refused, while an underscore passes. An empty
  // name is no problem to this function.
  const std::pair<std::string, std::optional<uint32_t>> names[] = {
      {"", std::nullopt},  {"Audit_2", std::nullopt}, {std::string(64, 'a'), std::nullopt},
      {std::string(65, 'a'), 705u}, {"a b", 706u}, {"a-b", 706u}, {"x/..", 706u}, {"\xc3\xa9", 706u},
  };
  for (const auto& [name, problem] : names) EXPECT_EQ(FolderNameProblem(name), problem) << name;

  // The longest name the rule takes still fits the rename's field with its NUL.
  const auto payload = proto::encode_rename_folder({"old", std::string(64, 'n')});
  // The new name starts at byte 65, so its 64 characters take bytes 65 to 128 and zeros follow up
  // to byte 130, the last of 131.
  ASSERT_EQ(payload.size(), 131u);
  // Built from a bare pointer, the string ends at the first NUL, so this also proves that the
  // short name is terminated inside its field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data())), "old");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data() + 65)), std::string(64, 'n'));
  EXPECT_EQ(payload[64], 0);
  EXPECT_EQ(payload[130], 0);
}

TEST(RepPageFolders, ListFilesAndServerPaths) {
  const std::vector<std::string> names = {"a.rep", "b.rep"};
  // Golden bytes: a u32 length (characters + 1), the characters, a NUL.
  const std::vector<uint8_t> del_default = {6, 0, 0, 0, 'a', '.', 'r', 'e', 'p', 0,
                                            6, 0, 0, 0, 'b', '.', 'r', 'e', 'p', 0};
  // Reports of "default" are named without a folder. "a.rep" has 5 characters, so its length is 6
  // with the NUL counted, low byte first.
  EXPECT_EQ(ReportListFile("default", '\\', names), del_default);
  const std::vector<uint8_t> mov_audit = {6,   0,   0,   0,   'A', 'u', 'd', 'i', 't', 0,   12,  0,  0,  0,
                                          'A', 'u', 'd', 'i', 't', '\\', 'a', '.', 'r', 'e', 'p', 0};
  // With a target folder given, its name is the first entry and the reports follow with their
  // source folder: "Audit\a.rep" has 11 characters, hence the 12.
  EXPECT_EQ(ReportListFile("Audit", '\\', {"a.rep"}, std::string("Audit")), mov_audit);
  std::vector<std::string> back;
  ASSERT_TRUE(proto::decode_report_name_list(ReportListFile("Audit", '/', names, std::string("default")), &back));
  // Reading the bytes back with the protocol's own decoder proves the two agree. A target of
  // "default" is written out, although it is left out of report paths.
  EXPECT_EQ(back, (std::vector<std::string>{"default", "Audit/a.rep", "Audit/b.rep"}));

  EXPECT_EQ(ReportServerPath("/srv/reports", '/', "default", "r.rep"), "/srv/reports/r.rep");
  // A folder that already ends with the separator does not get a second one.
  EXPECT_EQ(ReportServerPath("/srv/reports/", '/', "Audit", "r.rep"), "/srv/reports/Audit/r.rep");
  EXPECT_EQ(ReportServerPath("C:\\Rep", '\\', "Audit", "r.rep"), "C:\\Rep\\Audit\\r.rep");
}

TEST(RepPageFolders, LocalCopiesOfAFolderByExactName) {
  vr::testing::TempDir dir("reppage");
  const std::filesystem::path results(dir.path());
  const char* files[] = {"abc_srv1_r1.rep", "abc_srv1_r2.rep", "abc_x_srv1_r1.rep", "abcd_srv1_r1.rep",
                         "abc_srv2_r1.rep", "abc_srv1_other.rep"};
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before anything lists them.
  for (const char* f : files) std::ofstream(results / f) << "x";
  const auto list = MakeList({{'+', "default"}, {'+', "abc"}, {'-', "r1.rep"}, {'-', "r2.rep"},
                              {'+', "abc_x"}, {'-', "r1.rep"}, {'+', "abcd"}, {'-', "r1.rep"}});
  // 1 is the index of "abc" in the list, where "default" is 0.
  const auto names = FolderCopyNames(list, 1, "srv1");
  // The names are built from the listed reports, not found by a pattern: anything like "abc_*"
  // would also take the copy that belongs to folder "abc_x".
  EXPECT_EQ(names, (std::vector<std::string>{"abc_srv1_r1.rep", "abc_srv1_r2.rep"}));
  for (const auto& n : names) std::filesystem::remove(results / n);
  // A directory is read in no fixed order, so the names are compared as a set.
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(results)) left.insert(e.path().filename().string());
  // Folder "abc_x", "abcd", the other server and an unlisted report keep theirs.
  EXPECT_EQ(left, (std::set<std::string>{"abc_x_srv1_r1.rep", "abcd_srv1_r1.rep", "abc_srv2_r1.rep",
                                         "abc_srv1_other.rep"}));
  // An index past the end gives no names, so a stale index deletes nothing.
  EXPECT_TRUE(FolderCopyNames(list, 99, "srv1").empty());
}

TEST(RepPageFiles, SizesAndDates) {
  // Units count by 1024, in either case: "12 MB" is 12 * 1048576 = 12582912. Text without a
  // leading number, a blank and a unit gives 0, and 5000 MB is more than 32 bits can hold.
  const std::pair<const char*, uint64_t> sizes[] = {
      {"1500 bytes", 1500},           {"2 KB", 2048},    {"12 MB", 12582912}, {"900 KB", 921600},
      {"5000 MB", 5242880000ull},     {"", 0},           {" 5", 0},           {"5 ", 0},
      {"7 kb", 7168},                 {"3 blocks", 3},   {"x KB", 0},         {"12", 0},
  };
  for (const auto& [text, value] : sizes) EXPECT_EQ(ParseSizeText(text), value) << text;

  const auto d = ParseDateText("01/05/2008");
  ASSERT_TRUE(d);
  // Month first, then day and year; the "12/31/2007" further down can be read no other way.
  EXPECT_EQ(d->first, 1);
  EXPECT_EQ(d->second, 5);
  EXPECT_EQ(d->third, 2008);
  EXPECT_FALSE(ParseDateText("---"));
  EXPECT_FALSE(ParseDateText("01/05"));

  struct Order {
    int column;
    const char* lower;
    const char* higher;
  };
  // Plain text order would get several of these wrong: "900 KB" would follow "12 MB", and
  // "12/31/2007" would follow "01/05/2008". In 32 bits 5000 MB would wrap to about 904 MB and fall
  // below 4095 MB. A missing date sorts before every real one.
  const Order orders[] = {
      {kRepColSize, "1500 bytes", "2 KB"},   {kRepColSize, "900 KB", "12 MB"},
      {kRepColSize, "4095 MB", "5000 MB"},   {kRepColFrom, "12/31/2007", "01/05/2008"},
      {kRepColTo, "01/05/2008", "02/01/2008"}, {kRepColTo, "02/01/2008", "02/03/2008"},
      {kRepColFrom, "---", "01/01/1990"},    {kRepColReport, "alpha.rep", "Beta.rep"},
      {kRepColLocation, "local", "remote"},
  };
  // Both directions are checked because a sort needs an order that turns round when its arguments
  // are swapped.
  for (const auto& o : orders) {
    EXPECT_LT(CompareReportCells(o.column, o.lower, o.higher), 0) << o.lower << " < " << o.higher;
    EXPECT_GT(CompareReportCells(o.column, o.higher, o.lower), 0) << o.higher << " > " << o.lower;
  }
  // Names that differ only in case count as equal, so neither is placed before the other.
  EXPECT_EQ(CompareReportCells(kRepColReport, "ABC.rep", "abc.rep"), 0);
}

TEST(RepPageFiles, MoveSubmenuAndCtrlA) {
  const auto list = MakeList({{'+', "default"}, {'+', "a (b)"}, {'-', "r.rep"}, {'+', "Audit"}});
  const auto rows = ReportFolderRows(list, true);  // default, Audit, a (b) (1)
  const auto targets = MoveTargets(rows, "Audit");
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].name, "default");
  // A command is 10001 plus the row's position. Leaving out "Audit", row 1, leaves a gap at 10002,
  // so a command can be turned back into its row without knowing which folder was skipped.
  EXPECT_EQ(targets[0].command, 10001);
  // The folder's own name, not its label cut at a blank; the position kept.
  EXPECT_EQ(targets[1].name, "a (b)");
  EXPECT_EQ(targets[1].command, 10003);
  // The second argument is how many reports are chosen: with none there is nothing to move, and
  // with "default" as the only folder there is nowhere to move to.
  EXPECT_FALSE(MoveMenuEnabled(rows, 0));
  EXPECT_TRUE(MoveMenuEnabled(rows, 1));
  EXPECT_FALSE(MoveMenuEnabled(ReportFolderRows(MakeList({{'+', "default"}}), true), 3));

  proto::ReportFolderList many;
  // Starting at 10000 gives all names five digits, so their text order is also their number order.
  for (int i = 0; i < 1200; ++i) many.entries.push_back({'+', "f" + std::to_string(10000 + i)});
  const auto big = MoveTargets(ReportFolderRows(many, false), "none");
  // "none" matches no folder, so nothing is left out and the limit alone cuts 1200 rows to 1000.
  // The last command is 10001 + 999 = 11000.
  ASSERT_EQ(big.size(), 1000u);
  EXPECT_EQ(big.back().command, 11000);

  // One unchecked row is enough to check them all; only when every row is checked does the key
  // clear them.
  EXPECT_TRUE(CtrlACheckAll({true, false, true}));
  EXPECT_FALSE(CtrlACheckAll({true, true}));
}

// The caller's `keep` owns the tree and the returned pointer only looks into it, so it is valid
// until `keep` is filled again or destroyed.
IniTreeDb* Catalogue(std::unique_ptr<IniTreeDb>& keep, const std::string& text) {
  keep = IniTreeDb::FromText("/nonexistent/taskstemplates.dat", text);
  return keep.get();
}

TEST(RepPageResolver, CatalogueAndMatching) {
  std::unique_ptr<IniTreeDb> keep;
  const IniTreeDb* cat = Catalogue(keep,
                                   "[Templates]\nFiles=4000000\n"
                                   "[Template0]\nFileName=x/Fix.tsi\nScriptName=Fix it\nList_bmp=fix.bmp\n"
                                   "[Template1]\nFileName=x\\FIX.TSI\nScriptName=Fix again\nList_bmp=../../etc/x.bmp\n"
                                   "[Template2]\nFileName=C:\\t\\scan.tsi\nScriptName=Scan\n");
  const auto entries = ReadResolverCatalogue(*cat);
  // The count in the text claims four million templates but three sections exist, so reading must
  // not trust that number for its result.
  ASSERT_EQ(entries.size(), 3u);
  // Folders are cut off at either kind of slash, whatever system the catalogue was written on.
  EXPECT_EQ(entries[0].file_name, "Fix.tsi");
  EXPECT_EQ(entries[1].file_name, "FIX.TSI");
  EXPECT_EQ(entries[0].bitmap, "fix.bmp");
  EXPECT_EQ(entries[1].bitmap, "");  // not a plain name in Temp: the default image
  EXPECT_EQ(entries[2].file_name, "scan.tsi");

  // A template named twice gives two rows; both spellings match "fix.tsi"; the
  // first catalogue entry wins and gives its own spelling to the task.
  const auto rows = MatchResolverTemplates({"fix.tsi", "missing.tsi", "fix.tsi", "SCAN.tsi"}, entries);
  // Of four names only "missing.tsi" drops out, and the rows keep the report's positions 0, 2 and
  // 3. Computers refer to these positions, so they must not be renumbered.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].report_position, 0u);
  EXPECT_EQ(rows[0].catalogue_index, 0u);
  EXPECT_EQ(entries[rows[0].catalogue_index].file_name, "Fix.tsi");
  EXPECT_EQ(rows[1].report_position, 2u);
  EXPECT_EQ(rows[2].catalogue_index, 2u);
  // With only the second spelling left it still matches, which the first-entry rule hid above.
  const std::vector<ResolverTemplate> only_backslash = {entries[1]};
  EXPECT_EQ(MatchResolverTemplates({"fix.tsi"}, only_backslash).size(), 1u);
  EXPECT_TRUE(MatchResolverTemplates({"fix.tsi"}, {}).empty());
}

TEST(RepPageResolver, ComputersAndButtons) {
  std::vector<ReportResolverComputer> computers(3);
  computers[0] = {"pc1", {10, 0, 0, 1}, 0, 0};
  computers[1] = {"pc2", {192, 168, 1, 255}, 0, 1};
  computers[2] = {"pc3", {10, 0, 0, 3}, 0, 0};
  // These are indices into `computers`, not machine ids: the first and third have template
  // position 0.
  EXPECT_EQ(ResolverComputersOf(computers, 0), (std::vector<size_t>{0, 2}));
  // 255 shows that the bytes are printed as unsigned numbers.
  EXPECT_EQ(ResolverAddressText(computers[1]), "192.168.1.255");

  struct Case {
    std::vector<bool> checked;
    bool run, select_all;
    uint32_t text;
  };
  // Running needs at least one check, while the select button needs only one row to act on. Text
  // 712 appears just when there are rows and all are checked; an empty list keeps 711.
  const Case cases[] = {
      {{}, false, false, 711},          {{true, true}, true, true, 712},
      {{true, false}, true, true, 711}, {{false, false}, false, true, 711},
  };
  for (const auto& c : cases) {
    const auto b = ResolverButtonState(c.checked);
    EXPECT_EQ(b.run, c.run);
    EXPECT_EQ(b.select_all, c.select_all);
    EXPECT_EQ(b.select_text, c.text);
  }
}

TEST(RepPageResolver, MachineIdsByName) {
  auto client = [](const char* name, uint32_t id, uint32_t group, uint32_t deleted = 0, uint32_t gone = 0) {
    proto::MachineRecord m = testing::machine(id, name, 0, 10, group);
    m.deleted = deleted;
    m.completely_deleted = gone;
    return m;
  };
  // The groups are walked in this order and not by id, so group 7 comes before group 3.
  const std::vector<proto::GroupRecord> groups = {{"Second", "", 7}, {"First", "", 3}};
  const std::vector<proto::MachineRecord> clients = {
      client("PC1", 100, 0),       // no group: after the groups
      client("pc1", 101, 3),       // group walked second
      client("Pc1", 102, 7),       // group walked first: wins
      client("pc2", 200, 0),       // only in no group
      client("pc3", 300, 7, 1),    // deleted
      client("pc3", 301, 7, 0, 1), // completely deleted
      client("pc3", 0, 7),         // no machine id
      client("pc4", 400, 99),      // a group the console does not list
      client("pc5", 500, 3),       // first of its group
      client("PC5", 501, 3),
  };
  std::vector<ReportResolverComputer> computers;
  for (const char* n : {"pc1", "PC2", "pc3", "pc4", "pc5", "nobody"}) computers.push_back({n, {}, 0, 0});
  // Fills the ids in place and leaves 0 where no usable machine is found.
  FillResolverMachineIds(clients, groups, computers);
  std::vector<uint32_t> ids;
  for (const auto& c : computers) ids.push_back(c.machine_id);
  // "pc1" gets 102 because its group is walked first, although two other records of that name
  // stand earlier in the list. "PC2" is found without regard to case among the ungrouped. All
  // three "pc3" records are unusable, the group of "pc4" is not listed, and "pc5" takes the
  // earlier of two in one group.
  EXPECT_EQ(ids, (std::vector<uint32_t>{102, 200, 0, 0, 500, 0}));
}

}  // namespace
}  // namespace vr::console
