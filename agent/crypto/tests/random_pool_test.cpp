// The random pool and the pseudo-DES hash. The expected values were worked out
// apart from this code (the hash's formula and the pool's MD5 sums and counter
// computed by hand in a script), not taken from the code under test.
#include "agent/crypto/random_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vr::crypto {
namespace {

TEST(PsdesHash, GoldenValuesAndTheKeptWord) {
  PsdesHash hash;
  EXPECT_EQ(hash(0), 0x2065DFD3u);
  EXPECT_EQ(hash(1), 0x85DD8636u);
  EXPECT_EQ(hash.kept_word(), 0u);
  // A negative input keeps its negation as the left word and hashes 1.
  EXPECT_EQ(hash(-5), 0x671EB23Du);
  EXPECT_EQ(hash.kept_word(), 5u);
  // The kept word now changes the hash of every later input.
  EXPECT_EQ(hash(0), 0x97E0EF1Du);
  EXPECT_EQ(hash(1), 0x671EB23Du);
}

TEST(RandomPool, RefusesOutputUntilSeededThenGivesTheMd5Stream) {
  RandomPool pool;
  uint8_t out[40] = {};
  EXPECT_EQ(pool.GenerateBytes(out, 1), kErrRsaNeedRandom);
  pool.Update("abc", 3);
  EXPECT_EQ(pool.bytes_needed(), 509u);
  EXPECT_EQ(pool.GenerateBytes(out, 1), kErrRsaNeedRandom);
  std::vector<uint8_t> fill(509, 0x5A);
  pool.Update(fill.data(), fill.size());
  EXPECT_EQ(pool.bytes_needed(), 0u);
  // Drawn in two pieces that cut through an output block: the same stream.
  ASSERT_EQ(pool.GenerateBytes(out, 5), 0);
  ASSERT_EQ(pool.GenerateBytes(out + 5, 35), 0);
  static const uint8_t kExpect[40] = {
      0x31, 0x4f, 0x70, 0x91, 0xb4, 0xcb, 0xdb, 0x64, 0xff, 0x69, 0x74, 0x01, 0x98, 0x81,
      0x8f, 0xc6, 0x01, 0x3c, 0x1d, 0x6c, 0x74, 0xe6, 0xa7, 0x72, 0x44, 0x9e, 0x64, 0xba,
      0x10, 0xcc, 0x6d, 0x57, 0x0c, 0x38, 0x4e, 0xa4, 0x41, 0xb6, 0x0b, 0x93};
  EXPECT_EQ(0, std::memcmp(out, kExpect, sizeof out));

  // Clearing starts over: output refused again.
  pool.Clear();
  EXPECT_EQ(pool.bytes_needed(), RandomPool::kSeedBytes);
  EXPECT_EQ(pool.GenerateBytes(out, 1), kErrRsaNeedRandom);
}

TEST(RandomPool, SeededPoolsGiveOutputAndDifferBetweenSeedings) {
  RandomPool a, b;
  SeedRandomPool(a);
  SeedRandomPool(b);
  EXPECT_EQ(a.bytes_needed(), 0u);
  uint8_t x[32], y[32];
  ASSERT_EQ(a.GenerateBytes(x, sizeof x), 0);
  ASSERT_EQ(b.GenerateBytes(y, sizeof y), 0);
  // The kernel's bytes make two seedings in the same second differ.
  EXPECT_NE(0, std::memcmp(x, y, sizeof x));
}

}  // namespace
}  // namespace vr::crypto
