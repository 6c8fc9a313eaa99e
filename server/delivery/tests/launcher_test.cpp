// The launcher: the per-machine step for each kind of machine, the launch
// loop over explicit machines and groups, and the single-target task file.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "server/delivery/task_delivery.h"
#include "server/delivery/tests/delivery_fixture.h"

namespace vr::delivery::testing {
namespace {

// Tests delivery from a single machine up to a whole launch, then the helpers that derive one task
// file from another. For one machine, a delivery leaves a copy of the task and a package in the
// pending folder, a record in the running-task table and a notice on the queue, or a part of
// these, depending on the machine. A launch does this for the machines under [Destination] and the
// members of the target groups, writes the list of reached machines back to the task file and
// tells the console. No sender runs here, so the notices stay queued and can be counted.
constexpr uint32_t kTask = 0x10000005;
constexpr uint32_t kMachine = 0x0A0B0C0D;
constexpr uint32_t kAddr = 0x7F0A0101;  // 127.10.1.1

class LauncherTest : public DeliveryTest {
 protected:
  // Declared before launcher_, which is constructed with it.
  TaskNoticeQueue pending_;
  TaskDelivery launcher_{ctx_, pending_};
};

// The flags up to already_waiting set the scene and the rest is expected. The record and notice
// details are compared only when their counts are above 0, so in the other rows their zeros mean
// nothing.
struct StepCase {
  const char* what;
  bool in_register;
  bool online;
  bool deleted;
  bool wait_for_client;
  bool already_waiting;  // a record of the same template already waits for this machine
  // expected
  MachineStep step;
  int records;              // records of the machine after the step
  int32_t countdown;        // of the last record
  uint32_t state;           // of the last record
  bool files;               // per-machine copy and package
  int notices;              // on the pending queue
  uint32_t hold;            // of the notice
};

TEST_F(LauncherTest, PerMachineStepByKindOfMachine) {
  // A deleted machine gets nothing, whether online or waited for. An online one is queued and the
  // wait bit makes no difference. For an offline one the bit decides: without it there is just a
  // record with countdown -10, with it the delivery is queued with state 0xE00 and hold 1.
  const StepCase cases[] = {
      {"online", true, true, false, false, false, MachineStep::kQueued, 1, 10, 0xC14, true, 1, 0},
      {"online, wait bit set", true, true, false, true, false, MachineStep::kQueued, 1, 10, 0xC14, true, 1, 0},
      {"offline", true, false, false, false, false, MachineStep::kOfflineRecord, 1, -10, 0xC14, false, 0, 0},
      {"offline, waits for the client", true, false, false, true, false, MachineStep::kQueued, 1, 10, 0xE00, true, 1,
       1},
      {"offline, same template already waits", true, false, false, true, true, MachineStep::kAlreadyWaiting, 1, 10,
       0xE00, true, 0, 0},
      {"deleted, waits for the client", true, false, true, true, false, MachineStep::kDeleted, 0, 0, 0, false, 0, 0},
      {"deleted but online", true, true, true, false, false, MachineStep::kDeleted, 0, 0, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so files, register entry, records and notices of the previous
    // case have to go first. Removing the machine finds nothing in the first round, hence the
    // ignored result.
    std::filesystem::remove_all(pending_dir());
    std::filesystem::create_directories(pending_dir());
    (void)machines_.RemoveMachineById(kMachine);
    table_.with_lock([](tasks::ActiveTaskTable::Locked& t) { t.records().clear(); });
    proto::TaskNotice drain;
    // pop gives 0 for as long as it hands out a notice, so the loop ends with the queue empty.
    while (pending_.pop(&drain) == 0) {
    }

    if (c.in_register) add_machine(kMachine, kAddr, "HOST1", c.online);
    if (c.deleted) {
      ASSERT_EQ(machines_.SetMachineDeletedById(kMachine, 1), 1);
    }
    // The wait is a bit added to the event's kind, so the low value 1 stays the same in both
    // forms.
    const uint32_t kind = c.wait_for_client ? 1 | proto::kSchedKindWaitForClient : 1;
    if (c.already_waiting) {
      // The waiting record belongs to another task and spells the template in lower case. The
      // match therefore has to go by template name without regard to case, not by task id.
      ASSERT_EQ(table_.AddActiveTask(kMachine, 0x10000001, 8100, event(kind), 10, "weekly scan", kAddr), 0);
      table_.SetActiveTaskState(0x10000001, kMachine, 0xE00);
    }
    write_task(kTask, {kMachine});
    // The delivery step works on a loaded tree, so the task file must be written before this line.
    auto task = IniTreeDb::Load(task_file_path(pending_dir(), kTask));
    ASSERT_TRUE(task);

    EXPECT_EQ(launcher_.deliver_to_machine(*task, kTask, event(kind), kMachine), c.step);

    auto recs = records_of(kMachine);
    // Has to be an ASSERT: recs.back() below needs at least one record when the case expects any.
    ASSERT_EQ(static_cast<int>(recs.size()), c.records);
    if (c.records > 0) {
      const auto& r = recs.back();
      EXPECT_EQ(r.countdown, c.countdown);
      EXPECT_EQ(r.state(), c.state);
      // A record that already waited keeps its own (lower-case) template name.
      EXPECT_EQ(r.template_name, c.already_waiting ? "weekly scan" : "Weekly Scan");
      EXPECT_EQ(r.qcomm_id, 8100u);
      EXPECT_EQ(r.ipv4, kAddr);
    }
    // Files and notices are separate expectations: when the same template already waits, the copy
    // and the package are still written although no notice is queued.
    EXPECT_EQ(exists(machine_task_file_path(pending_dir(), kTask, kMachine)), c.files);
    EXPECT_EQ(exists(machine_package_path(pending_dir(), kTask, kMachine)), c.files);
    const auto notices = pending_.notices();
    ASSERT_EQ(static_cast<int>(notices.size()), c.notices);
    if (c.notices > 0) {
      EXPECT_EQ(notices[0].hold, c.hold);
      EXPECT_EQ(notices[0].task_id, kTask);
      EXPECT_EQ(notices[0].machine_id, kMachine);
      EXPECT_EQ(notices[0].ipv4, kAddr);
      // Both zeros mark a notice that has not been sent yet.
      EXPECT_EQ(notices[0].send_count, 0u);
      EXPECT_EQ(notices[0].last_send_time, 0u);
      EXPECT_EQ(notices[0].package_path, machine_package_path(pending_dir(), kTask, kMachine));
    }
  }
}

TEST_F(LauncherTest, PerMachineCopyCarriesTheMachineAndItsPackageUnpacks) {
  add_machine(kMachine, kAddr, "HOST1");
  // The task already lists an executed machine, so that the check below can show the section being
  // left out of the machine's copy.
  write_task(kTask, {kMachine}, {}, 8100, "\n[Executed_Machines]\n0000\t= 0A0B0C0D\n");
  auto task = IniTreeDb::Load(task_file_path(pending_dir(), kTask));
  ASSERT_TRUE(task);
  ASSERT_EQ(launcher_.deliver_to_machine(*task, kTask, event(), kMachine), MachineStep::kQueued);

  auto copy = IniTreeDb::Load(machine_task_file_path(pending_dir(), kTask, kMachine));
  ASSERT_TRUE(copy);
  // The address is written from the highest byte down: 0x7F0A0101 gives 7F, 0A, 01, 01, which is
  // 127.10.1.1.
  EXPECT_EQ(value_of(*copy, "Task", "Machine_ip"), "127.10.1.1");
  EXPECT_EQ(value_of(*copy, "Task", "Machine_id"), "0A0B0C0D");
  EXPECT_EQ(value_of(*copy, "Task", "Machine_name"), "HOST1");
  EXPECT_FALSE(copy->HasSection("Executed_Machines"));

  // The package's first member is the per-machine file, as the agent expects.
  const std::string unpacked = dir_.file("unpacked");
  std::filesystem::create_directories(unpacked);
  ASSERT_EQ(UnpackTaskPackage(machine_package_path(pending_dir(), kTask, kMachine), unpacked), 1);
  std::vector<PackedMemberInfo> members;
  ASSERT_EQ(PackageList(machine_package_path(pending_dir(), kTask, kMachine), &members), 1);
  ASSERT_FALSE(members.empty());
  // The name joins task and machine as eight hex digits each, in lower case: 0x10000005 and
  // 0x0A0B0C0D. The Machine_id value inside the file is in upper case.
  EXPECT_EQ(members[0].header.name, "100000050a0b0c0d.tsk");
}

// A launch packs the task's dependencies once for all its machines; each
// machine's package still holds its own copy of the task first, and is the
// package BuildTaskPackage makes of that copy.
using ServerCostLaunch = LauncherTest;
TEST_F(ServerCostLaunch, EachMachinesPackageIsThePackageOfItsOwnCopy) {
  // The dependency is listed by bare name, so the file has to lie in the pending folder to be
  // found.
  ASSERT_TRUE(write_file_atomic(pending_dir() + "/tool.bat", std::string(70000, 'r') + "un"));
  const std::vector<uint32_t> ids = {0x0A000001, 0x0A000002, 0x0A000003};
  for (uint32_t id : ids) add_machine(id, 0x7F0A0100 + (id & 0xFF), "HOST" + std::to_string(id & 0xFF));
  write_task(kTask, ids, {}, 8100, "\n[Dependencies]\n0000\t= tool.bat\n");
  ASSERT_EQ(launcher_.SendPendingTask(kTask, event()), 0);
  for (uint32_t id : ids) {
    SCOPED_TRACE(id);
    const std::string package = machine_package_path(pending_dir(), kTask, id);
    std::vector<PackedMemberInfo> members;
    ASSERT_EQ(PackageList(package, &members), 1);
    ASSERT_EQ(members.size(), 2u);
    char first[32];
    std::snprintf(first, sizeof first, "%08x%08x.tsk", kTask, id);
    EXPECT_EQ(members[0].header.name, first);
    EXPECT_EQ(members[1].header.name, "tool.bat");
    const std::string alone = dir_.file("alone.xip");
    // Packs the copy that the launch left on disk once more by itself. Comparing whole files works
    // only as long as packing the same input gives the same bytes, so a time stamp in the package
    // would break this test.
    ASSERT_EQ(BuildTaskPackage(machine_task_file_path(pending_dir(), kTask, id), alone), 1);
    EXPECT_EQ(read_file(package), read_file(alone));
  }
  EXPECT_EQ(pending_.count(), ids.size());
}

TEST_F(LauncherTest, TaskWithoutQcommIdEndsTheDestinationLoop) {
  add_machine(1, 0x7F0A0101, "A");
  add_machine(2, 0x7F0A0102, "B");
  // The final 0 leaves the qCommID out of the task file.
  write_task(kTask, {1, 2}, {}, 0);
  // The launch still reports 0. The first machine's copy is written before the missing id is
  // noticed, and the loop then stops instead of trying machine 2.
  ASSERT_EQ(launcher_.SendPendingTask(kTask, event()), 0);
  // The first machine got its files but no record or notice; the second nothing.
  EXPECT_TRUE(exists(machine_task_file_path(pending_dir(), kTask, 1)));
  EXPECT_FALSE(exists(machine_task_file_path(pending_dir(), kTask, 2)));
  EXPECT_TRUE(table_.records().empty());
  EXPECT_EQ(pending_.count(), 0u);
}

TEST_F(LauncherTest, LaunchListsMachinesSkipsUnknownOnesAndTellsTheConsole) {
  add_machine(1, 0x7F0A0101, "A");
  add_machine(3, 0x7F0A0103, "C");
  write_task(kTask, {1, 2 /* not in the register */, 3});
  ASSERT_EQ(launcher_.SendPendingTask(kTask, event()), 0);

  // Loaded again from disk, because the launch writes [Executed_Machines] into the task file
  // itself.
  auto task = IniTreeDb::Load(task_file_path(pending_dir(), kTask));
  ASSERT_TRUE(task);
  // Unknown machine 2 uses up no index, so machine 3 follows at 0001. Next to the numbered entries
  // the launch writes the keys that describe the section as a list item.
  const std::pair<const char*, const char*> listed[] = {
      {"0000", "00000001"}, {"0001", "00000003"}, {"0002", "<none>"}, {"List", "Executed_Machines"},
      {"IType", "PathListItem_Template"}, {"Parent", "null"}, {"Type", "list"}, {"State", "1"}, {"Value", "0"}};
  for (const auto& [key, value] : listed) EXPECT_EQ(value_of(*task, "Executed_Machines", key), value) << key;

  EXPECT_EQ(table_.records().size(), 2u);
  EXPECT_EQ(pending_.count(), 2u);
  ASSERT_EQ(console_.of(proto::kMsgTaskLaunched).size(), 1u);
  EXPECT_TRUE(console_.of(proto::kMsgTaskLaunched)[0].data.empty());
}

// A task launched again (a recurring event) already lists machines under
// [Executed_Machines]: this launch's keys take their new values, the others
// stay. A [Destination] entry may name its machine through a reference.
TEST_F(LauncherTest, LaunchAgainReplacesListedKeysAndKeepsTheRest) {
  add_machine(1, 0x7F0A0101, "A");
  add_machine(3, 0x7F0A0103, "C");
  add_machine(5, 0x7F0A0105, "E");
  // With no groups given, the first extra line continues [Destination] as entry 0001, and its
  // reference leads to 00000003 under [Other]. The launch thus reaches machines 5 and 3, which
  // replace 00000009 and 00000008, while 0002 keeps 00000007.
  write_task(kTask, {5}, {}, 8100,
             "0001\t= %Other:machine\n"
             "\n[Other]\nmachine\t= 00000003\n"
             "\n[Executed_Machines]\n0000\t= 00000009\n0001\t= 00000008\n0002\t= 00000007\n"
             "Parent\t= null\nName\t= \"Target(s)\"\n");
  ASSERT_EQ(launcher_.SendPendingTask(kTask, event()), 0);
  auto task = IniTreeDb::Load(task_file_path(pending_dir(), kTask));
  ASSERT_TRUE(task);
  const std::pair<const char*, const char*> listed[] = {
      {"0000", "00000005"}, {"0001", "00000003"}, {"0002", "00000007"}, {"0003", "<none>"},
      {"Parent", "null"},   {"Name", "Target(s)"}, {"List", "Executed_Machines"}};
  for (const auto& [key, value] : listed) EXPECT_EQ(value_of(*task, "Executed_Machines", key), value) << key;
  EXPECT_EQ(task->SectionKeys("Executed_Machines").size(), 10u);  // 0000-0002 and the seven item keys
  EXPECT_EQ(records_of(5).size(), 1u);
  EXPECT_EQ(records_of(3).size(), 1u);
  // Machine 7 stays listed from the earlier launch but is not delivered to again, so there are two
  // notices and not three.
  EXPECT_EQ(pending_.count(), 2u);
}

TEST_F(LauncherTest, EmptyTaskLaunchesNothingButStillTellsTheConsole) {
  write_task(kTask, {});
  ASSERT_EQ(launcher_.SendPendingTask(kTask, event()), 0);
  auto task = IniTreeDb::Load(task_file_path(pending_dir(), kTask));
  ASSERT_TRUE(task);
  // The section is created only when a machine is listed, so a launch that reaches nobody adds
  // none.
  EXPECT_FALSE(task->HasSection("Executed_Machines"));
  EXPECT_EQ(console_.of(proto::kMsgTaskLaunched).size(), 1u);
}

TEST_F(LauncherTest, MissingTaskFileFailsAndChangesNothing) {
  EXPECT_EQ(launcher_.SendPendingTask(kTask, event()), -1);
  // Unlike the empty task above, a task whose file cannot be loaded sends no launch message.
  EXPECT_TRUE(console_.sent.empty());
  EXPECT_TRUE(table_.records().empty());
}

TEST_F(LauncherTest, GroupMemberAlreadyListedDoesNotUseAnIndex) {
  constexpr uint32_t kGroup = 7;
  add_machine(1, 0x7F0A0101, "A", true, kGroup);
  add_machine(2, 0x7F0A0102, "B", true, kGroup);
  add_machine(3, 0x7F0A0103, "C", true, kGroup);
  // Machine 2 is named explicitly as well: the explicit loop lists it at 0000,
  // the group walk skips it and gives 0001 and 0002 to 1 and 3.
  write_task(kTask, {2}, {kGroup});
  ASSERT_EQ(launcher_.SendPendingTask(kTask, event()), 0);
  auto task = IniTreeDb::Load(task_file_path(pending_dir(), kTask));
  ASSERT_TRUE(task);
  const std::pair<const char*, const char*> listed[] = {
      {"0000", "00000002"}, {"0001", "00000001"}, {"0002", "00000003"}, {"0003", "<none>"}};
  for (const auto& [key, id] : listed) EXPECT_EQ(value_of(*task, "Executed_Machines", key), id) << key;
  // One record per machine: the skipped member got no second delivery.
  EXPECT_EQ(records_of(2).size(), 1u);
  // Three machines give three records, although machine 2 is named twice.
  EXPECT_EQ(table_.records().size(), 3u);

  // Directly: a listed member answers -1, a new one 0 and takes the index.
  EXPECT_EQ(launcher_.SendPendingTaskToMachine(kGroup, *task, kTask, event(), 3, 1), -1);
  add_machine(4, 0x7F0A0104, "D", true, kGroup);
  // The last two arguments are the index to use and the machine. Index 3 is still free, because
  // the refused call for machine 1 did not take it.
  EXPECT_EQ(launcher_.SendPendingTaskToMachine(kGroup, *task, kTask, event(), 3, 4), 0);
  // Read from the tree in memory, which the direct call changes; the task file is not loaded again
  // here.
  EXPECT_EQ(value_of(*task, "Executed_Machines", "0003"), "00000004");
}

TEST_F(LauncherTest, SingleTargetTaskFileAndCopy) {
  add_machine(kMachine, kAddr, "HOST1");
  // The source names two other machines, a group and an executed machine, all of which must be
  // gone from the new file. The target itself need not be among its destinations.
  write_task(kTask, {1, 2}, {5}, 8100, "\n[Executed_Machines]\n0000\t= 00000001\n");
  ASSERT_EQ(MakeSingleTargetTaskFile(pending_dir(), kTask, kTask + 1, kMachine, machines_), 1);
  auto t = IniTreeDb::Load(task_file_path(pending_dir(), kTask + 1));
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->HasSection("Target_Groups"));
  EXPECT_FALSE(t->HasSection("Executed_Machines"));
  // Entry 0001 being absent shows that the old list is replaced as a whole, not just overwritten
  // at 0000. The machine's name and address come from the register.
  const std::tuple<const char*, const char*, const char*> values[] = {
      {"Destination", "0000", "0A0B0C0D"}, {"Destination", "0001", "<none>"},
      {"Destination", "Parent", "mynull"},  {"Destination", "List", "Destination"},
      {"Task", "Machine_name", "HOST1"},    {"Task", "Machine_ip", "127.10.1.1"},
      {"Task", "Machine_id", "0A0B0C0D"}};
  for (const auto& [section, key, value] : values) EXPECT_EQ(value_of(*t, section, key), value) << key;

  // Both helpers give 1 on success and 0 when the source task has no file.
  EXPECT_EQ(MakeSingleTargetTaskFile(pending_dir(), 0x1234, kTask + 2, kMachine, machines_), 0);
  EXPECT_EQ(CopyTaskFile(pending_dir(), kTask, kTask + 3), 1);
  // The plain copy is the same byte for byte, so unlike the single-target file it keeps its groups
  // and executed machines.
  EXPECT_EQ(read_file(task_file_path(pending_dir(), kTask + 3)), read_file(task_file_path(pending_dir(), kTask)));
  EXPECT_EQ(CopyTaskFile(pending_dir(), 0x1234, kTask + 4), 0);
}

}  // namespace
}  // namespace vr::delivery::testing
