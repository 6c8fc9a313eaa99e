// The client-list export: golden HTML and text pages of a fixture that holds
// every kind of client and group, the choice of the form by the path's end, and
// what the writer does with an existing file, an unwritable path and an empty one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "console/res/html_resources.h"
#include "console/shell/core/client_list_export.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/testing/recording_console_ui.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::console::testing::RecordingConsoleUi;

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// Only these fields are set; the deletion flags keep their defaults until SetUp changes them by
// index.
proto::MachineRecord client(const std::string& name, uint32_t id, uint32_t group, uint32_t ipv4, int32_t countdown,
                            uint32_t version, const std::string& os) {
  proto::MachineRecord r;
  r.name = name;
  r.machine_id = id;
  r.group_id = group;
  r.ipv4 = ipv4;
  r.countdown = countdown;
  r.agent_version = version;
  r.os_name = os;
  return r;
}

// Reads in binary so that line ends are compared byte for byte. A file that can't be opened gives
// an empty string, not an error, and expect_golden relies on that to notice a missing golden file.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string golden_path(const std::string& name) { return std::string(VR_EXPORT_GOLDEN_DIR) + "/" + name; }

// Each test gets a fresh temporary folder, a filled console context and a UI that answers dialogs
// from its fields and records every call as a line of text, which the tests then check.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The markup characters here and in the names below would show a mix-up of the two forms: the
    // text page must carry them unchanged.
    ctx_.set_server_name("Main & <Server>");
    // Groups: one with a description and two clients (and a deleted one), one
    // with exactly one client, one empty. Unsorted, as the export sorts them.
    ctx_.tables.update([&](ClientTables& t) { t.groups = {group(1, "Servers", "Rack <A>"), group(3, "Empty", ""), group(2, "Desktops", "")}; });
    // Two clients are named after template placeholders, so a fill-in that scans already inserted
    // values again would corrupt their rows. The %s in an OS name does the same for text wrongly
    // used as a format string.
    ctx_.tables.update([&](ClientTables& t) { t.clients = {
        client("web<b>&", 0xA1, 1, ip(10, 1, 0, 7), 10, 0x02060001, "Linux <x86_64>"),
        client("REPLACEME_CLIENT_IP", 0xC1, 0, ip(172, 16, 0, 1), 10, 0x02060001, "Windows Server 2003"),
        client("newpc", 0, 0, 0, 0, 0, ""),  // no machine id, address 0.0.0.0, version 0
        client("db01", 0xA2, 1, ip(10, 1, 0, 8), 0, 0x02050003, "Windows 2000"),
        client("_CLIENT_CODE_", 0xB1, 2, ip(192, 168, 5, 20), 3, 0, "Windows XP %s"),
        client("gone", 0xD1, 1, ip(10, 1, 0, 9), 10, 0x02060001, "Windows XP"),
        client("purged", 0xD2, 0, ip(10, 1, 0, 10), 10, 0x02060001, "Windows XP"),
    }; });
    // Indexes 5 and 6 mean "gone" and "purged" only while the list is in the order given above. An
    // export sorts it, so these flags must be set before one runs.
    ctx_.tables.update([&](ClientTables& t) { t.clients[5].deleted = 1; });
    ctx_.tables.update([&](ClientTables& t) { t.clients[6].completely_deleted = 1; });
    // The Clients page's statistics: a count, a count of 0, an empty engines
    // version that comes first for its client (the first entry counts).
    ctx_.tables.update([&](ClientTables& t) { t.av_stats = {{0xA1, "6.0.2", 4242}, {0xA2, "6.0.1", 0}, {0xB1, "", 17}, {0xB1, "9.9", 1}}; });
  }

  static proto::GroupRecord group(uint32_t id, const std::string& name, const std::string& description) {
    proto::GroupRecord g;
    g.group_id = id;
    g.name = name;
    g.description = description;
    return g;
  }

  // Exports through the command with the save dialog answering `name`.
  std::string export_as(const std::string& name) {
    ui_.save_path = dir_ / name;
    // A cancelled dialog returns 0 too, so this result doesn't prove that a file was written; the
    // text read back does.
    EXPECT_EQ(ExportClientsList(ctx_, ui_), 0);
    return read_text(ui_.save_path);
  }

  void expect_golden(const std::string& actual, const std::string& golden) {
    const std::string expected = read_text(golden_path(golden));
    if (actual != expected) {
      // Left in the current folder for a look (and a deliberate update of the golden file).
      std::ofstream(golden + ".actual", std::ios::binary) << actual;
    }
    // Without this check an empty export would equal a missing golden file, since both read as
    // empty strings.
    EXPECT_FALSE(expected.empty()) << "golden file missing: " << golden_path(golden);
    EXPECT_EQ(actual, expected) << golden;
  }

  ::vr::testing::TempDir dir_{"console_export"};
  // Must stay declared after dir_, whose path it takes; members are built in order of declaration
  // and destroyed in reverse, so the folder also outlives the context.
  ConsoleContext ctx_{dir_.path() + "/console"};
  RecordingConsoleUi ui_;
};

