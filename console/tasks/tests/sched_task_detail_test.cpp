// The detail rows of a scheduled task's description: roots always shown and
// bold, target machines with name and address, target groups with name and
// description (or the deleted-group text), also from a template that names an
// item type it does not describe, passwords never shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ini/ini_tree.h"
#include "console/shell/widgets/ListPaneModel.h"
#include "console/tasks/task_detail_rows.h"
#include "console/tasks/tests/detail_rows_dump.h"

namespace {

using namespace vr;
using namespace vr::console;

using vr::console::testing::DumpDetailRows;
using vr::console::testing::MakeDetailFixture;

// A scheduled scan: a root label of state 0, a password, and the three kinds of list.
const char* const kTask =
    "[Root]\nParent = null\nName = Scan settings\nState = 0\nType = label\nValue = 0\n"
    "[Check1]\nParent = Root\nName = Heuristics\nState = 1\nType = check\nValue = 0\n"
    "[Pw]\nParent = Root\nName = Password\nState = 1\nType = editpsw\nValue = hunter2\n"
    "[Targets]\nParent = mynull\nName = Target(s)\nState = 1\nType = list\nValue = 0\n"
    "IType = PathListItem_Template\nList = Destination\n"
    "[Groups]\nParent = mynull\nName = Groups\nState = 0\nType = list\nValue = 0\n"
    "IType = PathListItem_Template\nList = target_groups\n"
    "[Paths]\nParent = Root\nName = Paths\nState = 1\nType = list\nValue = 0\n"
    "IType = PathListItem_Template\nList = Scan_Paths\n"
    "[Ran]\nParent = mynull\nName = Executed on\nState = 1\nType = list\nValue = 0\n"
    "IType = PathListItem_Template\nList = Executed_Machines\n"
    "[PathListItem_Template]\nType = path\n"
    "[Destination]\n0000 = 00000001\n0001 = 0000BEEF\n"
    "[Target_Groups]\n0000 = 00000002\n0001 = 00000007\n"
    "[Scan_Paths]\n0000 = /home\n"
    "[Executed_Machines]\n0000 = 00000001\n";

TEST(SchedTemplatesPagesSchedDetail, DescriptionRowsShowTargetsGroupsAndBoldRoots) {
  const auto task = MakeDetailFixture("task.tsk", kTask);
  ASSERT_NE(task.file, nullptr);
  GroupIdTable groups;
  groups.Add(2, "Office", "first floor");
  const std::string d = vr::console::testing::DefaultColourText();
  const std::string root_marks = "BB|" + d + "|" + d;
  const std::string plain = "--|" + d + "|" + d;

  struct Case {
    const char* what;
    bool with_groups;
    std::vector<std::string> group_rows;
  };
  const Case cases[] = {
      // Group 7 was deleted meanwhile.
      {"groups held", true,
       {"          - Office [first floor]||" + plain, "          - Target group has been deleted.||" + plain}},
      // The console holds no group list: every group reads as deleted.
      {"no group list", false,
       {"          - Target group has been deleted.||" + plain, "          - Target group has been deleted.||" + plain}},
  };
  for (const Case& c : cases) {
    ListPaneModel pane;
    ResetDetailColumns(pane, 300, 200);
    AddSchedTaskDescriptionRows(pane, *task.file, task.clients, c.with_groups ? groups : GroupIdTable{});
    std::vector<std::string> expected = {
        "Scan settings||" + root_marks,  // a root of state 0 still shows, bold
        "   + Heuristics|Yes|--|8|8",    // the password item adds no row
        "   + Paths|Yes|--|8|8",
        "          - /home||" + plain,
        "Target(s)||" + root_marks,  // the target list keeps its own row
        "          - alpha [10.0.0.1]||" + plain,
        "          - unknown [0.0.0.0]||" + plain,
        "Groups||" + root_marks,
    };
    expected.insert(expected.end(), c.group_rows.begin(), c.group_rows.end());
    // Other lists show their values as they are, machine ids included.
    expected.push_back("Executed on||" + root_marks);
    expected.push_back("          - 00000001||" + plain);
    EXPECT_EQ(DumpDetailRows(pane), expected) << c.what;
    const std::string text = [&] {
      std::string all;
      for (const std::string& row : DumpDetailRows(pane)) all += row + "\n";
      return all;
    }();
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << c.what;
  }
}

// A task from a template that describes no list item type (as the server's
// "Run a script"): the wizard's target lists still show their groups and
// machines; another list without its type still shows no values.
TEST(DailyWorkSchedDetail, TargetListsShowTheirValuesWithoutTheTemplatesItemType) {
  const auto task = MakeDetailFixture(
      "task.tsk",
      "[Options]\nParent = null\nName = Options\nType = label\nState = 0\nValue = \"\"\n"
      "[Paths]\nParent = Options\nName = Paths\nState = 1\nType = list\nValue = 0\n"
      "IType = PathListItem_Template\nList = Scan_Paths\n"
      "[Scan_Paths]\n0000 = /home\n"
      "[Target_Groups]\n0000\t= 00000002\nParent\t= null\nName\t= \"Target Group(s)\"\nType\t= list\n"
      "IType\t= PathListItem_Template\nState\t= 1\nValue\t= 0\nList\t= Target_Groups\n"
      "[Destination]\n0000\t= 00000001\nParent\t= null\nName\t= \"Target(s)\"\nType\t= list\n"
      "IType\t= PathListItem_Template\nState\t= 1\nValue\t= 0\nList\t= Destination\n");
  ASSERT_NE(task.file, nullptr);
  GroupIdTable groups;
  groups.Add(2, "Workstations", "Office workstations");
  ListPaneModel pane;
  ResetDetailColumns(pane, 300, 200);
  AddSchedTaskDescriptionRows(pane, *task.file, task.clients, groups);
  const std::string d = vr::console::testing::DefaultColourText();
  const std::vector<std::string> expected = {
      "Options||BB|" + d + "|" + d,
      "   + Paths|Yes|--|8|8",
      "Target Group(s)||BB|" + d + "|" + d,
      "          - Workstations [Office workstations]||--|" + d + "|" + d,
      "Target(s)||BB|" + d + "|" + d,
      "          - alpha [10.0.0.1]||--|" + d + "|" + d,
  };
  EXPECT_EQ(DumpDetailRows(pane), expected);
}

TEST(SchedTemplatesPagesSchedDetail, RunningTaskDescriptionsKeepTheirOwnRules) {
  // The same file in the Active Tasks pane: no root of state 0, no target lists.
  const auto task = MakeDetailFixture("task.tsk", kTask);
  ASSERT_NE(task.file, nullptr);
  ListPaneModel pane;
  ResetDetailColumns(pane, 400, 100);
  AddTaskDescriptionRows(pane, *task.file, task.clients);
  const std::string d = vr::console::testing::DefaultColourText();
  const std::vector<std::string> expected = {
      "   + Heuristics|Yes|--|8|8",
      "   + Paths|Yes|--|8|8",
      "          - /home||--|" + d + "|" + d,
      "Executed on||BB|" + d + "|" + d,
      "          - alpha [10.0.0.1]||--|" + d + "|" + d,
  };
  EXPECT_EQ(DumpDetailRows(pane), expected);
}

}  // namespace
