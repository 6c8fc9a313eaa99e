// MakeUniqueMachineId: which source gives the id word, and the id made from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "agent/core/machine_id.h"
#include "common/port/crc32.h"

namespace vr::agent {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds MakeUniqueMachineId with canned sources and checks which one supplies the word and how the
// id follows from it. The adapters are tried first, then the UUID, then the tick count, and the
// profile only seeds the CRC. Since each source is a callback, a case can make one fail by
// returning an empty value. The last test swaps the canned sources for MachineIdSources::system on
// a folder made for it.
MachineIdSources sources(std::optional<std::string> profile, std::vector<Bytes> adapters,
                         std::optional<Bytes> uuid, uint32_t tick) {
  MachineIdSources s;
  // The lambdas capture by copy because the case table calls them after this function has
  // returned; references to the parameters would dangle.
  s.profile = [profile] { return profile; };
  s.adapters = [adapters] { return adapters; };
  s.uuid = [uuid] { return uuid; };
  s.tick_count = [tick] { return tick; };
  return s;
}

Bytes uuid_ending(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // The filler is not zero, so the case ending in four zeros shows that the last four bytes alone
  // decide whether the UUID is usable.
  Bytes u(16, 0x11);
  u[12] = a, u[13] = b, u[14] = c, u[15] = d;
  return u;
}

TEST(MachineId, SourceTable) {
  // The word is the last four bytes, first byte highest: 3E 12 34 56 gives 0x3E123456. The three
  // addresses below must each be passed over.
  const Bytes nic = {0x00, 0x16, 0x3E, 0x12, 0x34, 0x56};
  const Bytes zero_tail = {0x00, 0x16, 0x00, 0x00, 0x00, 0x00};
  const Bytes ignored = {0x00, 0x00, 0x53, 0x54, 0x00, 0x00};  // the word 0x53540000
  const Bytes short_address = {0x01, 0x02, 0x03};
  struct Case {
    const char* what;
    MachineIdSources s;
    IdSource source;
    uint32_t word;
  };
  const Case cases[] = {
      {"first usable adapter", sources("m1", {nic}, uuid_ending(1, 2, 3, 4), 77), IdSource::kAdapter, 0x3E123456},
      {"adapters giving 0 or the ignored word are passed over",
       sources("m1", {zero_tail, ignored, nic}, std::nullopt, 77), IdSource::kAdapter, 0x3E123456},
      {"a short hardware address gives nothing", sources("m1", {short_address}, uuid_ending(9, 8, 7, 6), 77),
       IdSource::kUuid, 0x09080706},
      {"no adapter: the UUID's last four bytes", sources("m1", {}, uuid_ending(0xDE, 0xAD, 0xBE, 0xEF), 77),
       IdSource::kUuid, 0xDEADBEEF},
      {"a UUID ending in zeros: the clock", sources("m1", {}, uuid_ending(0, 0, 0, 0), 4242), IdSource::kClock, 4242},
      {"every source failing: the clock", sources(std::nullopt, {}, std::nullopt, 99), IdSource::kClock, 99},
  };
  for (const Case& c : cases) {
    const MadeMachineId m = MakeUniqueMachineId(c.s);
    EXPECT_EQ(m.source, c.source) << c.what;
    EXPECT_EQ(m.word, c.word) << c.what;
    EXPECT_NE(m.id, 0u) << c.what;
  }
}

TEST(MachineId, FinalIdChainsTheSeedAndTheWord) {
  // "m1" -> seed = CRC from 0 of its bytes; id = CRC of the word's bytes (LE)
  // continued from the CRC of the seed's bytes (LE).
  const MadeMachineId m = MakeUniqueMachineId(sources("m1", {}, uuid_ending(0xDE, 0xAD, 0xBE, 0xEF), 1));
  const uint32_t seed = q_crc32(0, "m1", 2);
  EXPECT_EQ(m.seed, seed);
  const uint8_t seed_le[4] = {uint8_t(seed), uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24)};
  // The word 0xDEADBEEF is read from the UUID highest byte first but enters the CRC lowest byte
  // first. Spelling the bytes out keeps the expected id independent of the host's byte order.
  const uint8_t word_le[4] = {0xEF, 0xBE, 0xAD, 0xDE};
  EXPECT_EQ(m.id, q_crc32(q_crc32(0, seed_le, 4), word_le, 4));
}

TEST(MachineId, SimulatedMachinesOnOneHostDifferByTheirProfile) {
  // One adapter gives all three machines the same word, so only the seed made from the profile can
  // tell their ids apart.
  const Bytes nic = {0x00, 0x16, 0x3E, 0x12, 0x34, 0x56};
  std::set<uint32_t> ids;
  for (const char* profile : {"machine-a", "machine-b", "machine-c"}) {
    ids.insert(MakeUniqueMachineId(sources(profile, {nic}, std::nullopt, 5)).id);
  }
  EXPECT_EQ(ids.size(), 3u);
  // The same machine makes the same id again.
  EXPECT_EQ(MakeUniqueMachineId(sources("machine-a", {nic}, std::nullopt, 5)).id,
            MakeUniqueMachineId(sources("machine-a", {nic}, std::nullopt, 6)).id);
}

TEST(MachineId, NothingKnownIsStillNotZero) {
  // Zero bytes from 0 stay 0 under this CRC: no profile, tick count 0.
  EXPECT_EQ(MakeUniqueMachineId(sources(std::nullopt, {}, std::nullopt, 0)).id, 0xFFFFFFFFu);
}

TEST(MachineId, SystemSourcesReadTheSimulatedMachineFirst) {
  const std::string root = ::testing::TempDir() + "/vr_machine_id_root";
  std::filesystem::create_directories(root + "/etc");
  {
    std::FILE* f = std::fopen((root + "/etc/machine-id").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("0123456789abcdef0123456789abcdef\n", f);
    std::fclose(f);
  }
  const auto s = MachineIdSources::system(root);
  // The line break written to the file must be gone, or it would enter the seed.
  EXPECT_EQ(s.profile(), std::optional<std::string>("0123456789abcdef0123456789abcdef"));
  const auto u = s.uuid();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->size(), 16u);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vr::agent