TEST_F(ExportTest, HtmlAndTextPagesMatchTheirGoldenFiles) {
  expect_golden(export_as("clients.html"), "clients.html");
  expect_golden(export_as("clients.txt"), "clients.txt");
  // Both lists were sorted by name, ascending, in the console's state too.
  std::vector<std::string> names;
  for (const auto& c : ctx_.tables.snapshot().clients) names.push_back(c.name);
  // The order shows that case is ignored by folding to lower case: "purged" comes before
  // "REPLACEME_CLIENT_IP", and the underscore sorts before the letters. Plain byte order would put
  // the capital R first. Deleted clients stay in the state.
  EXPECT_EQ(names, (std::vector<std::string>{"_CLIENT_CODE_", "db01", "gone", "newpc", "purged",
                                             "REPLACEME_CLIENT_IP", "web<b>&"}));
  EXPECT_EQ(ctx_.tables.snapshot().groups[0].name, "Desktops");
  EXPECT_EQ(ctx_.tables.snapshot().groups[2].name, "Servers");
  const auto lines = ui_.lines();
  // An assertion that stops the test, because the indexes below would otherwise read past the end.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string("save|") + kClientListFilter + "|html");
  EXPECT_EQ(lines[1], "wait-cursor");
  // The success box is recorded between the two cursor lines, so it appears while the wait cursor
  // is still on. The / binds tighter than +, so the path is joined before the message is put
  // together.
  EXPECT_EQ(lines[2], "box|The client list was successfully exported to file " + dir_ / "clients.html" +
                          "|Vestrel Duridovada Console|1");
  EXPECT_EQ(lines[3], "end-wait-cursor");
  EXPECT_TRUE(ui_.has("box|The client list was successfully exported to file " + dir_ / "clients.txt"));
}

