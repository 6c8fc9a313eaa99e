// CRC-32 without inversions and MD5, the latter against OpenSSL's digest tool
// as an independent reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "common/port/qsdk.h"
#include "common/port/tests/run_capture.h"
#include "common/port/tests/temp_dir.h"

namespace {

using vr::test::TempDir;

// Checks the two checksums in three ways: against fixed known values, against themselves when the
// input arrives in pieces, and, for MD5 of files, against an outside tool. The file test writes
// pseudo-random data to a temporary folder, then compares the digest of the file, the tool's
// answer and the digest built by the incremental calls.
TEST(Crc32, KnownValues) {
  struct Case {
    const char* what;
    uint32_t start;
    std::string data;
    uint32_t expected;
  } cases[] = {
      {"check digits, no inversions", 0, "123456789", 0x2DFD2D88u},
      // With the customary inversions around it, the table gives the standard check value.
      {"check digits, pre-inverted", 0xFFFFFFFFu, "123456789", ~0xCBF43926u},
      {"empty keeps the start", 0x12345678u, "", 0x12345678u},
      {"one zero byte from 0", 0, std::string(1, '\0'), 0},
      {"single 'a'", 0, "a", 0x3AB551CEu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(q_crc32(c.start, c.data.data(), c.data.size()), c.expected) << c.what;
  }
}

// The result of one call serves as the start of the next, so splitting the input must not change
// the sum. The 43 characters go in as eight pieces of 5 and a last one of 3.
TEST(Crc32, ContinuesAcrossPiecesAndWords) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const uint32_t whole = q_crc32(0, text.data(), text.size());
  uint32_t pieces = 0;
  for (size_t i = 0; i < text.size(); i += 5) {
    pieces = q_crc32(pieces, text.data() + i, std::min<size_t>(5, text.size() - i));
  }
  EXPECT_EQ(pieces, whole);

  const uint8_t be[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(q_crc32_word(0x1111, 0x12345678u), q_crc32(0x1111, be, 4));  // most significant byte first
  // Guards against a byte order that is ignored: the same four bytes reversed must give another
  // sum.
  EXPECT_NE(q_crc32_word(0x1111, 0x12345678u), q_crc32_word(0x1111, 0x78563412u));
  const uint8_t sh[2] = {0xAB, 0xCD};
  EXPECT_EQ(q_crc32_short(7, 0xABCD), q_crc32(7, sh, 2));
}

std::string hex(const uint8_t digest[16]) {
  char out[33];
  // Each call writes two digits and a terminator, which the next call overwrites; the last
  // terminator lands in out[32].
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  return std::string(out, 32);
}

// "openssl dgst -md5 -r FILE" started without a shell; its first word.
std::string openssl_md5(const std::string& path) {
  const std::string text = vr::test::run_capture({"openssl", "dgst", "-md5", "-r", path}).out;
  // With no blank in the output, find gives npos and the whole text is returned, so empty output
  // stays empty.
  return text.substr(0, text.find(' '));
}

TEST(Md5, Rfc1321Suite) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    uint8_t digest[16];
    EXPECT_EQ(q_md5_buffer(c.input.data(), c.input.size(), digest), 0);
    EXPECT_EQ(hex(digest), c.digest) << '"' << c.input << '"';
  }
}

TEST(Md5, FilesAgreeWithOpenssl) {
  TempDir dir;
  // The fixed seed makes a failing size repeatable.
  std::mt19937 random(12345);
  // Sizes around the 64-byte block, the 56-byte padding limit and the
  // 32768-byte read piece.
  for (size_t size : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 32767u, 32768u, 32769u, 100000u}) {
    const std::string path = dir / ("f" + std::to_string(size));
    std::string data(size, '\0');
    for (auto& ch : data) ch = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << data;
    uint8_t digest[16];
    ASSERT_EQ(q_md5_file(path.c_str(), digest), 0);
    const std::string reference = openssl_md5(path);
    // Stops here when the tool gave no 32-digit digest, as the comparisons below would then mean
    // nothing.
    ASSERT_EQ(reference.size(), 32u) << "openssl not usable";
    EXPECT_EQ(hex(digest), reference) << "size " << size;

    // Fed in uneven pieces through the incremental calls: the same digest.
    MD5Context context;
    MD5Init(&context);
    // The step must match the piece length below. Pieces start at 0, 7, 21 and 49, so size 55 ends
    // with a piece of 6 bytes; size 0 makes no update at all.
    for (size_t i = 0; i < size; i += 7 + i % 61) {
      MD5Update(&context, data.data() + i, std::min(size - i, 7 + i % 61));
    }
    uint8_t pieces[16];
    MD5Final(pieces, &context);
    EXPECT_EQ(hex(pieces), reference) << "pieces, size " << size;
    EXPECT_EQ(context.state[0], 0u);  // wiped
  }
  uint8_t digest[16];
  EXPECT_EQ(q_md5_file((dir / "missing").c_str(), digest), -1);
}

}  // namespace
