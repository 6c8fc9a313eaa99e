// The report model over report files written by the tests: the summary values
// (sums and averages of every value kind, the date rules on a fixed clock), the
// rows of an item in the summary and in the details, the resolver lists, the
// whole pages by items and by computers, the charts and the time-stamp labels.
// Every output is compared as the stream of writer calls it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/base/testing/temp_dir.h"
#include "console/reports/report_model.h"
#include "console/reports/tests/recording_writer.h"

namespace vr::console {
namespace {

using Calls = std::vector<std::string>;

// 13 December 2026, 12:00 local time: the "now" of every date rule.
std::time_t fixed_now() {
  // The braces zero the whole struct, so minutes and seconds are 0. tm_year counts from 1900 and
  // tm_mon from 0, which makes 11 December.
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 13;
  tm.tm_hour = 12;
  // With -1 mktime works out itself whether daylight saving applies. The zero left by the braces
  // would claim standard time and could move the hour in a zone where December is summer.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// "MM/DD/YYYY" of the local day `days` days before the fixed now.
std::string days_ago(int days) {
  // Going back in steps of 86400 seconds from noon keeps the date right across a clock change: an
  // hour's shift lands on 11:00 or 13:00 of the same day, where a start at midnight could slip
  // into the day before.
  const std::time_t t = fixed_now() - static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  // tm_mon is zero-based, hence the + 1, and the precision pads with zeros: days_ago(31) gives
  // "11/12/2026". The result goes unquoted into the report texts, so its form must stay that of a
  // date value there.
  std::snprintf(text, sizeof text, "%.2d/%.2d/%.4d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  return text;
}

// Shared start of most reports here. The section names in the tests, such as [Item.pc1], refer to
// the three computers listed in it, and the expected count of 3 comes from them too. The angle
// brackets in the description must reach the writer unchanged.
const char kHead[] =
    "[General]\nDescription = \"Weekly <scan>\"\nTemplate = \"scan.tsk\"\nStartDate = 06/01/2007\n"
    "StartTime = 08:00:00\nEndDate = 06/30/2007\nTotalFiles = 3\n"
    "[Machines]\npc1 = 10.0.0.1\npc2 = 10.0.0.2\npc3 = 10.0.0.3\n";

// Gives each test its own folder, a clock stopped at fixed_now() and inputs that point at both.
// The folder and the clock are members, so they outlive the models made in a test body. Tests that
// need template files write them into the templates folder before the header is written.
class ReportCoreModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs_.server_name = "srv01";
    // The closing slash matters: the tests append bare file names such as "scan.tsk" straight to
    // this string.
    inputs_.templates_folder = dir_ / "Task Templates/";
    std::filesystem::create_directories(inputs_.templates_folder);
    inputs_.clock = &clock_;
  }

  // A model loaded from `text` written to "<dir>/weekly.rep".
  std::unique_ptr<ReportModel> load(const std::string& text) {
    // The file name is part of the expected page head, so renaming it breaks the page tests. A
    // second call in the same test overwrites the file.
    const std::string path = dir_ / "weekly.rep";
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before Load reads it.
    std::ofstream(path, std::ios::binary) << text;
    auto model = std::make_unique<ReportModel>(inputs_);
    // EXPECT is used because ASSERT expands to a return without a value, which does not compile in
    // a function that returns a pointer. A report that fails to load is therefore noted and the
    // test goes on.
    EXPECT_EQ(model->Load(path), 0) << text;
    return model;
  }

  vr::testing::TempDir dir_{"reportcore"};
  FakeClock clock_{fixed_now()};
  ReportModelInputs inputs_;
};

// ---- summary values over all computers ----

TEST_F(ReportCoreModelTest, AggregateOverComputers) {
  // One report and the writer calls it must cause. Empty rows mean that the item must write
  // nothing, which differs from a row showing 0.
  struct Case {
    const char* what;
    std::string sections;  // the item "Item" of each computer
    Calls rows;
  };
  // Against the fixed clock these are 12/12/2026 and 11/12/2026, so with Expire = 7 the first lies
  // within the limit and the second past it.
  const std::string y = days_ago(1), m = days_ago(31);
  // Averages divide whole numbers and drop the rest: (3 + 4) / 2 gives 3, -7 / 2 gives -3, and
  // 7000000001 / 2 gives 3500000000. Times work in the same way on their length, 30 and 60 minutes
  // averaging 45, and the hours of a sum run past 24, so 23:00:00 + 02:30:15 is 25:30:15. The
  // dated rules count computers instead of adding values: of yesterday, a month ago and "never",
  // dateautosum counts 1 and negdateautosum the other 2.
  const std::vector<Case> cases = {
      {"sum of longs", "[Item.pc1]\nOperation = \"sum\"\n01012007100000 = 3\n[Item.pc2]\nOperation = \"sum\"\n"
                       "01012007100000 = 4\n",
       {"row|Title|7"}},
      {"avg of longs, integer division", "[Item.pc1]\nOperation = \"avg\"\n01012007100000 = 3\n[Item.pc2]\n"
                                         "Operation = \"avg\"\n01012007100000 = 4\n",
       {"row|Title|3"}},
      {"avg of negative longs truncates toward zero",
       "[Item.pc1]\nOperation = \"avg\"\n01012007100000 = -3\n[Item.pc2]\nOperation = \"avg\"\n01012007100000 = -4\n",
       {"row|Title|-3"}},
      {"two longs of 2,000,000,000 do not wrap",
       "[Item.pc1]\nOperation = \"sum\"\n01012007100000 = 2000000000\n[Item.pc2]\nOperation = \"sum\"\n"
       "01012007100000 = 2000000000\n",
       {"row|Title|4000000000"}},
      {"unsigned values sum past 32 bits",
       "[Item.pc1]\nOperation = \"sum\"\n01012007100000 = 3000000000\n[Item.pc2]\nOperation = \"sum\"\n"
       "01012007100000 = 3000000000\n",
       {"row|Title|6000000000"}},
      {"unsigned average", "[Item.pc1]\nOperation = \"avg\"\n01012007100000 = 3000000000\n[Item.pc2]\n"
                           "Operation = \"avg\"\n01012007100000 = 4000000001\n",
       {"row|Title|3500000000"}},
      {"time average", "[Item.pc1]\nOperation = \"avg\"\n01012007100000 = 00:30:00\n[Item.pc2]\n"
                       "Operation = \"avg\"\n01012007100000 = 01:00:00\n",
       {"row|Title|00:45:00"}},
      {"time sum past a day", "[Item.pc1]\nOperation = \"sum\"\n01012007100000 = 23:00:00\n[Item.pc2]\n"
                              "Operation = \"sum\"\n01012007100000 = 02:30:15\n",
       {"row|Title|25:30:15"}},
      {"only the first value of a computer counts",
       "[Item.pc1]\nOperation = \"sum\"\n01012007100000 = 3\n01022007100000 = 100\n[Item.pc2]\n"
       "Operation = \"sum\"\n01012007100000 = 4\n",
       {"row|Title|7"}},
      {"the rule of one computer arms the others", "[Item.pc1]\nOperation = \"sum\"\n01012007100000 = 3\n"
                                                   "[Item.pc2]\n01012007100000 = 4\n",
       {"row|Title|7"}},
      {"values without a rule give no row", "[Item.pc1]\n01012007100000 = 3\n[Item.pc2]\n01012007100000 = 4\n", {}},
      {"concat gives no row", "[Item.pc1]\nOperation = \"concat\"\n01012007100000 = 3\n", {}},
      {"a text value ends the walk", "[Item.pc1]\nOperation = \"sum\"\n01012007100000 = \"x\"\n01022007100000 = 5\n",
       {}},
      {"sections holding only the rule", "[Item.pc1]\nOperation = \"sum\"\n[Item.pc2]\nOperation = \"sum\"\n", {}},
      {"dateautosum, Expire 7: yesterday counts",
       "[Item.pc1]\nOperation = \"dateautosum\"\nExpire = 7\n01012007100000 = " + y +
           "\n[Item.pc2]\nOperation = \"dateautosum\"\nExpire = 7\n01012007100000 = " + m +
           "\n[Item.pc3]\nOperation = \"dateautosum\"\nExpire = 7\n01012007100000 = \"never\"\n",
       {"row|Title|1"}},
      {"negdateautosum, Expire 7: a month ago and never count",
       "[Item.pc1]\nOperation = \"negdateautosum\"\nExpire = 7\n01012007100000 = " + y +
           "\n[Item.pc2]\nOperation = \"negdateautosum\"\nExpire = 7\n01012007100000 = " + m +
           "\n[Item.pc3]\nOperation = \"negdateautosum\"\nExpire = 7\n01012007100000 = \"never\"\n",
       {"row|Title|2"}},
      {"negdateautosum with no computer past the limit counts 0",
       "[Item.pc1]\nOperation = \"negdateautosum\"\nExpire = 7\n01012007100000 = " + y + "\n",
       {"row|Title|0"}},
  };
  for (const Case& c : cases) {
    // The item has to be listed in [ReportSection] as well as having its sections. Loading a new
    // model for each case keeps results from carrying over.
    auto model = load(std::string(kHead) + "[ReportSection]\nItem = \"Title\"\n" + c.sections);
    testing::RecordingWriter w;
    // Called directly, without Render, so the recording holds the item's own row and no page head,
    // titles or foot around it.
    model->WriteAggregate("Item", "Title", w);
    EXPECT_EQ(w.calls, c.rows) << c.what;
  }
}

// ---- an item's rows ----

TEST_F(ReportCoreModelTest, ItemRowsAndResolvers) {
  // One item's sections with all that computing it must leave behind: the writer calls, the
  // resolver templates in order of first use, and the computers tied to them.
  struct Case {
    const char* what;
    const char* item;
    std::string sections;
    bool details;
    Calls rows;
    std::vector<std::string> templates;
    std::vector<std::string> computers;  // "name ip template-position"
  };
  const std::string y = days_ago(1), m = days_ago(31);
  // The label made from the key 06122007103000, to which the cases append the value. The four
  // leading blanks belong to the label.
  const std::string at = "row|    At 06/12/2007 - 10:30:00 :|";
  // A stamp label equal to the last one written is left blank, and that memory survives the
  // heading of the next computer: in the resolver case pc2's value comes out as "row||bad" because
  // pc1 has just shown the same stamp. Computer headings end in E, and in E|H when the computer's
  // section names a resolver. In the dateauto case without a resolver the number 5 is skipped, the
  // headings are repeated for the second text, and pc2 is not shown at all.
  const std::vector<Case> cases = {
      {"details with their total", "Item",
       "[Item.pc1]\nOperation = \"sum\"\n06122007103000 = 3\n[Item.pc2]\nOperation = \"sum\"\n06132007090000 = 4\n",
       true,
       {"title|Title", "row|pc1||E", at + "3", "row|pc2||E", "row|    At 06/13/2007 - 09:00:00 :|4", "row|Title|7|E"},
       {},
       {}},
      {"equal stamp labels are written once", "Item",
       "[Item.pc1]\n06122007103000 = \"a\"\n06122007103000 = \"b\"\n06132007103000 = \"c\"\n", true,
       {"title|Title", "row|pc1||E", at + "a", "row||b", "row|    At 06/13/2007 - 10:30:00 :|c"},
       {},
       {}},
      {"an item holding only its rule writes nothing", "Item",
       "[Item.pc1]\nOperation = \"sum\"\n[Item.pc2]\nOperation = \"sum\"\n", true, {}, {}, {}},
      {"a computer without values keeps the heading only", "Item",
       "[Item.pc1]\nOperation = \"concat\"\n[Item.pc2]\nOperation = \"concat\"\n06122007103000 = \"x\"\n", true,
       {"title|Title", "row|pc2||E", at + "x"},
       {},
       {}},
      {"short key names are shown as they are", "Item", "[Item.pc1]\nLevel = 3\nUser = \"bob\"\n", true,
       {"title|Title", "row|pc1||E", "row|    At Level :|3", "row|    At User :|bob"},
       {},
       {}},
      {"value types", "Item",
       "[Item.pc1]\n06122007103000 = 4294967295\n06122007103001 = 10.1.2.3\n06122007103002 = 07/04/2007\n"
       "06122007103003 = 01:02:03\n06122007103004 = -5\n",
       true,
       {"title|Title", "row|pc1||E", at + "4294967295", "row|    At 06/12/2007 - 10:30:01 :|10.1.2.3",
        "row|    At 06/12/2007 - 10:30:02 :|07/04/2007", "row|    At 06/12/2007 - 10:30:03 :|01:02:03",
        "row|    At 06/12/2007 - 10:30:04 :|-5"},
       {},
       {}},
      {"resolvers: one template in any case, one entry per computer", "Fix",
       "[Fix.pc1]\nResolver = \"Fix.tsi\"\nResolver = \"fix.tsi\"\n06122007103000 = \"bad\"\n"
       "[Fix.pc2]\nResolver = \"FIX.TSI\"\nResolver = \"other.tsi\"\n06122007103000 = \"bad\"\n",
       true,
       {"title|Title", "row|pc1||E|H", at + "bad", "row|pc2||E|H", "row||bad"},
       {"Fix.tsi", "other.tsi"},
       {"pc1 10.0.0.1 0", "pc2 10.0.0.2 0", "pc2 10.0.0.2 1"}},
      {"summary: the computers past the date limit, with their resolver", "SUMMARY_Unchecked",
       "[SUMMARY_Unchecked.pc1]\nOperation = \"negdateauto\"\nDate = " + y +
           "\nExpire = 7\nResolver = \"winupdate.tsi\"\n06122007103000 = \"<not updated>\"\n"
           "[SUMMARY_Unchecked.pc2]\nOperation = \"negdateauto\"\nDate = " +
           m +
           "\nExpire = 7\nResolver = \"winupdate.tsi\"\n06122007103000 = \"<not updated>\"\n"
           "[SUMMARY_Unchecked.pc3]\nOperation = \"negdateauto\"\nDate = \"never\"\nExpire = 7\n"
           "Resolver = \"winupdate.tsi\"\n06132007103000 = \"<not updated>\"\n",
       false,
       {"row|Title||E", "row|pc2||E|H", at + "<not updated>", "row|pc3||E|H",
        "row|    At 06/13/2007 - 10:30:00 :|<not updated>"},
       {"winupdate.tsi"},
       {"pc2 10.0.0.2 0", "pc3 10.0.0.3 0"}},
      {"summary: dateauto keeps the computers within the limit", "SUMMARY_Checked",
       "[SUMMARY_Checked.pc1]\nOperation = \"dateauto\"\nDate = " + y +
           "\nExpire = 7\nResolver = \"a.tsi\"\n06122007103000 = \"ok\"\n[SUMMARY_Checked.pc2]\n"
           "Operation = \"dateauto\"\nDate = " +
           m + "\nExpire = 7\nResolver = \"a.tsi\"\n06122007103000 = \"ok\"\n",
       false,
       {"row|Title||E", "row|pc1||E|H", at + "ok"},
       {"a.tsi"},
       {"pc1 10.0.0.1 0"}},
      {"summary without resolver: dateauto shows the first computer's text values", "SUMMARY_Last",
       "[SUMMARY_Last.pc1]\nOperation = \"dateauto\"\nDate = " + y +
           "\nExpire = 7\n06122007103000 = \"seen\"\n06122007103001 = 5\n06122007103002 = \"again\"\n"
           "[SUMMARY_Last.pc2]\nOperation = \"dateauto\"\nDate = " +
           y + "\nExpire = 7\n06122007103000 = \"other\"\n",
       false,
       {"row|Title||E", "row|pc1||E", at + "seen", "row|Title||E", "row|pc1||E",
        "row|    At 06/12/2007 - 10:30:02 :|again"},
       {},
       {}},
      {"summary without resolver: a sum is left to the summary value", "SUMMARY_Total",
       "[SUMMARY_Total.pc1]\nOperation = \"sum\"\n06122007103000 = 3\n", false, {}, {}, {}},
      {"summary: concat lists every computer", "SUMMARY_List",
       "[SUMMARY_List.pc1]\nOperation = \"concat\"\n06122007103000 = \"a\"\n[SUMMARY_List.pc2]\n"
       "Operation = \"concat\"\n06122007103000 = \"b\"\n",
       false,
       {"row|Title||E", "row|pc1||E", at + "a", "row|pc2||E", "row||b"},
       {},
       {}},
      {"details leave summary items out", "SUMMARY_List", "[SUMMARY_List.pc1]\n06122007103000 = \"a\"\n", true, {},
       {}, {}},
      {"the summary leaves detail items out", "Item", "[Item.pc1]\n06122007103000 = \"a\"\n", false, {}, {}, {}},
      {"charts are never rows", "SUMMARY_CHART_Pie",
       "[SUMMARY_CHART_Pie.pc1]\nChartName = \"Pie\"\nChartType = \"ipie3d\"\n", false, {}, {}, {}},
  };
  // Each case gets a fresh model, because the resolver lists belong to the model and would
  // otherwise still hold the entries of the case before.
  for (const Case& c : cases) {
    auto model = load(std::string(kHead) + "[ReportSection]\n" + c.item + " = \"Title\"\n" + c.sections);
    testing::RecordingWriter w;
    // The last argument chooses the part of the page. With true the items whose key begins with
    // SUMMARY_ write nothing, with false the others write nothing, so an item shows up in one part
    // only.
    model->ReportItemCompute(c.item, "Title", w, c.details);
    EXPECT_EQ(w.calls, c.rows) << c.what;
    // The templates keep the spelling met first: "Fix.tsi" stands for "fix.tsi" and "FIX.TSI" too.
    // Computers left out by the date rule must not bring entries, as with pc1 in the
    // SUMMARY_Unchecked case.
    EXPECT_EQ(model->resolver_templates(), c.templates) << c.what;
    std::vector<std::string> computers;
    for (const ReportResolverComputer& r : model->resolver_computers()) {
      computers.push_back(r.name + " " + std::to_string(r.ip[0]) + "." + std::to_string(r.ip[1]) + "." +
                          std::to_string(r.ip[2]) + "." + std::to_string(r.ip[3]) + " " +
                          std::to_string(r.template_index));
      // The model leaves the id at 0. Giving it a value is left to the user of the list.
      EXPECT_EQ(r.machine_id, 0u) << c.what;
    }
    EXPECT_EQ(computers, c.computers) << c.what;
  }
}

// Two adds are the same entry when the template matches in any case and the computer name and
// address match exactly. Of the first four adds the second is the repeat, which leaves three
// entries.
TEST_F(ReportCoreModelTest, ResolverComputerAddedOnce) {
  ReportModel model(inputs_);
  model.AddResolverComputer("Fix.tsi", "pc1", 10, 0, 0, 1);
  model.AddResolverComputer("FIX.tsi", "pc1", 10, 0, 0, 1);  // same entry
  model.AddResolverComputer("Fix.tsi", "PC1", 10, 0, 0, 1);  // names compare exactly
  model.AddResolverComputer("Fix.tsi", "pc1", 10, 0, 0, 2);  // another address
  // An entry with an id no longer equals a newly added one, whose id is 0. The add that follows
  // must therefore append a second pc1/1 at the end and leave this one alone.
  model.resolver_computers()[0].machine_id = 7;              // the view filled it in
  model.AddResolverComputer("Fix.tsi", "pc1", 10, 0, 0, 1);
  ASSERT_EQ(model.resolver_templates(), std::vector<std::string>{"Fix.tsi"});
  std::vector<std::string> names;
  for (const auto& r : model.resolver_computers()) names.push_back(r.name + "/" + std::to_string(r.ip[3]));
  EXPECT_EQ(names, (std::vector<std::string>{"pc1/1", "PC1/1", "pc1/2", "pc1/1"}));
}

// The resolver lists are found by index: many computers, each added by
// several items, give one entry each in the order of their first add; an entry
// the view moved or took away is found again in the list as it is now.
TEST_F(ReportCoreModelTest, DailyWorkResolverComputersByIndex) {
  ReportModel model(inputs_);
  constexpr uint32_t kComputers = 5000;
  // 15000 adds have to end in 5000 entries. The second round spells the template in capitals and
  // must still find the entries of the first.
  for (int item = 0; item < 3; ++item) {
    for (uint32_t c = 0; c < kComputers; ++c) {
      model.AddResolverComputer(item == 1 ? "FIX.tsi" : "fix.tsi", "pc" + std::to_string(c), 10, 0, c / 256, c % 256);
    }
  }
  model.AddResolverComputer("Other.tsi", "pc0", 10, 0, 0, 0);  // another template: its own entry
  ASSERT_EQ(model.resolver_templates(), (std::vector<std::string>{"fix.tsi", "Other.tsi"}));
  // Stops the test on a wrong size, since the loop below indexes the list up to kComputers.
  ASSERT_EQ(model.resolver_computers().size(), kComputers + 1);
  // Position c must hold computer c, which proves both the order of first adds and that the later
  // rounds moved nothing. ASSERT ends the test at the first mismatch instead of reporting
  // thousands.
  for (uint32_t c = 0; c < kComputers; ++c) {
    const ReportResolverComputer& r = model.resolver_computers()[c];
    ASSERT_EQ(r.name, "pc" + std::to_string(c));
    ASSERT_EQ(r.ip, (std::array<uint32_t, 4>{10, 0, c / 256, c % 256}));
    ASSERT_EQ(r.template_index, 0u);
  }
  // The same computer and address under a second template is an entry of its own, added last and
  // pointing at position 1 of the templates.
  EXPECT_EQ(model.resolver_computers().back().template_index, 1u);

  // One add after the list was changed. The flag tells whether the list must grow by one or the
  // entry must be found.
  struct Add {
    const char* computer;
    uint32_t ip4;
    bool added;
  };
  struct Case {
    const char* what;
    // Works on the model's own list through the reference that resolver_computers() returns, so
    // the model is not told that positions have changed.
    std::function<void(std::vector<ReportResolverComputer>&)> change;
    std::vector<Add> adds;
  };
  // Positions remembered from the first adds are wrong after these changes. With pc0 erased, pc1
  // sits at 0 instead of 1 and must still be found, while pc0 must be added again and then found
  // at its new place. Reversing moves pc0 and pc2 but leaves pc1 in the middle.
  const std::vector<Case> cases = {
      {"the first entry taken away",
       [](auto& list) { list.erase(list.begin()); },
       {{"pc1", 1, false}, {"pc0", 0, true}, {"pc0", 0, false}}},
      {"the list reversed",
       [](auto& list) { std::reverse(list.begin(), list.end()); },
       {{"pc0", 0, false}, {"pc2", 2, false}, {"pc3", 3, true}}},
      {"the list emptied", [](auto& list) { list.clear(); }, {{"pc0", 0, true}, {"pc0", 0, false}}},
  };
  for (const Case& c : cases) {
    ReportModel small(inputs_);
    // The last number of the address equals the computer's number, so the ip4 values in the cases
    // must follow suit or an add would count as another computer.
    for (uint32_t i = 0; i < 3; ++i) small.AddResolverComputer("fix.tsi", "pc" + std::to_string(i), 10, 0, 0, i);
    c.change(small.resolver_computers());
    for (const Add& a : c.adds) {
      // The size is taken before each add because the adds of a case build on one another: the
      // second pc0 is found only because the first one was added.
      const size_t before = small.resolver_computers().size();
      small.AddResolverComputer("fix.tsi", a.computer, 10, 0, 0, a.ip4);
      EXPECT_EQ(small.resolver_computers().size(), before + (a.added ? 1 : 0)) << c.what << ": " << a.computer;
    }
  }
}

// ---- whole pages ----

const char kPageReport[] =
    "[ReportSection]\nSUMMARY_Files = \"Files scanned\"\nInfected = \"Infected files\"\n"
    "[SUMMARY_Files.pc1]\nOperation = \"sum\"\n06122007103000 = 120\n"
    "[SUMMARY_Files.pc2]\nOperation = \"sum\"\n06122007110000 = 80\n"
    "[Infected.pc1]\nOperation = \"concat\"\n06122007103000 = \"eicar.com\"\n"
    "[Infected.pc2]\nOperation = \"concat\"\n";

TEST_F(ReportCoreModelTest, PageByItems) {
  // The head shows the Name from [Script] of this file in place of the file name given by
  // Template, so it has to exist before Render.
  std::ofstream(inputs_.templates_folder + "scan.tsk") << "[Script]\nName = \"Virus scan\"\n[Other]\nx = 1\n";
  auto model = load(std::string(kHead) + kPageReport);
  // Built after load() because the size is read from the file that load() writes. The start shows
  // its time in parentheses, while the end has none, as kHead gives no EndTime.
  const std::string head =
      "head|weekly.rep|Weekly <scan>|06/01/2007 (08:00:00)|06/30/2007|" +
      std::to_string(std::filesystem::file_size(dir_ / "weekly.rep")) + " bytes|Virus scan|Weekly";
  // Files scanned is the sum over the computers, 120 + 80. The blank row parts the fixed rows from
  // those of the items.
  const Calls summary = {"begin",
                         head,
                         "title|Report summary",
                         "row|Server|srv01",
                         "row|Number of computers|3",
                         "row||",
                         "row|Files scanned|200"};
  // The details follow the same summary rows. Files scanned does not return there, being a
  // SUMMARY_ item, and pc2 is missing under Infected files because its section holds a rule but no
  // values.
  Calls whole = summary;
  for (const char* line : {"title|Report details", "title|Computers", "row|Number of computers|3|E",
                           "row|pc1|10.0.0.1", "row|pc2|10.0.0.2", "row|pc3|10.0.0.3", "title|Infected files",
                           "row|pc1||E", "row|    At 06/12/2007 - 10:30:00 :|eicar.com", "foot", "end"}) {
    whole.push_back(line);
  }
  testing::RecordingWriter w;
  model->Render(w, "Weekly", kReportPageSections);
  EXPECT_EQ(w.calls, whole);

  Calls summary_only = summary;
  summary_only.push_back("foot");
  summary_only.push_back("end");
  // Switched on the model that has already rendered once, so this also checks that a second Render
  // repeats the summary unchanged. The foot and the end are still written.
  model->set_summary_only(true);
  testing::RecordingWriter s;
  model->Render(s, "Weekly", kReportPageSections);
  EXPECT_EQ(s.calls, summary_only);
}

TEST_F(ReportCoreModelTest, PageByComputers) {
  // kPageReport has no section for pc3, so it can be appended here. Its two values share one
  // stamp, hence the blank label before b.exe.
  auto model = load(std::string(kHead) + kPageReport +
                    "[Infected.pc3]\n06122007103000 = \"a.exe\"\n06122007103000 = \"b.exe\"\n");
  testing::RecordingWriter w;
  model->Render(w, "By computer", kReportPageComputers);
  // This page has no summary, and it groups by computer first and item second. A computer without
  // values, here pc2, still gets its title. The head is copied from the recording, guarded against
  // a short one, and its beginning is checked separately below.
  const Calls expected = {"begin",
                          w.calls.size() > 1 ? w.calls[1] : "",  // the head, as in PageByItems
                          "title|Computers",
                          "row|Number of computers|3|E",
                          "row|pc1|10.0.0.1",
                          "row|pc2|10.0.0.2",
                          "row|pc3|10.0.0.3",
                          "title|pc1",
                          "row|Infected files||E",
                          "row|    At 06/12/2007 - 10:30:00 :|eicar.com",
                          "title|pc2",
                          "title|pc3",
                          "row|Infected files||E",
                          "row|    At 06/12/2007 - 10:30:00 :|a.exe",
                          "row||b.exe",
                          "foot",
                          "end"};
  EXPECT_EQ(w.calls, expected);
  ASSERT_GT(w.calls.size(), 1u);
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for a prefix.
  EXPECT_EQ(w.calls[1].rfind("head|weekly.rep|Weekly <scan>|", 0), 0u) << w.calls[1];
}

TEST_F(ReportCoreModelTest, PageWithoutGeneralOrSections) {
  // Without [General] the head keeps its fields but leaves all except the title empty, even the
  // file name and the size. Without [ReportSection] the summary title is missing too, while the
  // computers are still listed.
  auto model = load("[Machines]\npc1 = 10.0.0.1\n");
  testing::RecordingWriter w;
  model->Render(w, "T", kReportPageSections);
  EXPECT_EQ(w.calls, (Calls{"begin", "head|||||||T", "title|Report details", "title|Computers",
                            "row|Number of computers|1|E", "row|pc1|10.0.0.1", "foot", "end"}));
  // The charts page makes no writer calls at all, not even begin and end; the definitions are
  // reached through charts() instead.
  testing::RecordingWriter charts;
  model->Render(charts, "T", kReportPageCharts);
  EXPECT_TRUE(charts.calls.empty());
}

TEST_F(ReportCoreModelTest, TemplateTextFromTheTemplatesFolderOnly) {
  std::ofstream(inputs_.templates_folder + "scan.tsk") << "[Script]\nName = \"Virus scan\"\n";
  // Placed beside the templates folder, one level up, so that both "../outside.tsk" and the link
  // below lead to a real file with a Name. Were it missing, those cases would pass without testing
  // the rule.
  std::ofstream(dir_ / "outside.tsk") << "[Script]\nName = \"Outside\"\n";
  std::filesystem::create_symlink(dir_ / "outside.tsk", inputs_.templates_folder + "link.tsk");
  std::ofstream(inputs_.templates_folder + "noscript.tsk") << "[Other]\nName = \"x\"\n";
  struct Case {
    const char* template_line;
    const char* shown;
  };
  // When the template's text cannot be used, the value of Template is shown as it stands. A value
  // that is not a text, or no Template line, gives an empty field.
  const Case cases[] = {
      {"Template = \"scan.tsk\"", "Virus scan"},
      {"Template = \"missing.tsk\"", "missing.tsk"},
      {"Template = \"noscript.tsk\"", "noscript.tsk"},
      {"Template = \"../outside.tsk\"", "../outside.tsk"},
      {"Template = \"link.tsk\"", "link.tsk"},
      {"Template = 5", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto model = load(std::string("[General]\n") + c.template_line + "\n");
    testing::RecordingWriter w;
    model->WriteHeader(w, "P");
    ASSERT_EQ(w.calls.size(), 1u);
    // The template is the last field before the page title, so the bars on both sides force a
    // match of the whole field. An empty text is looked for as "||P".
    EXPECT_NE(w.calls[0].find(std::string("|") + c.shown + "|P"), std::string::npos) << c.template_line << " -> "
                                                                                   << w.calls[0];
  }
}

// ---- charts ----

TEST_F(ReportCoreModelTest, ChartDefinitions) {
  struct Case {
    const char* what;
    std::string machines;
    std::string sections;
    std::vector<std::string> charts;  // "key|name|type|label=value,..."
  };
  const std::string y = days_ago(1), m = days_ago(31);
  // One computer's section of a dated chart. The numbers in the first two series do not matter to
  // the result: the date puts 1 on the first point or on the second.
  auto dated = [](const std::string& computer, const std::string& date) {
    return "[SUMMARY_CHART_WU." + computer + "]\nChartName = \"Windows Update\"\nChartType = \"ipie3d\"\n"
           "ChartDate = " + date + "\nChartExpire = 7\nChartSerie0001 = \"0 Updated\"\n"
           "ChartSerie0002 = \"0 Not updated\"\nChartSerie0003 = \"5 Third\"\n";
  };
  // Points of several sections are added up by label in any case, keeping the spelling and order
  // met first: Worms 3 + 1 = 4, Trojans 1.5 + 2 = 3.5, then Adware 4. In the dated chart one
  // computer is within the limit and two are past it, giving 1 and 2. The series keys also match
  // in any case, so chartserie7 brings Kept from 2 to 3.
  const std::vector<Case> cases = {
      {"two sections summed by label", "pc1 = 10.0.0.1\npc2 = 10.0.0.2\n",
       "[SUMMARY_CHART_Threats.pc1]\nChartName = \"Threats\"\nChartType = \"ibars3d\"\n"
       "ChartSerie1 = \"3 Worms\"\nChartSerie2 = \"1.5 Trojans\"\n"
       "[SUMMARY_CHART_Threats.pc2]\nChartName = \"Threats\"\nChartType = \"ibars3d\"\n"
       "ChartSerie1 = \"2 trojans\"\nChartSerie2 = \"4 Adware\"\nChartSerie3 = \"1 worms\"\n",
       {"SUMMARY_CHART_Threats|Threats|ibars3d|Worms=4,Trojans=3.5,Adware=4"}},
      {"dated charts: within the limit 1/0, past it 0/1, a third point ignored",
       "pc1 = 10.0.0.1\npc2 = 10.0.0.2\npc3 = 10.0.0.3\n", dated("pc1", y) + dated("pc2", m) + dated("pc3", m),
       {"SUMMARY_CHART_WU|Windows Update|ipie3d|Updated=1,Not updated=2"}},
      {"values that are not finite numbers, or without a blank, are dropped", "pc1 = 10.0.0.1\n",
       "[SUMMARY_CHART_A.pc1]\nChartName = \"A\"\nChartType = \"ipie3d\"\nChartSerie1 = \"nan 3\"\n"
       "ChartSerie2 = \"inf x\"\nChartSerie3 = \"5\"\nChartSerie4 = \"abc d\"\nChartSerie5 = \"2 Kept\"\n"
       "ChartSerie6 = 7\nchartserie7 = \"1 kept\"\n",
       {"SUMMARY_CHART_A|A|ipie3d|Kept=3"}},
      {"a dated chart with one valid point is dropped", "pc1 = 10.0.0.1\n",
       "[SUMMARY_CHART_A.pc1]\nChartName = \"A\"\nChartType = \"x\"\nChartDate = " + y +
           "\nChartExpire = 7\nChartSerie1 = \"0 Only\"\nChartSerie2 = \"bad\"\n",
       {}},
      {"name and type must be texts", "pc1 = 10.0.0.1\n",
       "[SUMMARY_CHART_A.pc1]\nChartName = 5\nChartType = \"x\"\nChartSerie1 = \"1 a\"\n"
       "[SUMMARY_CHART_B.pc1]\nChartName = \"B\"\nChartSerie1 = \"1 a\"\n",
       {}},
      {"a computer name with a dot belongs to the chart", "pc1.lab = 10.0.0.1\npc2 = 10.0.0.2\n",
       "[SUMMARY_CHART_Net.pc1.lab]\nChartName = \"Net\"\nChartType = \"x\"\nChartSerie1 = \"1 Up\"\n"
       "[SUMMARY_CHART_Net.pc2]\nChartName = \"Net\"\nChartType = \"x\"\nChartSerie1 = \"1 Up\"\n",
       {"SUMMARY_CHART_Net|Net|x|Up=2"}},
  };
  for (const Case& c : cases) {
    // [ReportSection] stays empty here, so charts are found by their section names without being
    // listed as items. The machines come from the case instead of kHead because one case needs a
    // computer name with a dot.
    auto model = load("[Machines]\n" + c.machines + "[ReportSection]\n" + c.sections);
    // This call collects the definitions, so it has to come before charts() is read.
    model->ReportChartDefs();
    std::vector<std::string> charts;
    for (const ReportChartDef& def : model->charts()) {
      std::string line = def.key + "|" + def.name + "|" + def.type + "|";
      for (size_t i = 0; i < def.series.size(); ++i) {
        char value[32];
        // %g drops trailing zeros, so a sum of 4 prints as "4" and 3.5 as "3.5", as the expected
        // strings are written.
        std::snprintf(value, sizeof value, "%g", def.series[i].value);
        line += (i ? "," : "") + def.series[i].label + "=" + value;
      }
      charts.push_back(line);
    }
    EXPECT_EQ(charts, c.charts) << c.what;
  }
}

// ---- small rules ----

TEST(ReportCoreStampTest, FormatStampKey) {
  // The key is read by position as two digits each for month and day, four for the year, then two
  // each for hour, minute and second. Names shorter than fourteen characters come back unchanged,
  // the empty one included.
  const std::pair<const char*, const char*> cases[] = {
      {"06122007103000", "06/12/2007 - 10:30:00"},
      {"0612200710300099", "06/12/2007 - 10:30:00"},  // only the first fourteen
      {"0612200710300", "0612200710300"},              // thirteen: unchanged
      {"Value", "Value"},
      {"", ""},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(ReportModel::FormatStampKey(name), shown) << name;
}

TEST_F(ReportCoreModelTest, IsOlderThan) {
  ReportModel model(inputs_);
  struct Case {
    uint32_t month, day, year;
    int32_t days;
    bool older;
  };
  // With the clock at 13 December and 7 days allowed, the limit falls on 6 December, so the 5th is
  // the first day that counts as older. Impossible dates answer false instead of passing for very
  // old ones.
  const Case cases[] = {
      {12, 12, 2026, 7, false},  // yesterday
      {12, 6, 2026, 7, false},   // seven days: the same instant is not before the limit
      {12, 5, 2026, 7, true},    // eight days
      {11, 12, 2026, 7, true},   // a month
      {12, 14, 2026, 0, false},  // tomorrow
      {13, 1, 2026, 7, false},   // no such month
      {0, 0, 0, 7, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model.IsOlderThan(c.month, c.day, c.year, c.days), c.older)
        << c.month << "/" << c.day << "/" << c.year << " " << c.days;
  }
}

TEST_F(ReportCoreModelTest, LoadFailureLeavesTheModelEmpty) {
  // The model starts with a full report, so the checks below show that a failed Load discards the
  // old content and does not merely leave a new model empty.
  auto model = load(std::string(kHead) + kPageReport);
  EXPECT_EQ(model->path(), dir_ / "weekly.rep");
  EXPECT_NE(model->Load(dir_ / "missing.rep"), 0);
  EXPECT_EQ(model->path(), "");
  testing::RecordingWriter w;
  model->Render(w, "T", kReportPageSections);
  // Rendering after the failure still gives a complete page from begin to end. With no machines
  // left, the Computers title stands alone without even a row for their number.
  EXPECT_EQ(w.calls, (Calls{"begin", "head|||||||T", "title|Report details", "title|Computers", "foot", "end"}));
}

}  // namespace
}  // namespace vr::console