TEST_F(ExportTest, WithoutTheClientsPageTheEnginesColumnIsNotAvailable) {
  // SetUp still supplies statistics for this client, so it is the absent page and not absent data
  // that gives N/A.
  ui_.clients_page = false;
  const std::string text = export_as("no-page.txt");
  EXPECT_NE(text.find(" web<b>& 10.1.0.7 online 2.6.0.1 Main & <Server> Linux <x86_64> N/A\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("signatures"), std::string::npos) << text;
}

TEST_F(ExportTest, ThePathsEndChoosesTheForm) {
  const struct {
    const char* name;
    bool html;
  } cases[] = {
      {"a.html", true}, {"a.HTML", true}, {"a.htm", true},  {"a.HTM", true},  {"a.Html", false},
      {"a.hTm", false}, {"a.txt", false}, {"noext", false}, {"a.html.txt", false},
  };
  // Every name is tried twice, on the predicate alone and through a whole export, so the two can't
  // drift apart. Only endings wholly in lower or upper case count as HTML; mixed case falls back
  // to text.
  for (const auto& c : cases) {
    EXPECT_EQ(IsHtmlExportPath(c.name), c.html) << c.name;
    const std::string page = export_as(c.name);
    // rfind with position 0 can match only at the start, which makes it a starts-with test.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0) == 0, c.html) << c.name << ":\n" << page;
    EXPECT_EQ(page.rfind("Vestrel Duridovada Console\nClient List for Duridovada Server: ", 0) == 0, !c.html)
        << c.name;
  }
}

TEST_F(ExportTest, AnExistingFileIsReplacedOnlyAfterYesAndAnUnwritablePathIsTold) {
  const std::string path = dir_ / "old.txt";
  ASSERT_TRUE(write_file_atomic(path, std::string("keep me")));
  const std::string question = "yes-no|The file " + path + " already exists. Do you want to overwrite it?";

  ui_.yes_no_answer = false;
  EXPECT_EQ(WriteClientListText(path, ctx_, ui_), kClientListNotWritten);
  EXPECT_TRUE(ui_.has(question + "|Vestrel Duridovada Console"));
  EXPECT_EQ(read_text(path), "keep me");
  EXPECT_FALSE(ui_.has("box|"));

  ui_.yes_no_answer = true;
  // Writes HTML to a .txt path: the writers don't look at the ending, which matters only when
  // ExportClientsList picks between them.
  EXPECT_EQ(WriteClientListHtml(path, ctx_, ui_), kClientListWritten);
  EXPECT_EQ(read_text(path).rfind("<!DOCTYPE html>", 0), 0u);

  // Nothing asked for a new file; no temporary file left beside the target.
  ui_.clear();
  EXPECT_EQ(WriteClientListText(dir_ / "new.txt", ctx_, ui_), kClientListWritten);
  EXPECT_FALSE(ui_.has("yes-no|"));
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.is_regular_file() ? 1 : 0;
  // Exactly old.txt and new.txt; folders aren't counted.
  EXPECT_EQ(files, 2u);

  // A parent folder that doesn't exist makes the path unwritable without depending on file
  // permissions.
  const std::string missing = dir_ / "no-such-folder/list.html";
  EXPECT_EQ(WriteClientListHtml(missing, ctx_, ui_), kClientListCannotWrite);
  EXPECT_TRUE(ui_.has("box|Could not open the file " + missing +
                      ". The file might be opened by another program, or is read-only.|Vestrel Duridovada Console|2"));
  EXPECT_EQ(WriteClientListText(missing, ctx_, ui_), kClientListCannotWrite);
  EXPECT_FALSE(std::filesystem::exists(missing));

  ui_.clear();
  // An empty path counts as not written rather than as a failure, so no message is shown.
  EXPECT_EQ(WriteClientListText("", ctx_, ui_), kClientListNotWritten);
  EXPECT_TRUE(ui_.lines().empty());
}

TEST_F(ExportTest, ACancelledDialogWritesNothingAndLeavesTheListsAlone) {
  // An empty path is how the recording UI reports a cancelled save dialog.
  ui_.save_path.clear();
  const auto before = ctx_.tables.snapshot().clients;
  EXPECT_EQ(ExportClientsList(ctx_, ui_), 0);
  // The comparison includes order, and the fixture is unsorted, so this also proves that sorting
  // waits until a path has been chosen.
  EXPECT_EQ(ctx_.tables.snapshot().clients, before);
  // The one line is the save dialog itself: no wait cursor and no box follow.
  EXPECT_EQ(ui_.lines().size(), 1u);
}

TEST(HtmlResources, TheExportTemplatesAreThereWithTheirPlaceholders) {
  const std::string page = LoadHtmlResource(409), block = LoadHtmlResource(410), row = LoadHtmlResource(411);
  // Differing first and last positions mean at least two occurrences; if the placeholder were
  // absent, both would be npos and the check would fail.
  EXPECT_NE(page.find("_SERVER_NAME_"), page.rfind("_SERVER_NAME_"));  // the title and the heading
  EXPECT_NE(page.find("_GROUP_CODE_"), std::string::npos);
  for (const char* p : {"REPLACEME_IS_GROUP", "REPLACEME_GROUP_NAME_DESC_NR_CLIENTS", "_CLIENT_CODE_",
                        "Computer Name", "Engines version"}) {
    EXPECT_NE(block.find(p), std::string::npos) << p;
  }
  for (const char* p : {"REPLACEME_CLIENT_NAME", "REPLACEME_CLIENT_IP", "REPLACEME_CLIENT_STATUS",
                        "REPLACEME_CLIENT_VER", "REPLACEME_CLIENT_SERVER_IP", "REPLACEME_CLIENT_OS",
                        "REPLACEME_ENGINES_VERSION"}) {
    EXPECT_NE(row.find(p), std::string::npos) << p;
  }
  EXPECT_EQ(LoadHtmlResource(1), "");
}

}  // namespace
