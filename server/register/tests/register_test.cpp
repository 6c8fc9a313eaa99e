// The machine register: loading (duplicates, damaged files, backups), agents'
// reports, address lookups, walks, the online countdown and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "register_fixture.h"

namespace vr::server {
namespace {

using testing::RegisterTest;

// The file holds five records in the order a, a_again, b, b_again, c. The load drops the second
// and fourth, and the survivors keep their file order, so they answer at indexes 0, 1 and 2.
TEST_F(RegisterTest, LoadKeepsFirstOfDuplicatesAndStartsEveryMachineOffline) {
  auto a = machine("ALPHA", 1, 0x7F060001);
  // A running countdown goes into the record on purpose: a register that took it over from the
  // file would show a machine as online before any agent has reported.
  a.countdown = 10;
  auto a_again = machine("ALPHA-COPY", 1);  // same id: dropped
  auto b = machine("beta", 0, 0x7F060002);
  b.countdown = 7;
  auto b_again = machine("BETA", 0);  // id 0, same name ignoring case: dropped
  auto c = machine("GAMMA", 3);
  c.deleted = 1;
  write("machines.dat", machines_file({a, a_again, b, b_again, c}));

  MachineRegister reg(dir_, clock_, &events_);
  // A load answers 1 even when it had to drop records; only the checks on the list below show what
  // was kept.
  ASSERT_EQ(reg.LoadMachines(), 1);
  auto all = reg.Machines();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "ALPHA");
  EXPECT_EQ(all[1].name, "beta");
  EXPECT_EQ(all[2].name, "GAMMA");
  for (const auto& m : all) EXPECT_EQ(m.countdown, 0) << m.name;
  EXPECT_FALSE(reg.IsMachineOnline(1));
  EXPECT_EQ(reg.CountOnlineMachines(), 0);
  // Machines() still lists the marked record, while this count leaves it out: 3 records less 1
  // marked gives 2.
  EXPECT_EQ(reg.MachineRecordCount(), 2);  // GAMMA is marked deleted
}

// Follows the backup over two saves after a damaged load. The first save must not touch it,
// because it may be the better copy; from the second save on, the file on disk is the register's
// own and may replace it.
TEST_F(RegisterTest, ShortLastRecordKeepsWholeRecordsSetsFileAsideAndSparesTheBackup) {
  // The backup holds a name that is in neither record of the main file, so a fallback to it would
  // show at once in the list.
  auto good_backup = machines_file({machine("OLD", 9)});
  write("machines.dat.bak", good_backup);
  auto bytes = machines_file({machine("ONE", 1), machine("TWO", 2)});
  bytes.resize(bytes.size() - 100);  // the second record is cut short
  write("machines.dat", bytes);

  MachineRegister reg(dir_, clock_, &events_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  auto all = reg.Machines();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "ONE");
  EXPECT_EQ(files_starting("machines.dat.damaged").size(), 1u);

  // The save writes the whole records and leaves the good backup alone.
  ASSERT_EQ(reg.SaveMachines(), 1);
  EXPECT_EQ(*read_file(path("machines.dat.bak")), good_backup);
  // Building the expected bytes from the loaded record checks the whole file, including that
  // nothing of the cut record TWO was written back.
  EXPECT_EQ(*read_file(path("machines.dat")), machines_file({all[0]}));
  // The next save copies our own clean file to the backup.
  ASSERT_EQ(reg.SaveMachines(), 1);
  EXPECT_EQ(*read_file(path("machines.dat.bak")), machines_file({all[0]}));
}

TEST_F(RegisterTest, DamagedFileWithoutWholeRecordsFallsBackToTheBackup) {
  write("machines.dat.bak", machines_file({machine("FROM-BACKUP", 5)}));
  // These 100 bytes do not make up one whole record, so there is nothing to keep and the load
  // turns to the backup. One whole record would have been enough to stay with the main file, as
  // the test before shows.
  write("machines.dat", std::vector<uint8_t>(100, 0x41));
  MachineRegister reg(dir_, clock_, &events_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  ASSERT_EQ(reg.Machines().size(), 1u);
  EXPECT_EQ(reg.Machines()[0].name, "FROM-BACKUP");
  EXPECT_EQ(files_starting("machines.dat.damaged").size(), 1u);
}

// Two starts share one folder. The first finds neither file and must still count as loaded, since
// a failed load would block the save; the second finds only a backup.
TEST_F(RegisterTest, MissingFileIsRestoredFromBackupAndNeitherGivesAnEmptyRegister) {
  {
    // No event sink is given here, so the register has to work without one.
    MachineRegister reg(dir_, clock_);
    ASSERT_EQ(reg.LoadMachines(), 1);
    EXPECT_TRUE(reg.Machines().empty());
    EXPECT_EQ(reg.SaveMachines(), 1);  // an empty but loaded register saves
  }
  // The save above has just written machines.dat. It must go, or the second register would load
  // that empty file instead of looking for a missing one.
  std::filesystem::remove(path("machines.dat"));
  write("machines.dat.bak", machines_file({machine("KEPT", 4)}));
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  ASSERT_EQ(reg.Machines().size(), 1u);
  // No save ran on this register, so the file can only have been put back by the load itself.
  EXPECT_TRUE(std::filesystem::exists(path("machines.dat")));
}

// A zero-length file is treated like a missing one: with records in the backup it must not pass
// for a valid empty register. Only when the backup is empty too does the load give 0 machines.
TEST_F(RegisterTest, EmptyOrMissingFileBesideABackupWithRecordsComesBackFromIt) {
  const auto backup = machines_file({machine("ONE", 1), machine("TWO", 2)});
  struct Case {
    const char* what;
    bool file_present;  // a zero-length machines.dat
    std::vector<uint8_t> backup;
    size_t loaded;
  } cases[] = {
      {"missing file, backup with records", false, backup, 2},
      {"zero-length file, backup with records", true, backup, 2},
      {"zero-length file, empty backup", true, {}, 0},
  };
  for (const auto& c : cases) {
    // Each case starts from a bare folder, otherwise the files saved by the case before would
    // decide the load.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (c.file_present) write("machines.dat", {});
    write("machines.dat.bak", c.backup);
    {
      MachineRegister reg(dir_, clock_, &events_);
      ASSERT_EQ(reg.LoadMachines(), 1) << c.what;
      EXPECT_EQ(reg.Machines().size(), c.loaded) << c.what;
      // A save after the load never puts fewer records in the backup.
      ASSERT_EQ(reg.SaveMachines(), 1) << c.what;
    }
    // The backup must be byte for byte what it was, after both the load and the save. Had the save
    // copied a zero-length main file over it, the two records would be gone.
    EXPECT_EQ(*read_file(path("machines.dat.bak")), c.backup) << c.what;
    // A second register reads what the first one saved, which shows that the recovered records
    // also reached machines.dat.
    MachineRegister again(dir_, clock_, &events_);
    ASSERT_EQ(again.LoadMachines(), 1) << c.what;
    EXPECT_EQ(again.Machines().size(), c.loaded) << c.what;
  }
}

// A file that exists but cannot be read is a different case from a missing one: the load answers
// -1 instead of 1, and the save then refuses with 0, so an empty list never overwrites data that
// could still be recovered.
TEST_F(RegisterTest, UnreadableFileIsNeverReplacedByAnEmptySave) {
  std::filesystem::create_directory(path("machines.dat"));  // exists, cannot be read as a file
  MachineRegister reg(dir_, clock_, &events_);
  EXPECT_EQ(reg.LoadMachines(), -1);
  EXPECT_EQ(reg.SaveMachines(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(path("machines.dat")));
  ASSERT_FALSE(events_.logs.empty());
  // The reason is expected in the last log line, so neither the load nor the refused save may log
  // anything after it.
  EXPECT_NE(events_.logs.back().find("is not a regular file"), std::string::npos) << events_.logs.back();
}

// Whole records in the damaged file win over the backup even when the backup has more of them. The
// log has to tell the operator, who may want to choose otherwise.
TEST_F(RegisterTest, DamagedFileSaysWhenItsBackupHoldsMoreWholeRecords) {
  write("machines.dat.bak", machines_file({machine("A", 1), machine("B", 2), machine("C", 3)}));
  auto bytes = machines_file({machine("A", 1), machine("B", 2)});
  // One missing byte is enough to make the second record incomplete: 1 whole record stays, against
  // 3 in the backup.
  bytes.resize(bytes.size() - 1);
  write("machines.dat", bytes);
  MachineRegister reg(dir_, clock_, &events_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  EXPECT_EQ(reg.Machines().size(), 1u);  // the damaged file's whole records are newer
  bool said = false;
  // Both counts must stand in the same log line; two separate lines with one count each would not
  // pass.
  for (const auto& l : events_.logs) said = said || (l.find("keeps 1 whole records") != std::string::npos &&
                                                     l.find("holds 3") != std::string::npos);
  EXPECT_TRUE(said);
}

TEST_F(RegisterTest, SaveRefreshesBackupFromTheCleanFileAndRoundTrips) {
  write("machines.dat", machines_file({machine("FIRST", 1)}));
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  ASSERT_EQ(reg.AddOrUpdateMachine(machine("SECOND", 2, 0x7F060002)), 1);
  ASSERT_EQ(reg.SaveMachines(), 1);
  // The backup gets the file as it was before this save, so it has FIRST only. It lags one save
  // behind the register.
  EXPECT_EQ(*read_file(path("machines.dat.bak")), machines_file({machine("FIRST", 1)}));

  MachineRegister again(dir_, clock_);
  ASSERT_EQ(again.LoadMachines(), 1);
  auto all = again.Machines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].name, "SECOND");
  EXPECT_EQ(all[1].ipv4, 0x7F060002u);
  EXPECT_EQ(all[1].countdown, 0);  // offline again after a restart
}

// A report is matched by id first and by name ignoring case next, and is added when neither fits.
// Each case loads the same two stored machines and sends one report.
TEST_F(RegisterTest, AgentReportsUpdateByIdByNameOrAddANewMachine) {
  struct Case {
    const char* what;
    MachineRecord report;
    size_t want_count;
    uint32_t want_id;
    uint32_t want_group;
    std::string want_name;
    int8_t want_type;
    uint32_t want_version;
  };
  auto report = [](std::string name, uint32_t id) {
    MachineRecord m;
    m.name = std::move(name);
    m.machine_id = id;
    m.os_name = "New OS";
    m.agent_version = 0x2060001;
    m.parent_server = 0x7F060009;
    m.ipv4 = 0x7F060077;
    m.machine_type = 2;
    m.group_id = 99;  // an agent's group never overrides the console's
    m.deleted = 1;
    return m;
  };
  // An id match takes the new name, type and version. A name match keeps the stored spelling, so
  // "pc-ten" stays "PC-TEN", and takes the id, even 0. With the new id 55 the type stays 1 but the
  // version changes; with id 0 it is the other way round. The group stays 4 in the first three
  // cases, and the new machine gets 0, not the reported 99.
  const Case cases[] = {
      {"same id, new name", report("RENAMED", 10), 2, 10, 4, "RENAMED", 2, 0x2060001},
      {"same name, new id", report("pc-ten", 55), 2, 55, 4, "PC-TEN", 1, 0x2060001},
      {"same name, id 0", report("PC-TEN", 0), 2, 0, 4, "PC-TEN", 2, 0x2050000},
      {"new machine", report("NEWBOX", 77), 3, 77, 0, "NEWBOX", 2, 0x2060001},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path("machines.dat"));
    auto stored = machine("PC-TEN", 10, 0x7F060010, 4);
    stored.os_name = "Old OS";
    stored.agent_version = 0x2050000;
    stored.machine_type = 1;
    write("machines.dat", machines_file({stored, machine("OTHER", 11)}));
    MachineRegister reg(dir_, clock_);
    ASSERT_EQ(reg.LoadMachines(), 1);
    ASSERT_EQ(reg.AddOrUpdateMachine(c.report), 1) << c.what;
    auto all = reg.Machines();
    ASSERT_EQ(all.size(), c.want_count) << c.what;
    // An update changes the record in its place, index 0, while a new machine goes to the end,
    // index 2.
    const MachineRecord& m = c.want_count == 3 ? all[2] : all[0];
    EXPECT_EQ(m.machine_id, c.want_id) << c.what;
    EXPECT_EQ(m.group_id, c.want_group) << c.what;
    EXPECT_EQ(m.name, c.want_name) << c.what;
    EXPECT_EQ(m.machine_type, c.want_type) << c.what;
    EXPECT_EQ(m.agent_version, c.want_version) << c.what;
    EXPECT_EQ(m.os_name, "New OS") << c.what;
    EXPECT_EQ(m.ipv4, 0x7F060077u) << c.what;
    EXPECT_EQ(m.parent_server, 0x7F060009u) << c.what;
    EXPECT_EQ(m.countdown, proto::kOnlineCountdown) << c.what;
    EXPECT_EQ(m.deleted, 0u) << c.what;  // an agent's report never sets marks
  }
}

// A machine stays online for nine passes without a report and goes offline on the tenth. The
// notice belongs to that change, so further passes at zero must not repeat it.
TEST_F(RegisterTest, TenPassesGiveExactlyOneOfflineNotice) {
  MachineRegister reg(dir_, clock_, &events_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  ASSERT_EQ(reg.AddOrUpdateMachine(machine("ONLINE", 1)), 1);
  // This entry has had no report, so its countdown starts at zero. It must not produce a notice,
  // which the count of one below depends on.
  ASSERT_EQ(reg.AddMachineEntry("NEVER-REPORTED", "", 0, 0), 1);
  EXPECT_FALSE(reg.CountdownTick());  // the first tick only starts the rhythm
  int passes = 0;
  // 30 steps of 500 ms make 15000 ms. The 3 passes expected from them mean a default interval of 5
  // s, falling due at 5, 10 and 15 s.
  for (int step = 0; step < 30; ++step) {  // 15 s of fake time in 500 ms steps
    clock_.advance_ms(500);
    if (reg.CountdownTick()) ++passes;
  }
  EXPECT_EQ(passes, 3);
  // Direct calls run a pass without the clock: 3 from the ticks and 6 here make nine, one short of
  // the change.
  for (int i = 0; i < 6; ++i) reg.MachineCountdownPass();  // nine passes in all
  EXPECT_TRUE(reg.IsMachineOnline(1));
  EXPECT_TRUE(events_.offline.empty());
  reg.MachineCountdownPass();  // the tenth
  EXPECT_FALSE(reg.IsMachineOnline(1));
  for (int i = 0; i < 5; ++i) reg.MachineCountdownPass();
  ASSERT_EQ(events_.offline.size(), 1u);
  EXPECT_EQ(events_.offline[0].name, "ONLINE");
  EXPECT_EQ(reg.FindMachineById(1)->countdown, 0);

  // A new report brings it back; a second silence gives a second notice.
  ASSERT_EQ(reg.AddOrUpdateMachine(machine("ONLINE", 1)), 1);
  EXPECT_TRUE(reg.IsMachineOnline(1));
  for (int i = 0; i < 10; ++i) reg.MachineCountdownPass();
  EXPECT_EQ(events_.offline.size(), 2u);
}

// The owner's interval sets the rhythm of the passes (a test's short one).
TEST_F(RegisterTest, TheGivenPassIntervalSetsTheRhythm) {
  // With 200 ms between passes, 20 steps of 100 ms give 2000 / 200 = 10 passes, exactly enough to
  // take a machine that has just reported offline.
  MachineRegister reg(dir_, clock_, &events_, 200);
  ASSERT_EQ(reg.LoadMachines(), 1);
  ASSERT_EQ(reg.AddOrUpdateMachine(machine("ONLINE", 1)), 1);
  EXPECT_FALSE(reg.CountdownTick());
  int passes = 0;
  for (int step = 0; step < 20; ++step) {  // 2 s of fake time in 100 ms steps
    clock_.advance_ms(100);
    if (reg.CountdownTick()) ++passes;
  }
  EXPECT_EQ(passes, 10);
  EXPECT_FALSE(reg.IsMachineOnline(1));
  ASSERT_EQ(events_.offline.size(), 1u);
}

TEST_F(RegisterTest, AddressLookupsAnswerOnlyForAUniqueAddress) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  ASSERT_EQ(reg.AddOrUpdateMachine(machine("SHARED-1", 1, 0x7F060005)), 1);
  ASSERT_EQ(reg.AddOrUpdateMachine(machine("SHARED-2", 2, 0x7F060005)), 1);
  ASSERT_EQ(reg.AddOrUpdateMachine(machine("ALONE", 3, 0x7F060006)), 1);
  ASSERT_EQ(reg.AddOrUpdateMachine(machine("NO-ID", 0, 0x7F060007)), 1);
  struct Case {
    uint32_t ip;
    uint32_t id;
    const char* name;
  };
  // The id and name lookups refuse to guess: the address shared by two machines, the one whose
  // machine has id 0 and the unknown one all give 0 and an empty name.
  const Case cases[] = {{0x7F060005, 0, ""}, {0x7F060006, 3, "ALONE"}, {0x7F060007, 0, ""},
                        {0x7F060008, 0, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(reg.GetMachineIdByIp(c.ip), c.id) << std::hex << c.ip;
    EXPECT_EQ(reg.GetMachineNameByIp(c.ip), c.name) << std::hex << c.ip;
  }
  // Unlike those lookups, this one takes the first record with the address, and adding the name,
  // in any case, picks out the second.
  EXPECT_EQ(reg.FindMachineByIp(0x7F060005)->name, "SHARED-1");
  EXPECT_EQ(reg.FindMachineByIpAndName(0x7F060005, "shared-2")->machine_id, 2u);
  // SHARED-1 exists, but at another address; both parts have to match the same record.
  EXPECT_FALSE(reg.FindMachineByIpAndName(0x7F060006, "SHARED-1"));
  EXPECT_EQ(reg.GetMachineIpById(3), 0x7F060006u);
  EXPECT_EQ(reg.GetMachineIpById(42), 0u);
}

// The two kinds of mark differ in the count: kind 1 takes a machine out of it, kind 0, the
// complete deletion, does not. A request with id 0 is matched by name, and an unknown machine
// gives -1.
TEST_F(RegisterTest, MarksRestoreAndRemoval) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  for (uint32_t id = 1; id <= 3; ++id)
    ASSERT_EQ(reg.AddOrUpdateMachine(machine("M" + std::to_string(id), id)), 1);
  EXPECT_EQ(reg.MarkMachineDeleted(machine("", 1), 1), 1);
  EXPECT_EQ(reg.MarkMachineDeleted(machine("m2", 0), 0), 1);  // by name
  EXPECT_EQ(reg.MarkMachineDeleted(machine("", 42), 1), -1);
  EXPECT_TRUE(reg.IsMachineDeleted(1));
  EXPECT_TRUE(reg.IsMachineDeleted(2));
  EXPECT_FALSE(reg.IsMachineDeleted(3));
  EXPECT_EQ(reg.MachineRecordCount(), 2);  // completely deleted ones still count
  // All three have just reported, yet only M3 counts as online, so a mark of either kind hides a
  // machine here.
  EXPECT_EQ(reg.CountOnlineMachines(), 1);

  // This lifts the mark of M2 only. M1 carries the other kind and needs its own restore, after
  // which all 3 count again.
  EXPECT_EQ(reg.ClearCompletelyDeleted(), 1);
  EXPECT_FALSE(reg.IsMachineDeleted(2));
  EXPECT_EQ(reg.RestoreMachine(machine("", 1)), 1);
  EXPECT_FALSE(reg.IsMachineDeleted(1));
  EXPECT_EQ(reg.MachineRecordCount(), 3);

  EXPECT_EQ(reg.RemoveMachineById(2), 1);
  EXPECT_EQ(reg.RemoveMachineById(2), -1);
  EXPECT_EQ(reg.RemoveMachineByName(machine("m3", 0)), 1);
  EXPECT_EQ(reg.Machines().size(), 1u);
  EXPECT_EQ(reg.SetMachineOfflineById(1), 1);
  EXPECT_FALSE(reg.IsMachineOnline(1));

  // A register that was never loaded answers -1 instead of working on an empty list.
  MachineRegister unloaded(dir_, clock_);
  EXPECT_EQ(unloaded.ClearCompletelyDeleted(), -1);
}

TEST_F(RegisterTest, WalksSkipInactiveMachinesAndCountTheGroupIndex) {
  MachineRegister reg(dir_, clock_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  ASSERT_EQ(reg.AddMachineEntry("A", "", 5, 0), 1);  // no id: never walked
  for (uint32_t id = 1; id <= 4; ++id) {
    ASSERT_EQ(reg.AddOrUpdateMachine(machine("M" + std::to_string(id), id)), 1);
    // Machines 1 to 3 go to group 5 and machine 4 to group 6; with 3 marked next, a walk over
    // group 5 should meet only 1 and 2.
    ASSERT_EQ(reg.SetMachineGroup(machine("", id, 0, id == 4 ? 6 : 5)), 1);
  }
  ASSERT_EQ(reg.SetMachineDeletedById(3, 1), 1);

  std::vector<uint32_t> seen;
  // A callback result other than 0 ends the walk. Without the stop at 2, machine 4 would follow,
  // as only 3 is marked.
  reg.ForEachActiveMachine([&](uint32_t id, const MachineRecord&) {
    seen.push_back(id);
    return id == 2 ? 1 : 0;  // stop after the second
  });
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));

