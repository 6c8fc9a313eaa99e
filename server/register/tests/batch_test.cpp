// Batches by name: the first machine of a name in any case, unknown names, and
// additions that never duplicate a name.
#include <gtest/gtest.h>

#include "server/register/tests/register_fixture.h"

namespace vr::server::testing {
namespace {

// Runs the register's two batch calls by name against a fresh register in the fixture's temporary
// folder. Records are added one by one first, then a batch goes in, and the copy from Machines
// shows what changed, in the order the records were added.
class BatchTest : public RegisterTest {};

TEST_F(BatchTest, VisitFindsTheFirstMachineOfANameAndChangesStay) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  ASSERT_EQ(reg.AddMachineEntry("WS01", "", 0, 1), 1);
  ASSERT_EQ(reg.AddMachineEntry("ws01", "", 0, 2), 1);  // a later record of the same name
  ASSERT_EQ(reg.AddMachineEntry("srv", "", 0, 3), 1);
  std::vector<uint32_t> seen;
  reg.VisitMachinesByName({"ws01", "nobody", "SRV", "Ws01"}, [&](size_t i, MachineRecord* m) {
    seen.push_back(m ? m->ipv4 : 0);
    // The index is the position in the list of names, not the record's: "ws01" at 0 stores 10,
    // "SRV" at 2 stores 12 and "Ws01" at 3 overwrites the 10 with 13.
    if (m) m->group_id = static_cast<uint32_t>(10 + i);
  });
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 0, 3, 1}));
  const auto all = reg.Machines();
  EXPECT_EQ(all[0].group_id, 13u) << "the last visit of the name wins";
  EXPECT_EQ(all[1].group_id, 0u) << "only the first record of a name is visited";
  EXPECT_EQ(all[2].group_id, 12u);
}

TEST_F(BatchTest, EntriesAreAddedOnceAndCutLikeSingleEntries) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  ASSERT_EQ(reg.AddMachineEntry("known", "", 0, 1), 1);
  const std::string long_name(40, 'n');
  const std::string long_os(300, 'o');
  // Only two of the four count: "KNOWN" matches a stored name, and "NEW1" matches an entry added
  // earlier in this same batch.
  EXPECT_EQ(reg.AddMachineEntriesIfNew({{"KNOWN", "x", 5, 9}, {"new1", "os", 5, 7}, {"NEW1", "", 6, 8},
                                        {long_name, long_os, 5, 0}}),
            2);
  const auto all = reg.Machines();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].ipv4, 1u) << "a known name is left alone";
  EXPECT_EQ(all[1].name, "new1");
  EXPECT_EQ(all[1].group_id, 5u);
  EXPECT_EQ(all[1].ipv4, 7u);
  // AddMachineEntry appends even when the name exists, so record 3 holds the same input as record
  // 2.
  ASSERT_EQ(reg.AddMachineEntry(long_name, long_os, 5, 0), 1);
  EXPECT_EQ(reg.Machines()[2], reg.Machines()[3]) << "cut as AddMachineEntry cuts";
}

}  // namespace
}  // namespace vr::server::testing
