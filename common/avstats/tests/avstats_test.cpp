// Antivirus statistics: the flat form and the store's file.
#include "common/avstats/avstats.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/packed/packed_file.h"
#include "common/packed/tests/test_dir.h"

namespace vr {
namespace {

using testing::TestDir;
using testing::read_bytes;
using testing::write_bytes;

// The four bytes of `status` all differ, so a byte-order mistake would show in the layout test.
AvStatsRecord sample(uint32_t shield, std::string engines, std::string product) {
  AvStatsRecord r;
  r.status = 0x11223344;
  r.ShieldStatus = shield;
  r.FirewallStatus = 1;
  r.AntispamStatus = 0;
  r.PulseUpdateStatus = 2;
  r.LastUpdate = {9, 15, 37, 10, 30, 5};
  r.EnginesVersion = std::move(engines);
  r.VirusSignatures = 123456;
  r.ProductName = std::move(product);
  return r;
}

TEST(AvStatsRecord, FlatFormLayout) {
  AvStatsRecord empty;
  std::vector<uint8_t> flat = AvStatsRecordSerialize(empty);
  EXPECT_EQ(flat.size(), 32u);
  // LastUpdate starts at offset 20, after five four-byte words.
  EXPECT_EQ(std::vector<uint8_t>(flat.begin() + 20, flat.begin() + 26),
            (std::vector<uint8_t>{1, 1, 0, 0, 0, 0}))
      << "a new record was never updated";

  AvStatsRecord r = sample(2, "7.1.004", "Vestrel Antivirus 20");
  ASSERT_EQ(r.ProductName.size(), 20u);
  flat = AvStatsRecordSerialize(r);
  // 32 fixed bytes plus 7 for the engines version and 20 for the product name.
  ASSERT_EQ(flat.size(), 59u);
  ByteReader rd(flat.data(), flat.size());
  EXPECT_EQ(rd.u32(), 0x11223344u);
  EXPECT_EQ(rd.u32(), 2u);
  EXPECT_EQ(rd.u32(), 1u);
  EXPECT_EQ(rd.u32(), 0u);
  EXPECT_EQ(rd.u32(), 2u);
  rd.skip(6);
  EXPECT_EQ(rd.u8(), 7u);
  rd.skip(7);
  EXPECT_EQ(rd.u32(), 123456u);
  EXPECT_EQ(rd.u8(), 20u);
  rd.skip(20);
  // done() also requires that every byte was consumed, so extra output at the end would fail here.
  EXPECT_TRUE(rd.done());

  AvStatsRecord back;
  ASSERT_EQ(AvStatsRecordDeserialize(back, flat.data(), flat.size()), 1);
  EXPECT_EQ(back, r);
}

TEST(AvStatsRecord, TextsAreCutTo255Bytes) {
  EXPECT_EQ(MakePString(std::string(300, 'v')), std::string(255, 'v'));
  EXPECT_EQ(MakePString("abcdef", 3), "abc");
  // A two-byte character across the limit is dropped whole.
  std::string s = std::string(254, 'a') + "\xC3\xA9" + "b";
  // The string has 257 bytes, with C3 at index 254 and A9 at 255. The limit falls between them, so
  // the result is 254 bytes rather than 255.
  EXPECT_EQ(MakePString(s), std::string(254, 'a'));
  // 256 is the shortest length that needs cutting, and 300 is well past it.
  AvStatsRecord r = sample(1, std::string(300, 'e'), std::string(256, 'p'));
  std::vector<uint8_t> flat = AvStatsRecordSerialize(r);
  EXPECT_EQ(flat.size(), 32u + 255 + 255);
  AvStatsRecord back;
  ASSERT_EQ(AvStatsRecordDeserialize(back, flat.data(), flat.size()), 1);
  EXPECT_EQ(back.EnginesVersion, std::string(255, 'e'));
  EXPECT_EQ(back.ProductName, std::string(255, 'p'));
}

TEST(AvStatsRecord, ShortOrOverrunningPayloadsLeaveTheRecordAlone) {
  const AvStatsRecord before = sample(2, "1.0", "prod");
  // 38 bytes: 32 fixed and two strings of 3. L1 sits at offset 26 and L2 at 34, and the damaged
  // copies below rely on these positions.
  std::vector<uint8_t> good = AvStatsRecordSerialize(sample(1, "abc", "xyz"));
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  // One byte below the fixed size, so it is refused before any field is read.
  cases.push_back({"31 bytes", std::vector<uint8_t>(31, 0)});
  auto engines_past_end = good;
  // Only 11 bytes follow L1, so a length of 200 fails the check against the remaining bytes.
  engines_past_end[26] = 200;  // L1 points past the end
  cases.push_back({"engines length past end", engines_past_end});
  auto product_past_end = good;
  // The offset is 27 up to the engines text, 3 for that text and 4 for VirusSignatures, which
  // makes 34. Three bytes follow L2, so 4 overruns by exactly one.
  product_past_end[27 + 3 + 4] = 4;  // L2 one byte too long
  cases.push_back({"product length past end", product_past_end});
  // L2 still says 3 while only 2 bytes are left.
  cases.push_back({"cut inside product", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  for (const Case& c : cases) {
    // Starts from a filled record rather than an empty one, so even a partial overwrite would be
    // noticed.
    AvStatsRecord r = before;
    EXPECT_EQ(AvStatsRecordDeserialize(r, c.data.data(), c.data.size()), 0) << c.what;
    EXPECT_EQ(r, before) << c.what;
  }
}

class AvStatsStoreTest : public ::testing::Test {
 protected:
  TestDir dir;
  // The store keeps a reference to this clock, so advancing it changes the time given to the next
  // report.
  FakeClock clock;
};

TEST_F(AvStatsStoreTest, SecondReportKeepsItsPlaceAndTakesTheNewTime) {
  {
    AvStatsStore store(clock);
    store.AvStatsLoad(dir.path(), nullptr);
    auto a = AvStatsRecordSerialize(sample(1, "a1", "A"));
    auto b = AvStatsRecordSerialize(sample(1, "b1", "B"));
    ASSERT_EQ(store.AvStatsHandleReport(10, a.data(), a.size()), 1);
    clock.advance_seconds(5);
    ASSERT_EQ(store.AvStatsHandleReport(20, b.data(), b.size()), 1);
    clock.advance_seconds(60);
    auto a2 = AvStatsRecordSerialize(sample(2, "a2", "A"));
    ASSERT_EQ(store.AvStatsHandleReport(10, a2.data(), a2.size()), 1);
    // One byte short of the minimum; the 0 returned below means the payload was refused, not that
    // the save failed, which would be -1.
    std::vector<uint8_t> junk(31, 0xFF);
    EXPECT_EQ(store.AvStatsHandleReport(20, junk.data(), junk.size()), 0);
  }
  // Read back from the file alone: the report of machine 10 replaced its first
  // entry in place; machine 20 kept its record despite the short payload.
  std::vector<AvStatsEntry> table;
  ASSERT_EQ(AvStatsReadRecords(dir / "avstats.dat", table, nullptr), 1);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].machine_id, 10u);
  // Machine 10 reported last, after both advances (5 + 60 seconds), so its time equals the current
  // one.
  EXPECT_EQ(table[0].time, static_cast<uint32_t>(clock.now()));
  EXPECT_EQ(table[0].record, sample(2, "a2", "A"));
  EXPECT_EQ(table[1].machine_id, 20u);
  // Machine 20 reported after the first 5 seconds, 60 before the end. The refused payload must not
  // have moved this time.
  EXPECT_EQ(table[1].time, static_cast<uint32_t>(clock.now() - 60));
  EXPECT_EQ(table[1].record, sample(1, "b1", "B"));

  // The file layout: magic, then {id, time, length, flat} per entry.
  auto bytes = read_bytes(dir / "avstats.dat");
  ByteReader rd(bytes.data(), bytes.size());
  EXPECT_EQ(rd.u32(), 0x12345678u);
  EXPECT_EQ(rd.u32(), 10u);
  rd.u32();
  // 32 + 2 + 1 = 35 bytes for this record.
  EXPECT_EQ(rd.u32(), AvStatsRecordSerialize(sample(2, "a2", "A")).size());
}

TEST_F(AvStatsStoreTest, FilterAppliesOnReadAndWrite) {
  // {time, machine id, record}
  std::vector<AvStatsEntry> table = {{5, 1, sample(1, "x", "y")}, {6, 2, sample(1, "x", "y")},
                                     {7, 3, sample(2, "x", "y")}};
  auto odd = [](uint32_t id) { return id % 2 == 1; };
  ASSERT_EQ(AvStatsSave(dir / "f.dat", table, odd), 1);
  std::vector<AvStatsEntry> back;
  // Read with no filter, so the missing machine 2 proves that the save left it out, not the read.
  ASSERT_EQ(AvStatsReadRecords(dir / "f.dat", back, nullptr), 1);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1], table[2]);
  back.clear();
  // The file still holds machines 1 and 3; this time the read does the filtering.
  ASSERT_EQ(AvStatsReadRecords(dir / "f.dat", back, [](uint32_t id) { return id == 3; }), 1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].machine_id, 3u);
}