  std::vector<std::pair<uint32_t, int>> calls;
  // The index starts at 10 and moves on only for machines that are counted. Machine 1 answers -1,
  // so machine 2 gets 10 again; its 0 counts, and the walk returns 11, the next free index.
  int end = reg.ForEachMachineInGroup(10, 5, [&](const MachineRecord& m, int index) {
    calls.emplace_back(m.machine_id, index);
    return m.machine_id == 1 ? -1 : 0;  // already listed: not counted
  });
  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, int>>{{1, 10}, {2, 10}}));
  EXPECT_EQ(end, 11);
}

TEST_F(RegisterTest, ConcurrentReportsPassesAndReadsStayConsistent) {
  MachineRegister reg(dir_, clock_, &events_);
  ASSERT_EQ(reg.LoadMachines(), 1);
  std::atomic<bool> stop{false};
  std::jthread passes([&] {
    while (!stop) {
      reg.MachineCountdownPass();
      (void)reg.CountOnlineMachines();
      (void)reg.GetMachineIdByIp(0x7F060001);
    }
  });
  std::jthread walker([&] {
    while (!stop) reg.ForEachActiveMachine([](uint32_t, const MachineRecord& m) { return m.name.empty(); });
  });
  // Reports run over ids 1 to 500 six times, each with a new address, while every seventh step
  // removes a machine. For i = 7 that is id 1 + 91 = 92, not yet added then, so the result of the
  // removal is ignored.
  for (uint32_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(reg.AddOrUpdateMachine(machine("M" + std::to_string(i % 500), 1 + i % 500, 0x7F060001 + i)), 1);
    if (i % 7 == 0) (void)reg.RemoveMachineById(1 + (i * 13) % 500);
  }
  // Both threads loop until this flag is set, so it has to come before the joins, which would
  // otherwise never return.
  stop = true;
  passes.join();
  walker.join();
  auto all = reg.Machines();
  // Removals make the exact number depend on the order of steps, but more than 500 records would
  // mean that one id was added twice.
  EXPECT_LE(all.size(), 500u);
  for (const auto& m : all) {
    // A pass racing with a report may leave a value anywhere between zero and the full countdown,
    // but never below or above.
    EXPECT_GE(m.countdown, 0);
    EXPECT_LE(m.countdown, proto::kOnlineCountdown);
  }
}

}  // namespace
}  // namespace vr::server
