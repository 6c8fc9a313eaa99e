// LoadTaskTemplatesIndex against a scripted server: the catalogue from the
// cache or from the server, the template found by its exact file name, fetched
// into "Task Templates/", the chosen clients written as its only targets, and
// the wizard opened on the copy without its targets page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/ini/ini_tree.h"
#include "console/shell/core/template_wizard.h"
#include "console/shell/core/testing/recording_new_task_wizard.h"
#include "console/shell/core/testing/scripted_server_fixture.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace vr::console::testing;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A file that cannot be opened gives an empty string here, the same as an empty file, so a
// comparison with a non-empty text also shows that the file exists.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TemplateWizardTest : public ScriptedServerFixture {
 protected:
  // Set in the constructor so that the value is already in place when ScriptedServerFixture::SetUp
  // runs.
  TemplateWizardTest() { address_block_ = 130; }
  void SetUp() override {
    ScriptedServerFixture::SetUp();
    // The wizard gets the address of the flag, not its value, so that a run can record what the
    // flag holds when the wizard opens. It needs ctx_, hence the base set-up first.
    wizard_ = std::make_unique<RecordingNewTaskWizard>(&ctx_->new_task_wizard_flag);
    // The closing separator belongs to the value: the tests append bare file names to it.
    server_templates_ = served_ + "/Task Templates/";
    std::filesystem::create_directories(server_templates_);
  }

  // The server's catalogue naming these template files (Template0, 1, ...).
  std::string catalogue(const std::vector<std::string>& files, int count = -1) const {
    std::string text;
    for (size_t i = 0; i < files.size(); ++i) {
      text += "[Template" + std::to_string(i) + "]\nTaskName\t= task " + std::to_string(i) + "\nFileName\t= " +
              files[i] + "\n";
    }
    // A negative count writes the real number of entries, so two files give Files = 2. An explicit
    // count may be smaller: with 1 for two files, [Template1] is in the text but lies outside the
    // counted range.
    text += "[Templates]\nFiles\t= " + std::to_string(count < 0 ? static_cast<int>(files.size()) : count) + "\n";
    return text;
  }
  // The server answers 8182 with this catalogue.
  void serve_catalogue(const std::string& text) {
    script(proto::kMsgGetTaskTemplates, answer(serve_file("cat.xtmp", "taskstemplates.dat", bytes_of(text))));
  }
  // The catalogue the console fetched before.
  void cache_catalogue(const std::string& text) {
    // ASSERT_TRUE leaves only this helper, which must return void for it; a failed write marks the
    // test as failed, but the test body goes on.
    ASSERT_TRUE(write_file_atomic(ctx_->template_catalogue_path(), text));
  }
  void serve_template(const std::string& name, const std::string& text) {
    ASSERT_TRUE(write_file_atomic(server_templates_ + name, text));
  }
  int run(const std::string& path, std::vector<uint32_t> ids) {
    // Each run gets a ServerRequests of its own, so what one run leaves for the next is in the
    // fixture's members and in the files on disk.
    ServerRequests requests(*ctx_, ui_, short_waits());
    return LoadTaskTemplatesIndex(*ctx_, ui_, requests, *wizard_, path, ids);
  }
  std::string local(const std::string& name) const { return ctx_->templates_folder() + name; }

  std::string server_templates_;
  std::unique_ptr<RecordingNewTaskWizard> wizard_;
};

// Three old targets, more than any test here chooses, so a writer that only overwrote the first
// entries would leave some behind. [Script] Name shares its key with [Task] and [Destination],
// which shows whether a change stays within its section.
constexpr const char* kScanTemplate =
    "[Task]\nType\t= script\nName\t= Scan\n[Destination]\n0000\t= 0000AAAA\n0001\t= 0000BBBB\n0002\t= 0000CCCC\n"
    "Parent\t= mynull\n[Script]\nName\t= Full scan\n";

