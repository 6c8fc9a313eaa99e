// Tests of the self-check of the running-task files: the record's bytes, the
// four start-up cases, a crash between a save and the stop, and the kept copies.
#include "server/selfcheck/selfcheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "common/port/qsdk.h"
#include "server/sched/tests/test_support.h"
#include "server/tasks/active_tasks.h"

namespace vr::selfcheck {
namespace {

using server_test::TestDir;

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

void put(const TestDir& d, const std::string& name, const std::vector<uint8_t>& b) {
  ASSERT_TRUE(write_file_atomic(d.file(name), b));
}

std::vector<uint8_t> get(const TestDir& d, const std::string& name) {
  return read_file(d.file(name)).value_or(std::vector<uint8_t>{'?'});
}

TEST(SelfCheck, RecordHoldsVersionCombinedChecksumAndEachCrc) {
  TestDir d;
  // More than one 16384-byte block, so the chaining over blocks counts.
  std::vector<uint8_t> dat(40000);
  for (size_t i = 0; i < dat.size(); ++i) dat[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::vector<uint8_t> sav = bytes_of("running tasks");
  put(d, "activetasks.dat", dat);
  put(d, "activetasks.sav", sav);
  ASSERT_EQ(WriteSelfCheck(d.path()), 1);

  const uint32_t crc_dat = q_crc32(0, dat.data(), dat.size());
  const uint32_t crc_sav = q_crc32(0, sav.data(), sav.size());
  uint32_t combined = q_crc32_word(0, 1001);
  combined = q_crc32_word(combined, 0);
  combined = q_crc32_word(combined, crc_dat);
  combined = q_crc32_word(combined, crc_sav);
  ByteWriter want;
  want.u32(1001), want.u32(combined), want.u32(crc_dat), want.u32(crc_sav);
  EXPECT_EQ(get(d, "selfcheck.dat"), want.data());

  uint32_t crc = 1;
  EXPECT_TRUE(FileCrc32(d.file("activetasks.dat"), crc));
  EXPECT_EQ(crc, crc_dat);
  EXPECT_FALSE(FileCrc32(d.file("missing"), crc));

  // A file that cannot be read is recorded as 0.
  std::filesystem::remove(d.file("activetasks.sav"));
  ASSERT_EQ(WriteSelfCheck(d.path()), 1);
  const std::vector<uint8_t> record = get(d, "selfcheck.dat");
  ByteReader r(record);
  r.skip(12);
  EXPECT_EQ(r.u32(), 0u);
}

TEST(SelfCheck, StartUpCases) {
  struct Case {
    const char* what;
    // Changes made after the record was written (at "stop").
    void (*damage)(const TestDir&);
    SelfCheckFlags want;
  };
  const Case cases[] = {
      {"no record", [](const TestDir& d) { std::filesystem::remove(d.file("selfcheck.dat")); }, {true, true}},
      {"unchanged files", [](const TestDir&) {}, {true, true}},
      {"a changed byte in activetasks.sav",
       [](const TestDir& d) {
         auto b = get(d, "activetasks.sav");
         b[20] ^= 0x01;
         put(d, "activetasks.sav", b);
       },
       {true, false}},
      {"a changed stored CRC in the record",
       [](const TestDir& d) {
         auto b = get(d, "selfcheck.dat");
         b[12] ^= 0x80;
         put(d, "selfcheck.dat", b);
       },
       {false, false}},
      {"a record of version 1000",
       [](const TestDir& d) {
         auto b = get(d, "selfcheck.dat");
         b[0] = 0xE8;  // 1000
         put(d, "selfcheck.dat", b);
         auto s = get(d, "activetasks.sav");
         s[0] ^= 1;
         put(d, "activetasks.sav", s);
       },
       {true, true}},
      {"a record cut inside its CRC list",
       [](const TestDir& d) {
         auto b = get(d, "selfcheck.dat");
         b.resize(12);
         put(d, "selfcheck.dat", b);
       },
       {false, false}},
      {"a checked file gone", [](const TestDir& d) { std::filesystem::remove(d.file("activetasks.dat")); },
       {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir d;
    const std::vector<uint8_t> dat = bytes_of("console copy of the running tasks");
    const std::vector<uint8_t> sav = bytes_of("saved running tasks, 32 bytes..");
    put(d, "activetasks.dat", dat);
    put(d, "activetasks.sav", sav);
    ASSERT_EQ(WriteSelfCheck(d.path()), 1);
    c.damage(d);
    const auto before_dat = read_file(d.file("activetasks.dat"));
    const auto before_sav = get(d, "activetasks.sav");

    EXPECT_EQ(RunSelfCheck(d.path()), c.want);

    for (size_t i = 0; i < kCheckedFileCount; ++i) {
      const std::string name = kCheckedFiles[i];
      const auto before = i == 0 ? before_dat : std::optional(before_sav);
      const bool saved = std::filesystem::exists(d.file("saved_" + name));
      // A damaged file is kept under "saved_" (a missing one has nothing to keep).
      EXPECT_EQ(saved, !c.want[i] && before.has_value()) << name;
      if (!c.want[i]) {
        EXPECT_EQ(get(d, name), std::vector<uint8_t>{}) << name << " replaced by an empty file";
        if (before) {
          EXPECT_EQ(get(d, "saved_" + name), *before) << name << " kept under saved_";
        }
      }
    }
    if (c.want[1]) {
      EXPECT_EQ(get(d, "activetasks.sav"), before_sav);
    }
  }
}

TEST(SelfCheck, AnOlderSavedCopyIsNotOverwritten) {
  TestDir d;
  put(d, "saved_activetasks.sav", bytes_of("first damage"));
  put(d, "activetasks.sav", bytes_of("second damage"));
  EXPECT_EQ(KeepDamagedFiles(d.path(), {true, false}), 1);
  EXPECT_EQ(get(d, "saved_activetasks.sav"), bytes_of("second damage"));
  int older = 0;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) {
    const std::string n = e.path().filename().string();
    if (n.rfind("saved_activetasks.sav.", 0) == 0) {
      ++older;
      EXPECT_EQ(read_file(e.path().string()), bytes_of("first damage"));
    }
  }
  EXPECT_EQ(older, 1);
}

// The server points the table's after-write hook at WriteSelfCheck. A save after
// the last clean stop, followed by a crash (no write at stop), must not make the
// next start set the good table aside.
TEST(SelfCheck, CrashAfterASaveKeepsTheGoodTable) {
  TestDir d;
  FakeClock clock;
  std::vector<proto::ActiveTaskRecord> saved_records;
  {
    tasks::ActiveTaskTable table(d.path(), clock);
    table.set_after_write([&] { ASSERT_EQ(WriteSelfCheck(d.path()), 1); });
    proto::SchedEventRecord ev;
    ev.flags = 0xC01;
    ev.name = "Scan";
    ASSERT_EQ(table.AddActiveTask(1, 0x100, 7, ev, 10, "scan", 0x7F000102), 0);
    ASSERT_EQ(table.SaveActiveTasks(), 1);
    ASSERT_EQ(WriteSelfCheck(d.path()), 1);  // a clean stop
    // The next run: more work, a save by the maintenance pass, then a crash.
    ASSERT_EQ(table.AddActiveTask(2, 0x101, 7, ev, 10, "scan", 0x7F000103), 0);
    ASSERT_EQ(table.SaveActiveTasks(), 1);
    ASSERT_EQ(table.WriteActiveTasksFile(d.file("activetasks.dat")), 0);
    saved_records = table.records();
  }
  EXPECT_EQ(RunSelfCheck(d.path()), (SelfCheckFlags{true, true}));
  EXPECT_FALSE(std::filesystem::exists(d.file("saved_activetasks.sav")));
  tasks::ActiveTaskTable again(d.path(), clock);
  EXPECT_EQ(again.LoadActiveTasks(), tasks::kLoadDone);
  EXPECT_EQ(again.records(), saved_records);
}

TEST(SelfCheck, AFailedWriteLeavesNoStaleRecord) {
  TestDir d;
  put(d, "activetasks.sav", bytes_of("tasks"));
  ASSERT_EQ(WriteSelfCheck(d.path()), 1);
  // The record's name is taken by a folder: the write fails, and the old
  // record must not stay behind as evidence against newer files.
  std::filesystem::remove(d.file("selfcheck.dat"));
  std::filesystem::create_directory(d.file("selfcheck.dat"));
  std::filesystem::create_directory(d.file("selfcheck.dat/x"));
  EXPECT_EQ(WriteSelfCheck(d.path()), 0);
  EXPECT_EQ(WriteSelfCheck(d.file("no-such-folder")), 0);
  EXPECT_FALSE(std::filesystem::exists(d.file("no-such-folder/selfcheck.dat")));
}

}  // namespace
}  // namespace vr::selfcheck
