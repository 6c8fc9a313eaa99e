// DES-CBC against published vectors and against OpenSSL's command-line tool as an
// independent oracle (keys with and without parity, chained pieces, decrypt), and
// the password block's rules.
#include "common/crypto/des_cbc.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

// Checks the DES code in three ways: fixed vectors, comparison with the openssl command-line tool,
// and comparison of its own results with each other. The des_cbc helper makes a fresh context for
// each call, while openssl_des_cbc passes the same input through temporary files and a child
// process. The oracle tests therefore fail, rather than being skipped, where the tool cannot run
// or refuses the cipher. The declaration of environ is needed to hand the environment on to that
// process.
extern char** environ;

namespace vr::crypto {
namespace {

// The digits are upper case, so expected strings compared with this result must be upper case too.
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> v;
  // A last odd digit is ignored, and a pair that does not start as a number makes stoul throw.
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return v;
}

// key and iv must hold at least 8 bytes, since only their pointers are passed on. An input that is
// not whole blocks fails the expectation below.
std::vector<uint8_t> des_cbc(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                             const std::vector<uint8_t>& in, bool encrypt) {
  DesCbcContext ctx;
  DesCbcInit(ctx, key.data(), iv.data(), encrypt ? 1 : 0);
  std::vector<uint8_t> out(in.size());
  EXPECT_EQ(DesCbcUpdate(ctx, out.data(), in.data(), in.size()), 0);
  return out;
}

// Runs `openssl enc -des-cbc` (no shell) on `in`; empty optional when the tool fails.
std::optional<std::vector<uint8_t>> openssl_des_cbc(const std::vector<uint8_t>& key,
                                                    const std::vector<uint8_t>& iv,
                                                    const std::vector<uint8_t>& in, bool encrypt) {
  // The process id keeps test processes running at the same time apart. Calls within one process
  // share the directory and must not overlap.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vr_des_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string in_path = (dir / "in.bin").string(), out_path = (dir / "out.bin").string();
  {
    // The inner scope closes the stream, so the data is flushed to the file before the tool opens
    // it.
    std::ofstream f(in_path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
  }
  const std::string k = hex(key.data(), 8), v = hex(iv.data(), 8);
  // OpenSSL 3 keeps single DES in the legacy provider, and naming one provider stops the default
  // from loading by itself, so both are named. Without -nopad the tool would add a padding block
  // when encrypting, and the sizes would differ.
  std::vector<std::string> args = {"openssl", "enc", encrypt ? "-e" : "-d", "-des-cbc",
                                   "-provider", "legacy", "-provider", "default",
                                   "-K", k, "-iv", v, "-nopad", "-in", in_path, "-out", out_path};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, so args must not change or go away before the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that was killed by a signal or exited with a nonzero status counts as a failed run,
  // and its output is not read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::ifstream f(out_path, std::ios::binary);
  std::vector<uint8_t> out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  return out;
}

TEST(DesCbc, PublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      // The classic worked example of the standard.
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      // Known-answer vectors: weak all-zero key (parity ignored), all-ones key.
      {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
  };
  // With a zero IV the first block is XORed with nothing, so a one-block CBC result equals the raw
  // block operation the vectors describe.
  const std::vector<uint8_t> zero_iv(8, 0);
  for (const auto& c : cases) {
    const auto out = des_cbc(unhex(c.key), zero_iv, unhex(c.plain), true);
    EXPECT_EQ(hex(out.data(), out.size()), c.cipher) << "key " << c.key << " plain " << c.plain;
    // Decrypting our own result also checks the reversed order of the subkeys.
    const auto back = des_cbc(unhex(c.key), zero_iv, out, false);
    EXPECT_EQ(hex(back.data(), back.size()), c.plain) << "key " << c.key;
  }
}

TEST(DesCbc, MatchesOpensslOnRandomChains) {
  // The fixed seed gives the same keys and texts on every run, so a failure can be repeated.
  std::mt19937 rng(20071015);
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  };
  // One block uses only the IV, while more blocks also test the chaining; four blocks is the size
  // of the password block.
  for (size_t blocks : {1u, 2u, 4u, 9u}) {
    const auto key = bytes(8), iv = bytes(8), plain = bytes(blocks * 8);
    const auto ours = des_cbc(key, iv, plain, true);
    const auto theirs = openssl_des_cbc(key, iv, plain, true);
    // ASSERT leaves the test here, because the next line dereferences the optional.
    ASSERT_TRUE(theirs.has_value()) << "openssl enc -des-cbc failed";
    EXPECT_EQ(hex(ours.data(), ours.size()), hex(theirs->data(), theirs->size()))
        << "key " << hex(key.data(), 8) << " blocks " << blocks;
    // The tool decrypts our ciphertext, so the check also runs in the opposite direction.
    const auto their_plain = openssl_des_cbc(key, iv, ours, false);
    ASSERT_TRUE(their_plain.has_value());
    EXPECT_EQ(*their_plain, plain);
  }
}

TEST(DesCbc, PiecesChainLikeOneCall) {
  const auto key = unhex("0123456789ABCDEF"), iv = unhex("1122334455667788");
  std::vector<uint8_t> plain(32);
  // The largest value is 31 * 7 = 217, so no byte wraps and all 32 differ; a swapped or repeated
  // block would show.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  const auto whole = des_cbc(key, iv, plain, true);

  DesCbcContext ctx;
  DesCbcInit(ctx, key.data(), iv.data(), 1);
  std::vector<uint8_t> pieces(32);
  ASSERT_EQ(DesCbcUpdate(ctx, pieces.data(), plain.data(), 8), 0);
  // The second call gets no IV: it matches the whole only if the context kept the last ciphertext
  // block of the first call.
  ASSERT_EQ(DesCbcUpdate(ctx, pieces.data() + 8, plain.data() + 8, 24), 0);
  EXPECT_EQ(pieces, whole);

  // In place, and a length that is not whole blocks is refused untouched.
  std::vector<uint8_t> inplace = plain;
  // The earlier updates moved the chaining value on, so the context must be set up again to start
  // from the IV.
  DesCbcInit(ctx, key.data(), iv.data(), 1);
  ASSERT_EQ(DesCbcUpdate(ctx, inplace.data(), inplace.data(), inplace.size()), 0);
  EXPECT_EQ(inplace, whole);
  // The fill pattern reveals a write to the first 8 bytes, which would be a whole block, before
  // the length is refused.
  std::vector<uint8_t> untouched(12, 0xAA);
  EXPECT_EQ(DesCbcUpdate(ctx, untouched.data(), plain.data(), 12), kDesLengthError);
  EXPECT_EQ(untouched, std::vector<uint8_t>(12, 0xAA));
}

TEST(PasswordBlock, BuiltFromTheTextAndMatchesOracle) {
  struct Case {
    std::string password;
    std::string note;
  } cases[] = {
      {"", "empty: all-zero key and block"},
      {"abc", "shorter than the key"},
      {"12345678", "exactly the key"},
      {"12345678tail", "longer than the key"},
      {std::string(40, 'x'), "longer than the block: cut to 32"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> plain(32, 0), key(8, 0);
    // Text and key are built here without EncryptPassword, so its cutting and zero filling are
    // checked against separate code.
    for (size_t i = 0; i < c.password.size() && i < 32; ++i) plain[i] = static_cast<uint8_t>(c.password[i]);
    for (size_t i = 0; i < c.password.size() && i < 8; ++i) key[i] = static_cast<uint8_t>(c.password[i]);
    const std::vector<uint8_t> iv(kPasswordIv.begin(), kPasswordIv.end());
    const auto oracle = openssl_des_cbc(key, iv, plain, true);
    ASSERT_TRUE(oracle.has_value());
    const auto block = EncryptPassword(c.password);
    EXPECT_EQ(hex(block.data(), block.size()), hex(oracle->data(), oracle->size())) << c.note;
  }
  // Same first eight characters, different tails: different blocks.
  EXPECT_NE(EncryptPassword("12345678a"), EncryptPassword("12345678b"));
  // Nothing random enters the block, which is what allows stored values to be compared byte for
  // byte.
  EXPECT_EQ(EncryptPassword("secret"), EncryptPassword("secret"));
}

}  // namespace
}  // namespace vr::crypto