TEST_F(TemplateWizardTest, TheFetchedCopyNamesOnlyTheChosenClientsAndTheWizardOpensOnIt) {
  // The wanted template is the second entry, so the look-up has to go past one that does not
  // match.
  serve_catalogue(catalogue({server_templates_ + "other.tsi", server_templates_ + "scan.tsi"}));
  serve_template("scan.tsi", kScanTemplate);
  // Starts non-zero; otherwise the check for a cleared flag below would pass without anything
  // having cleared it.
  ctx_->new_task_wizard_flag = 1;

  // The path the page gives may use either separator; ids of 0 are skipped.
  ASSERT_EQ(run("C:\\Program Files\\Task Templates\\scan.tsi", {0, 5, 7}), kWizardRan);
  EXPECT_EQ(count(proto::kMsgGetTaskTemplates), 1);  // no cached catalogue: asked once

  const auto runs = wizard_->runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto& r = runs[0];
  // The wizard must get the local copy, neither the path the page gave nor the server's own.
  EXPECT_EQ(r.request.template_path, local("scan.tsi"));
  EXPECT_EQ(r.request.caption, "Vestrel Tasks Wizard");
  EXPECT_EQ(r.request.watermark_bitmap, 344u);
  EXPECT_EQ(r.request.header_bitmap, 103u);
  EXPECT_FALSE(r.request.targets_page);
  EXPECT_EQ(r.flag, 0u);  // cleared before the wizard opened

  auto tsi = IniTreeDb::FromText("copy", r.template_text);
  std::string v;
  ASSERT_EQ(tsi->GetValue("Destination", "0000", v), 1);
  // Ids are written as eight upper-case hex digits under keys numbered from 0000. The skipped 0
  // uses up no number: {0, 5, 7} gives 0000 = 00000005 and 0001 = 00000007.
  EXPECT_EQ(v, "00000005");
  ASSERT_EQ(tsi->GetValue("Destination", "0001", v), 1);
  EXPECT_EQ(v, "00000007");
  EXPECT_EQ(tsi->GetValue("Destination", "0002", v), -2) << r.template_text;  // the older target is gone
  // Of these keys the template's [Destination] held only Parent; the others must have been added
  // when the clients were written.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"Parent", "mynull"}, {"Name", "Target(s)"}, {"Type", "list"}, {"IType", "PathListItem_Template"},
           {"State", "1"}, {"Value", "0"}, {"List", "Destination"}}) {
    ASSERT_EQ(tsi->GetValue("Destination", key, v), 1) << key;
    EXPECT_EQ(v, value) << key;
  }
  ASSERT_EQ(tsi->GetValue("Script", "Name", v), 1);  // the rest of the template as it was
  EXPECT_EQ(v, "Full scan");

  const auto lines = ui_.lines();
  ASSERT_GE(lines.size(), 4u);
  // The cursor calls must enclose all the rest, hence the first and last line. The two checks
  // between them prove only that the lines occurred, not their order.
  EXPECT_EQ(lines.front(), "wait-cursor");
  EXPECT_TRUE(ui_.has("wait|Preparing the Task Wizard..."));
  EXPECT_TRUE(ui_.has("close-wait"));
  EXPECT_EQ(lines.back(), "end-wait-cursor");
}

TEST_F(TemplateWizardTest, TheNameMustMatchExactlyAndWithinTheCountedEntries) {
  cache_catalogue(catalogue({server_templates_ + "scan.tsi", server_templates_ + "late.tsi"}, 1));
  serve_template("scan.tsi", kScanTemplate);
  // The server does have late.tsi, so only the count of 1 can be the reason for its refusal.
  serve_template("late.tsi", kScanTemplate);
  const struct {
    const char* path;
    int result;
  } cases[] = {
      {"Scan.tsi", kTemplateNotInCatalogue},   // differs in case only
      {"scan.TSI", kTemplateNotInCatalogue},
      {"late.tsi", kTemplateNotInCatalogue},   // Template1 lies beyond Files = 1
      {"missing.tsi", kTemplateNotInCatalogue},
      {"/any/folder/scan.tsi", kWizardRan},
  };
  // The one path that matches comes last, and it is the only run that may reach the wizard: one
  // recorded run in total proves that the four refusals opened nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.path, {9}), c.result) << c.path;
    // Refused names must restore the cursor too, so this is checked after every case.
    EXPECT_EQ(ui_.lines().back(), "end-wait-cursor") << c.path;
  }
  EXPECT_EQ(count(proto::kMsgGetTaskTemplates), 0);  // the cached catalogue served every look-up
  EXPECT_EQ(wizard_->runs().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(local("late.tsi")));
  // By now the last case has fetched scan.tsi, so this check relies on a file system that
  // distinguishes upper and lower case.
  EXPECT_FALSE(std::filesystem::exists(local("Scan.tsi")));
}

