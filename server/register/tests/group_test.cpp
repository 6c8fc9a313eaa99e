// The group register: names unique without regard to case, id allocation,
// modification codes, deletion freeing members, the group file and its list
// in the network list file, names and descriptions kept without control bytes.
#include <gtest/gtest.h>

#include "common/ini/ini_tree.h"
#include "register_fixture.h"

namespace vr::server {
namespace {

using testing::RegisterTest;

// "SALES" repeats a name in another case and "Lab" repeats id 3. The earlier record wins both
// times, so two of the four records stay, in file order.
TEST_F(RegisterTest, GroupLoadDropsDuplicatesAndKeepsTheHighestId) {
  write("groups.dat", groups_file({{"Sales", "", 3}, {"SALES", "dup name", 9}, {"Lab", "", 3},
                                   {"Office", "", 12}}));
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadGroups(), 1);
  auto groups = reg.Groups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "Sales");
  EXPECT_EQ(groups[1].name, "Office");
  // Dropped records still raise the highest id, so their ids are never reused.
  EXPECT_EQ(reg.HighestGroupId(), 12u);
  // The id 0 passed in is not used: CreateGroup picks the highest id plus one, 12 + 1 = 13, and
  // returns it.
  EXPECT_EQ(reg.CreateGroup({"New", "made by the console", 0}), 13);
  EXPECT_EQ(reg.FindGroupByName("new")->group_id, 13u);
  // CreateGroup saved the file.
  MachineRegister again(dir_, clock_);
  // The second register knows only what is on disk, so finding group 13 here proves the save.
  ASSERT_EQ(again.LoadGroups(), 1);
  EXPECT_EQ(again.FindGroupById(13)->description, "made by the console");
}

TEST_F(RegisterTest, GroupAddAndModifyCodes) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadGroups(), 1);
  ASSERT_EQ(reg.AddGroup({"Finance", "", 1}), 1);
  ASSERT_EQ(reg.AddGroup({"Lab", "", 2}), 1);
  struct AddCase {
    GroupRecord g;
    int want;
  };
  // "FINANCE" clashes by name and gives -1. "finance " with its trailing space is a different
  // name, so it is added under id 7. "Other" has a free name but the taken id 2, which gives -2.
  const AddCase adds[] = {{{"FINANCE", "", 7}, -1}, {{"finance ", "", 7}, 1}, {{"Other", "", 2}, -2}};
  for (const auto& c : adds) EXPECT_EQ(reg.AddGroup(c.g), c.want) << c.g.name;
  EXPECT_EQ(reg.CreateGroup({"lab", "", 0}), -1);

  GroupRecord rename{"Research", "renamed", 2};
  // Group 1 already holds this name in another case, so group 2 may not take it.
  GroupRecord steal{"finance", "", 2};
  GroupRecord missing{"Nobody", "", 99};
  GroupRecord same_name_new_case{"LAB-X", "", 2};
  // ModifyGroup finds the group by its id and takes over the name and description given. The codes
  // tell the failures apart: -1 for a name held by another group, -2 for an unknown id, -3 for a
  // null pointer.
  EXPECT_EQ(reg.ModifyGroup(&steal), -1);
  EXPECT_EQ(reg.ModifyGroup(&missing), -2);
  EXPECT_EQ(reg.ModifyGroup(nullptr), -3);
  EXPECT_EQ(reg.ModifyGroup(&rename), 1);
  EXPECT_EQ(reg.FindGroupById(2)->name, "Research");
  // The search for a clashing name has to skip the group being changed, or a group could not
  // change the case of its own name.
  GroupRecord own_name_other_case{"RESEARCH", "", 2};
  EXPECT_EQ(reg.ModifyGroup(&own_name_other_case), 1);
  EXPECT_EQ(reg.ModifyGroup(&same_name_new_case), 1);
}

