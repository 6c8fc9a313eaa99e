// The group register: names unique without regard to case, id allocation,
// modification codes, deletion freeing members, the group file and its list
// in the network list file.
#include <gtest/gtest.h>

#include "common/ini/ini_tree.h"
#include "register_fixture.h"

namespace vr::server {
namespace {

using testing::RegisterTest;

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
  EXPECT_EQ(reg.CreateGroup({"New", "made by the console", 0}), 13);
  EXPECT_EQ(reg.FindGroupByName("new")->group_id, 13u);
  // CreateGroup saved the file.
  MachineRegister again(dir_, clock_);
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
  const AddCase adds[] = {{{"FINANCE", "", 7}, -1}, {{"finance ", "", 7}, 1}, {{"Other", "", 2}, -2}};
  for (const auto& c : adds) EXPECT_EQ(reg.AddGroup(c.g), c.want) << c.g.name;
  EXPECT_EQ(reg.CreateGroup({"lab", "", 0}), -1);

  GroupRecord rename{"Research", "renamed", 2};
  GroupRecord steal{"finance", "", 2};
  GroupRecord missing{"Nobody", "", 99};
  GroupRecord same_name_new_case{"LAB-X", "", 2};
  EXPECT_EQ(reg.ModifyGroup(&steal), -1);
  EXPECT_EQ(reg.ModifyGroup(&missing), -2);
  EXPECT_EQ(reg.ModifyGroup(nullptr), -3);
  EXPECT_EQ(reg.ModifyGroup(&rename), 1);
  EXPECT_EQ(reg.FindGroupById(2)->name, "Research");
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
    m.group_id = id == 3 ? 5 : 4;
    ASSERT_EQ(reg.SetMachineGroup(m), 1);
  }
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
  EXPECT_EQ(reg.RemoveMachineFromGroup(leave), 1);
  EXPECT_EQ(reg.FindMachineById(3)->group_id, 5u);
  leave.group_id = 5;
  EXPECT_EQ(reg.RemoveMachineFromGroup(leave), 1);
  EXPECT_EQ(reg.FindMachineById(3)->group_id, 0u);
  leave.machine_id = 42;
  EXPECT_EQ(reg.RemoveMachineFromGroup(leave), -1);
  EXPECT_EQ(reg.RemoveGroup({"", "", 5}), 1);
  EXPECT_EQ(reg.RemoveGroup({"", "", 5}), -1);
}

TEST_F(RegisterTest, DamagedGroupFileKeepsWholeRecords) {
  auto bytes = groups_file({{"Kept", "", 1}, {"Cut", "", 2}});
  bytes.resize(150);
  write("groups.dat", bytes);
  MachineRegister reg(dir_, clock_, &events_);
  ASSERT_EQ(reg.LoadGroups(), 1);
  ASSERT_EQ(reg.Groups().size(), 1u);
  EXPECT_EQ(reg.Groups()[0].name, "Kept");
  EXPECT_EQ(files_starting("groups.dat.damaged").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path("groups.dat.bak")));
  ASSERT_EQ(reg.SaveGroups(), 1);
  EXPECT_FALSE(std::filesystem::exists(path("groups.dat.bak")));  // nothing clean to back up yet
  EXPECT_EQ(read_file(path("groups.dat"))->size(), 100u);
}

TEST_F(RegisterTest, GroupNamesGoIntoTheNetworkListFile) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadGroups(), 1);
  ASSERT_EQ(reg.AddGroup({"First", "", 1}), 1);
  ASSERT_EQ(reg.AddGroup({"Second group", "", 2}), 1);
  ASSERT_EQ(reg.AddGroup({"Broken\nname", "", 3}), 1);  // a line break the file cannot hold
  ASSERT_EQ(reg.AddGroup({"Third", "", 4}), 1);
  auto ini = IniTreeDb::FromText(path("netlist.dat"), "[Domains]\n");
  ASSERT_TRUE(ini);
  EXPECT_EQ(reg.WriteGroupsToIni(*ini), 0);
  auto loaded = IniTreeDb::Load(path("netlist.dat"));
  ASSERT_TRUE(loaded);
  std::string v;
  ASSERT_EQ(loaded->GetValue("Groups", "0000", v), 1);
  EXPECT_EQ(v, "First");
  ASSERT_EQ(loaded->GetValue("Groups", "0001", v), 1);
  EXPECT_EQ(v, "Second group");
  ASSERT_EQ(loaded->GetValue("Groups", "0002", v), 1);  // numbered on without a gap
  EXPECT_EQ(v, "Third");
  EXPECT_EQ(loaded->GetValue("Groups", "0003", v), -2);
}

}  // namespace
}  // namespace vr::server