TEST_F(TemplateWizardTest, WithoutACatalogueNothingHappens) {
  // No catalogue is cached and the request for one fails, so the result is kTemplateUnavailable,
  // not kTemplateNotInCatalogue: there was no list in which to look the name up.
  script(proto::kMsgGetTaskTemplates, silent(-1));
  EXPECT_EQ(run("scan.tsi", {5}), kTemplateUnavailable);
  EXPECT_EQ(count(proto::kMsgGetTaskTemplates), 1);
  EXPECT_TRUE(wizard_->runs().empty());
  EXPECT_EQ(ui_.lines().back(), "end-wait-cursor");
}

TEST_F(TemplateWizardTest, AStaleCopyIsUsedWhenTheFetchFailsButAimedAtTheNewClients) {
  // The catalogue still names scan.tsi, but serve_template is not called, so the look-up succeeds
  // and only the fetch fails.
  cache_catalogue(catalogue({server_templates_ + "scan.tsi"}));
  // The server lost the file; the copy of an earlier run is still here.
  std::filesystem::create_directories(ctx_->templates_folder());
  ASSERT_TRUE(write_file_atomic(local("scan.tsi"), std::string(kScanTemplate)));
  // This id fills all eight hex digits, so a cut or a wrong letter case would show in the value
  // below.
  ASSERT_EQ(run("scan.tsi", {0x1234ABCD}), kWizardRan);
  // Read from disk, not from the recorded run: the old copy itself must have been rewritten, with
  // its entries 0001 and 0002 removed.
  auto tsi = IniTreeDb::Load(local("scan.tsi"));
  ASSERT_NE(tsi, nullptr);
  std::string v;
  ASSERT_EQ(tsi->GetValue("Destination", "0000", v), 1);
  EXPECT_EQ(v, "1234ABCD");
  EXPECT_EQ(tsi->GetValue("Destination", "0001", v), -2);
  EXPECT_EQ(tsi->GetValue("Destination", "0002", v), -2);
  EXPECT_NE(log_text().find("not fetched"), std::string::npos);

  // Without any copy the box says so and the wizard stays closed.
  std::filesystem::remove(local("scan.tsi"));
  EXPECT_EQ(run("scan.tsi", {5}), kTemplateUnavailable);
  EXPECT_TRUE(ui_.has("box|Could not open tsi file to write clients.|Error|3"));
  // Still the one run from the first half of the test.
  EXPECT_EQ(wizard_->runs().size(), 1u);
}

TEST_F(TemplateWizardTest, ACatalogueEntryCannotPlaceItsCopyOutsideTheTemplatesFolder) {
  const std::string outside = dir_.path() + "/outside.tsi";
  // The text differs from kScanTemplate and from what client 5 would give (00000005), so a write
  // through the link shows, whether of the template or of the target.
  ASSERT_TRUE(write_file_atomic(outside, std::string("[Destination]\n0000\t= 00000001\n")));
  std::filesystem::create_directories(ctx_->templates_folder());
  std::filesystem::create_symlink(outside, local("link.tsi"));
  serve_template("link.tsi", kScanTemplate);
  // Two entries end in "..", one after a backslash and one after a slash, and would name the
  // parent folder. The middle one has an ordinary name, but its local path is already a link
  // leading out of the folder.
  cache_catalogue(catalogue({"C:\\srv\\..", server_templates_ + "link.tsi", "relative/../.."}));
  for (const char* name : {"..", "link.tsi"}) {
    EXPECT_EQ(run(name, {5}), kTemplateUnavailable) << name;
  }
  EXPECT_EQ(read_text(outside), "[Destination]\n0000\t= 00000001\n");
  // Checked as well as the text: replacing the link with a regular file would leave the outside
  // file intact and still be wrong.
  EXPECT_TRUE(std::filesystem::is_symlink(local("link.tsi")));
  EXPECT_TRUE(wizard_->runs().empty());
  EXPECT_NE(log_text().find("refused"), std::string::npos);
}

}  // namespace