TEST_F(RegisterTest, DeletingAGroupFreesItsMembers) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  ASSERT_EQ(reg.LoadGroups(), 1);
  ASSERT_EQ(reg.AddGroup({"Doomed", "", 4}), 1);
  ASSERT_EQ(reg.AddGroup({"Stays", "", 5}), 1);
  for (uint32_t id = 1; id <= 3; ++id) {
    MachineRecord m;
    m.name = "M" + std::to_string(id);
    m.machine_id = id;
    ASSERT_EQ(reg.AddOrUpdateMachine(m), 1);
    // Machines 1 and 2 join the group that is deleted below, and machine 3 joins the other one, to
    // show that deletion frees only its own members.
    m.group_id = id == 3 ? 5 : 4;
    ASSERT_EQ(reg.SetMachineGroup(m), 1);
  }
  // The group is matched by id alone, as the blank name shows. Deleting it again finds nothing and
  // answers 0.
  EXPECT_EQ(reg.DeleteGroup({"", "", 4}), 1);
  EXPECT_EQ(reg.DeleteGroup({"", "", 4}), 0);
  EXPECT_FALSE(reg.FindGroupById(4));
  EXPECT_EQ(reg.FindMachineById(1)->group_id, 0u);
  EXPECT_EQ(reg.FindMachineById(2)->group_id, 0u);
  EXPECT_EQ(reg.FindMachineById(3)->group_id, 5u);

  // Leaving a group only clears the membership it names.
  MachineRecord leave;
  leave.machine_id = 3;
  leave.group_id = 4;
  // Machine 3 is in group 5, not 4, so nothing changes, yet the answer is still 1. Only the
  // unknown machine 42 below gives -1.
  EXPECT_EQ(reg.RemoveMachineFromGroup(leave), 1);
  EXPECT_EQ(reg.FindMachineById(3)->group_id, 5u);
  leave.group_id = 5;
  EXPECT_EQ(reg.RemoveMachineFromGroup(leave), 1);
  EXPECT_EQ(reg.FindMachineById(3)->group_id, 0u);
  leave.machine_id = 42;
  EXPECT_EQ(reg.RemoveMachineFromGroup(leave), -1);
  EXPECT_EQ(reg.RemoveGroup({"", "", 5}), 1);
  // A group already gone answers -1 here, where DeleteGroup answers 0.
  EXPECT_EQ(reg.RemoveGroup({"", "", 5}), -1);
}

TEST_F(RegisterTest, DamagedGroupFileKeepsWholeRecords) {
  auto bytes = groups_file({{"Kept", "", 1}, {"Cut", "", 2}});
  // A record takes 100 bytes, so 150 leaves "Kept" whole and "Cut" with half of its bytes.
  bytes.resize(150);
  write("groups.dat", bytes);
  MachineRegister reg(dir_, clock_, &events_);
  ASSERT_EQ(reg.LoadGroups(), 1);
  ASSERT_EQ(reg.Groups().size(), 1u);
  EXPECT_EQ(reg.Groups()[0].name, "Kept");
  // The load still answers 1, but it sets a copy of the damaged file aside under a name of its
  // own.
  EXPECT_EQ(files_starting("groups.dat.damaged").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path("groups.dat.bak")));
  ASSERT_EQ(reg.SaveGroups(), 1);
  EXPECT_FALSE(std::filesystem::exists(path("groups.dat.bak")));  // nothing clean to back up yet
  // The save writes just the one whole record, so the torn half is gone from the file.
  EXPECT_EQ(read_file(path("groups.dat"))->size(), 100u);
}