TEST_F(AvStatsStoreTest, DamagedFilesKeepWhatCanBeReadAndAreSetAside) {
  std::vector<AvStatsEntry> table = {{100, 5, sample(1, "x", "y")}, {200, 6, sample(2, "z", "w")}};
  ASSERT_EQ(AvStatsSave(dir / "good.dat", table, nullptr), 1);
  const auto good = read_bytes(dir / "good.dat");
  // 4 bytes of magic, 12 of id, time and length, and 34 of flat record put the second entry at
  // offset 50.
  const size_t first_end = 4 + 12 + AvStatsRecordSerialize(table[0].record).size();

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t entries;
    int rc;
  };
  auto bad_magic = good;
  bad_magic[0] ^= 1;
  auto too_long = good;
  // The length follows the id and the time, hence + 8. Low byte first, 01 08 is 0x0801, or 2049,
  // one above the limit; the two upper bytes are already 0.
  too_long[first_end + 8] = 0x01;  // second entry's length 2049
  too_long[first_end + 9] = 0x08;
  // A cut after 2 bytes of the id must not pass for a normal end, whereas the magic alone is a
  // valid empty table and returns 1. Damage in the second entry leaves the first one readable.
  std::vector<Case> cases = {
      {"bad magic", bad_magic, 0, -1},
      {"cut in the second entry", {good.begin(), good.end() - 3}, 1, -1},
      {"cut in the second entry's id", {good.begin(), good.begin() + long(first_end) + 2}, 1, -1},
      {"length above 2048", too_long, 1, -1},
      {"just the magic", {good.begin(), good.begin() + 4}, 0, 1},
  };
  for (const Case& c : cases) {
    write_bytes(dir / "f.dat", c.bytes);
    // Must be new for each case, since reading appends to the table.
    std::vector<AvStatsEntry> back;
    EXPECT_EQ(AvStatsReadRecords(dir / "f.dat", back, nullptr), c.rc) << c.what;
    EXPECT_EQ(back.size(), c.entries) << c.what;
  }

  // The store sets a damaged file aside before its next save replaces it.
  write_bytes(dir / "avstats.dat", bad_magic);
  AvStatsStore store(clock);
  store.AvStatsLoad(dir.path(), nullptr);
  EXPECT_TRUE(store.entries().empty());
  // The table is empty, so this writes a file with just the magic, which the last check reads back
  // with result 1.
  ASSERT_EQ(store.AvStatsClose(), 1);
  // The folder is searched by prefix because the rest of the set-aside name is not known here.
  bool kept = false;
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("avstats.dat.damaged", 0) == 0)
      kept = read_bytes(e.path().string()) == bad_magic;
  EXPECT_TRUE(kept) << "the damaged bytes are kept aside";
  std::vector<AvStatsEntry> back;
  EXPECT_EQ(AvStatsReadRecords(dir / "avstats.dat", back, nullptr), 1);
}

TEST_F(AvStatsStoreTest, SendPacksTheFileBesideIt) {
  AvStatsStore store(clock);
  store.AvStatsLoad(dir.path(), nullptr);
  auto a = AvStatsRecordSerialize(sample(1, "a1", "A"));
  ASSERT_EQ(store.AvStatsHandleReport(7, a.data(), a.size()), 1);
  // No console listens: the send itself fails (2), but the packed copy is made.
  QcommHandle ep = nullptr;
  // A result of 2 rather than 1 shows that packing succeeded and only the send failed.
  EXPECT_EQ(store.AvStatsSend(ep, 0x7F0A0B0Cu), 2);
  EXPECT_EQ(store.packed_path(), dir / "avstats.dat.xip");
  // Extracting into a separate folder keeps the unpacked file from landing on the original it is
  // compared with.
  std::filesystem::create_directory(dir / "console");
  ASSERT_EQ(PackageExtract(dir / "avstats.dat.xip", dir / "console"), 1);
  EXPECT_EQ(read_bytes(dir / "console/avstats.dat"), read_bytes(dir / "avstats.dat"));
}

}  // namespace
}  // namespace vr