TEST_F(RegisterTest, GroupNamesGoIntoTheNetworkListFile) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadGroups(), 1);
  ASSERT_EQ(reg.AddGroup({"First", "", 1}), 1);
  ASSERT_EQ(reg.AddGroup({"Second group", "", 2}), 1);
  ASSERT_EQ(reg.AddGroup({"Broken\nname", "", 3}), 1);  // kept without its line break
  ASSERT_EQ(reg.AddGroup({"Third", "", 4}), 1);
  auto ini = IniTreeDb::FromText(path("netlist.dat"), "[Domains]\n");
  ASSERT_TRUE(ini);
  // Success is 0 here, not 1 as in the register's other calls. The tree is also written to its
  // path, which is why the file can be loaded again below.
  EXPECT_EQ(reg.WriteGroupsToIni(*ini), 0);
  auto loaded = IniTreeDb::Load(path("netlist.dat"));
  ASSERT_TRUE(loaded);
  std::string v;
  // Keys are four-digit positions counted from 0, not group ids: the group with id 1 stands under
  // "0000".
  ASSERT_EQ(loaded->GetValue("Groups", "0000", v), 1);
  EXPECT_EQ(v, "First");
  ASSERT_EQ(loaded->GetValue("Groups", "0001", v), 1);
  EXPECT_EQ(v, "Second group");
  ASSERT_EQ(loaded->GetValue("Groups", "0002", v), 1);
  EXPECT_EQ(v, "Broken?name");
  ASSERT_EQ(loaded->GetValue("Groups", "0003", v), 1);
  EXPECT_EQ(v, "Third");
  // Four groups fill "0000" to "0003", so the next key is absent and gives -2.
  EXPECT_EQ(loaded->GetValue("Groups", "0004", v), -2);
}

// Group names and descriptions from a console, the network builder or an old
// groups.dat are kept as machine names are: valid UTF-8 without control bytes,
// cut to their fields.
using StrangerGuardGroups = RegisterTest;

TEST_F(StrangerGuardGroups, NamesAndDescriptionsAreKeptWithoutControlBytes) {
  // Each bad byte becomes one question mark, so CR LF turns into two and the length stays the
  // same. The literal with \x01 is split before "c" because a hex escape takes in the hex digits
  // after it, and "\x01c" would be a single character.
  const struct {
    const char* what;
    std::string given;
    std::string kept;
  } cases[] = {
      {"a line break", "Sales\r\nFloor 2", "Sales??Floor 2"},
      {"a terminal escape", "Lab\x1b[31mRED\x1b[0m", "Lab?[31mRED?[0m"},
      {"a tab stays, DEL and other control bytes do not", "a\tb\x7f\x01" "c", "a\tb??c"},
      {"bytes that are not UTF-8", "caf\xe9 \xff!", "caf? ?!"},
      {"UTF-8 stays", "B\xc3\xbcro", "B\xc3\xbcro"},
  };
  const std::string long_text(200, 'x');
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadGroups(), 1);
  uint32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses two ids, 1 and 2 for the first, 3 and 4 for the next, so AddGroup and
    // ModifyGroup are tried on separate groups.
    const uint32_t added = id++, modified = id++;
    ASSERT_EQ(reg.AddGroup({c.given, "about " + c.given, added}), 1);
    ASSERT_EQ(reg.AddGroup({"Plain " + std::to_string(modified), "", modified}), 1);
    // The "Changed " prefix keeps this name apart from the added group's, which would otherwise
    // clash and give -1.
    GroupRecord changed{"Changed " + c.given, c.given + long_text, modified};
    ASSERT_EQ(reg.ModifyGroup(&changed), 1);
    EXPECT_EQ(reg.FindGroupById(added)->name, c.kept);
    EXPECT_EQ(reg.FindGroupById(added)->description, "about " + c.kept);
    EXPECT_EQ(reg.FindGroupById(modified)->name, "Changed " + c.kept);
    EXPECT_EQ(reg.FindGroupById(modified)->description, (c.kept + long_text).substr(0, 63));
    // Found again by the name as it was given.
    ASSERT_TRUE(reg.FindGroupByName(c.given).has_value());
    // The stored name has question marks where the given one has raw bytes, so the lookup must
    // bring both to the same form.
    EXPECT_EQ(reg.FindGroupByName(c.given)->group_id, added);
  }
  // An old groups.dat that holds such names is cleaned as it loads.
  write("groups.dat", groups_file({{"Old\nname", "two\nlines", 40}}));
  // A new register is needed to read the file just written, since the first one holds the groups
  // added above.
  MachineRegister old(dir_, clock_);
  ASSERT_EQ(old.LoadGroups(), 1);
  ASSERT_EQ(old.Groups().size(), 1u);
  EXPECT_EQ(old.Groups()[0].name, "Old?name");
  EXPECT_EQ(old.Groups()[0].description, "two?lines");
}

}  // namespace
}  // namespace vr::server
