// Key generation and private decryption checked with OpenSSL: the generated
// numbers by OpenSSL's arithmetic and prime test, the decryption by messages
// that OpenSSL encrypted under our public keys (PKCS #1 v1.5, or raw blocks for
// the malformed cases).
#include "agent/crypto/rsa.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>
#include <random>
#include <vector>

#include "agent/crypto/tests/oracle.h"

namespace vr::crypto {
namespace {

using proto::RsaPrivateKey;
using proto::RsaPublicKey;
using testing::Bn;
using testing::bytes_to_bn;
using testing::BnCtx;
using testing::hex;
using testing::new_bn;

// A pool seeded with known bytes, so every run draws the same keys.
void seed_known(RandomPool& pool, uint32_t seed) {
  // The C++ standard fixes the output of mt19937 for a given seed, so the keys do not depend on
  // the library in use.
  std::mt19937 rng(seed);
  std::vector<uint8_t> block(RandomPool::kSeedBytes);
  for (auto& b : block) b = static_cast<uint8_t>(rng());
  pool.Clear();
  // One block of exactly kSeedBytes brings the need to 0. Because Clear zeroed the state first,
  // the pool's state is then just the MD5 of this block.
  pool.Update(block.data(), block.size());
}

// Reads the whole fixed-size field; the leading zeros of shorter numbers do not affect the value.
Bn field(const uint8_t* p, size_t n) { return bytes_to_bn(p, n); }

// Every relation between the numbers of a generated pair.
void check_pair(const RsaPublicKey& pub, const RsaPrivateKey& priv, int bits, unsigned e) {
  BnCtx ctx(BN_CTX_new());
  auto n = field(pub.modulus, sizeof pub.modulus);
  auto pe = field(pub.exponent, sizeof pub.exponent);
  auto d = field(priv.exponent, sizeof priv.exponent);
  auto p = field(priv.prime[0], proto::kRsaMaxPrimeLen);
  auto q = field(priv.prime[1], proto::kRsaMaxPrimeLen);
  auto dp = field(priv.prime_exponent[0], proto::kRsaMaxPrimeLen);
  auto dq = field(priv.prime_exponent[1], proto::kRsaMaxPrimeLen);
  auto qinv = field(priv.coefficient, proto::kRsaMaxPrimeLen);
  // Both primes appear in each failure message below, which is enough to rebuild the failing pair.
  SCOPED_TRACE(::testing::Message() << "p " << hex(p) << " q " << hex(q));

  EXPECT_EQ(pub.bits, bits);
  EXPECT_EQ(priv.bits, bits);
  // The exact length follows from the two top bits that generate_prime sets in each prime.
  EXPECT_EQ(BN_num_bits(n.get()), bits);
  EXPECT_TRUE(BN_is_word(pe.get(), e));
  EXPECT_EQ(0, std::memcmp(pub.modulus, priv.modulus, sizeof pub.modulus));
  EXPECT_EQ(0, std::memcmp(pub.exponent, priv.public_exponent, sizeof pub.exponent));
  EXPECT_GT(BN_cmp(p.get(), q.get()), 0);
  // The swap that puts the larger prime first cannot upset these lengths: when they differ, the
  // longer prime is already the larger one.
  EXPECT_EQ(BN_num_bits(p.get()), (bits + 1) / 2);
  EXPECT_EQ(BN_num_bits(q.get()), bits - (bits + 1) / 2);
  // OpenSSL's own primality test checks what the generator accepted by its base-2 test. It returns
  // 1 for a probable prime, 0 for a composite and -1 on error, so the result is compared with 1
  // and not just taken as true.
  EXPECT_EQ(BN_check_prime(p.get(), ctx.get(), nullptr), 1);
  EXPECT_EQ(BN_check_prime(q.get(), ctx.get(), nullptr), 1);

  auto t = new_bn();
  BN_mul(t.get(), p.get(), q.get(), ctx.get());
  EXPECT_EQ(BN_cmp(t.get(), n.get()), 0);

  // e * d = 1 mod lcm(p - 1, q - 1).
  auto p1 = Bn(BN_dup(p.get())), q1 = Bn(BN_dup(q.get()));
  BN_sub_word(p1.get(), 1);
  BN_sub_word(q1.get(), 1);
  auto g = new_bn(), lcm = new_bn(), rem = new_bn();
  // The least common multiple is the product divided by the gcd: for 11 and 7, 10 * 6 / 2 = 30.
  // The generator inverts e modulo the full product, here 60, and an inverse modulo 60 is also one
  // modulo 30.
  BN_gcd(g.get(), p1.get(), q1.get(), ctx.get());
  BN_mul(lcm.get(), p1.get(), q1.get(), ctx.get());
  BN_div(lcm.get(), nullptr, lcm.get(), g.get(), ctx.get());
  BN_mod_mul(t.get(), pe.get(), d.get(), lcm.get(), ctx.get());
  EXPECT_TRUE(BN_is_one(t.get()));

  // dp and dq must be the fully reduced remainders of d, not merely numbers congruent to it.
  BN_nnmod(rem.get(), d.get(), p1.get(), ctx.get());
  EXPECT_EQ(BN_cmp(rem.get(), dp.get()), 0);
  BN_nnmod(rem.get(), d.get(), q1.get(), ctx.get());
  EXPECT_EQ(BN_cmp(rem.get(), dq.get()), 0);
  BN_mod_mul(t.get(), q.get(), qinv.get(), p.get(), ctx.get());
  EXPECT_TRUE(BN_is_one(t.get()));
  // Together with the product check above, this bound leaves just one acceptable coefficient.
  EXPECT_LT(BN_cmp(qinv.get(), p.get()), 0);
}

TEST(RsaKeyGeneration, SeededPoolsGiveConsistentPairs) {
  struct Case {
    int bits;
    RsaExponent exponent;
    unsigned e;
    // How many differently seeded pools are tried for this row.
    int pools;
  };
  static const Case kCases[] = {
      {512, RsaExponent::k65537, 65537, 12},  // the agent's own keys
      {512, RsaExponent::k3, 3, 4},
      {508, RsaExponent::k65537, 65537, 2},  // smallest length accepted
      {777, RsaExponent::k3, 3, 2},          // odd length, q a bit shorter than p
      {1024, RsaExponent::k65537, 65537, 2},  // largest length accepted
  };
  for (const Case& c : kCases) {
    for (int i = 0; i < c.pools; ++i) {
      SCOPED_TRACE(::testing::Message() << c.bits << " bits, pool " << i);
      RandomPool pool;
      // Seeds differ within a row, but the two 512-bit rows overlap: both use 51200 to 51203, so
      // the same pool streams are tried with both exponents.
      seed_known(pool, static_cast<uint32_t>(c.bits * 100 + i));
      RsaPublicKey pub;
      RsaPrivateKey priv;
      // Fatal on purpose, because a failed call does not fill in the keys that check_pair would
      // read.
      ASSERT_EQ(GenerateRsaKeyPair(pub, priv, c.bits, c.exponent, pool), 0);
      check_pair(pub, priv, c.bits, c.e);
    }
  }
}

TEST(RsaKeyGeneration, RefusesBadLengthsAndAnUnseededPool) {
  RsaPublicKey pub;
  RsaPrivateKey priv;
  RandomPool pool;
  // The pool is seeded so that the two refusals below can only come from the length, 507 and 1025
  // being one step outside the accepted range.
  seed_known(pool, 1);
  EXPECT_EQ(GenerateRsaKeyPair(pub, priv, 507, RsaExponent::k65537, pool), kErrRsaModulusLength);
  EXPECT_EQ(GenerateRsaKeyPair(pub, priv, 1025, RsaExponent::k65537, pool),
            kErrRsaModulusLength);
  // Here the length is valid, so the error has to come from the first draw in generate_prime and
  // travel out unchanged.
  RandomPool unseeded;
  EXPECT_EQ(GenerateRsaKeyPair(pub, priv, 512, RsaExponent::k65537, unseeded),
            kErrRsaNeedRandom);
}

TEST(RsaKeyGeneration, KeysEncodeToTheirFixedSizes) {
  RandomPool pool;
  seed_known(pool, 7);
  RsaPublicKey pub;
  RsaPrivateKey priv;
  ASSERT_EQ(GenerateRsaKeyPair(pub, priv, 512, RsaExponent::k65537, pool), 0);
  ByteWriter w;
  pub.encode(w);
  ASSERT_EQ(w.size(), RsaPublicKey::kSize);
  EXPECT_EQ(w.data()[0], 0x00);  // 512 as a little-endian u16
  EXPECT_EQ(w.data()[1], 0x02);
  // The 64-byte modulus sits right-aligned in its 128-byte field.
  for (size_t i = 2; i < 2 + 64; ++i) ASSERT_EQ(w.data()[i], 0) << i;
  // A 512-bit modulus has its highest bit set, so the first byte after the zero fill cannot be 0.
  EXPECT_NE(w.data()[2 + 64], 0);
  RsaPublicKey back;
  ASSERT_TRUE(back.decode(w.data()));
  EXPECT_EQ(0, std::memcmp(back.modulus, pub.modulus, sizeof pub.modulus));
  // Input that is too short must be refused, not read past its end.
  EXPECT_FALSE(back.decode(std::span<const uint8_t>(w.data()).first(257)));

  ByteWriter pw;
  priv.encode(pw);
  ASSERT_EQ(pw.size(), RsaPrivateKey::kSize);
  RsaPrivateKey priv_back;
  ASSERT_TRUE(priv_back.decode(pw.data()));
  EXPECT_EQ(0, std::memcmp(priv_back.coefficient, priv.coefficient, sizeof priv.coefficient));
}

// An OpenSSL RSA object holding our public key.
struct RsaFree {
  void operator()(RSA* r) const { RSA_free(r); }
};
// Builds a key with no private part, so OpenSSL can only do the public operation with it.
std::unique_ptr<RSA, RsaFree> openssl_public(const RsaPublicKey& pub) {
  std::unique_ptr<RSA, RsaFree> rsa(RSA_new());
  // On success RSA_set0_key takes ownership of both numbers, and RSA_free releases them later.
  // Holding them in Bn as well would free them twice.
  RSA_set0_key(rsa.get(), BN_bin2bn(pub.modulus, sizeof pub.modulus, nullptr),
               BN_bin2bn(pub.exponent, sizeof pub.exponent, nullptr), nullptr);
  return rsa;
}

// Each test gets a fresh fixture, yet the fixed seed makes it the same 512-bit key every time. The
// 64-byte blocks used throughout follow from that length.
class RsaDecryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_known(pool_, 42);
    // When this assertion fails in SetUp, GoogleTest does not run the test body, so rsa_ is never
    // used unset.
    ASSERT_EQ(GenerateRsaKeyPair(pub_, priv_, 512, RsaExponent::k65537, pool_), 0);
    rsa_ = openssl_public(pub_);
  }
  // The raw public operation on a 64-byte block built by the test.
  std::vector<uint8_t> raw_encrypt(const std::vector<uint8_t>& block) {
    std::vector<uint8_t> out(64);
    // Without padding, OpenSSL requires the input to be exactly as long as the modulus and smaller
    // in value. Blocks starting with 0 or 1 meet this, as the modulus starts with at least 0x80.
    EXPECT_EQ(RSA_public_encrypt(64, block.data(), out.data(), rsa_.get(), RSA_NO_PADDING), 64);
    return out;
  }
  int decrypt(const std::vector<uint8_t>& in, std::vector<uint8_t>* plain = nullptr) {
    uint8_t out[128];
    size_t len = 999;
    int rc = RsaPrivateDecrypt(out, &len, in.data(), in.size(), priv_);
    // On refusal plain becomes empty, because out has not been filled then.
    if (plain) plain->assign(out, out + (rc == 0 ? len : 0));
    return rc;
  }

  RandomPool pool_;
  RsaPublicKey pub_;
  RsaPrivateKey priv_;
  std::unique_ptr<RSA, RsaFree> rsa_;
};

TEST_F(RsaDecryptTest, MessagesEncryptedByOpenSslDecryptToTheSameBytes) {
  std::mt19937 rng(3);
  // 0 bytes up to the longest message a 512-bit key carries (64 - 11).
  for (size_t len : {size_t{0}, size_t{1}, size_t{26}, size_t{40}, size_t{53}}) {
    // OpenSSL picks random padding each time, so the repeats decrypt different blocks even for the
    // empty message. The padding runs from 61 bytes for no data down to the minimum of 8 for 53.
    for (int rep = 0; rep < 4; ++rep) {
      std::vector<uint8_t> msg(len);
      for (auto& b : msg) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> ct(64);
      ASSERT_EQ(RSA_public_encrypt(static_cast<int>(len), msg.data(), ct.data(), rsa_.get(),
                                   RSA_PKCS1_PADDING),
                64);
      std::vector<uint8_t> plain;
      ASSERT_EQ(decrypt(ct, &plain), 0) << "length " << len;
      EXPECT_EQ(plain, msg) << "length " << len;
    }
  }
  // Under keys of other lengths too.
  for (int bits : {508, 1024}) {
    RsaPublicKey pub;
    RsaPrivateKey priv;
    // The pool was already drawn from in SetUp; seed_known clears it first, so these keys do not
    // depend on that use.
    seed_known(pool_, static_cast<uint32_t>(bits));
    ASSERT_EQ(GenerateRsaKeyPair(pub, priv, bits, RsaExponent::k3, pool_), 0);
    auto rsa = openssl_public(pub);
    const uint8_t msg[] = "challenge";
    // 64 bytes for 508 bits and 128 for 1024, the same rounding up as in RsaPrivateDecrypt.
    std::vector<uint8_t> ct(static_cast<size_t>(RSA_size(rsa.get())));
    // sizeof counts the terminating zero, so 10 bytes are sent. This also shows that a zero inside
    // the data is kept, since only the first one after the padding separates.
    ASSERT_EQ(RSA_public_encrypt(sizeof msg, msg, ct.data(), rsa.get(), RSA_PKCS1_PADDING),
              static_cast<int>(ct.size()));
    // Large enough for the longest modulus, as RsaPrivateDecrypt asks of its caller.
    uint8_t out[128];
    size_t len = 0;
    ASSERT_EQ(RsaPrivateDecrypt(out, &len, ct.data(), ct.size(), priv), 0) << bits;
    ASSERT_EQ(len, sizeof msg);
    EXPECT_EQ(0, std::memcmp(out, msg, len));
  }
}

TEST_F(RsaDecryptTest, MalformedBlocksAndBadLengthsAreRefused) {
  // A well-formed block: 00 02, `pad` non-zero bytes, 00, data up to 64 bytes.
  auto block = [](uint8_t first, uint8_t type, size_t pad, bool separator) {
    // The non-zero fill matters: the only zero after the type byte is then the separator set
    // below, and without it the scan runs to the end of the block.
    std::vector<uint8_t> b(64, 0x41);
    b[0] = first;
    b[1] = type;
    // Padding values stay non-zero even for the longest case, where i reaches 61 and the byte is
    // 0x4E.
    for (size_t i = 0; i < pad; ++i) b[2 + i] = static_cast<uint8_t>(0x11 + i);
    if (separator) b[2 + pad] = 0;
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    int rc;
  };
  // Each bad block departs from the first one in a single respect, so each refusal is tied to one
  // check. The padding of 62 bytes fills the block from index 2 to 63.
  const Case kCases[] = {
      {"well formed, 8 padding bytes", block(0, 2, 8, true), 0},
      {"first byte not 0", block(1, 2, 8, true), kErrRsaData},
      {"block type 1", block(0, 1, 8, true), kErrRsaData},
      {"7 padding bytes", block(0, 2, 7, true), kErrRsaData},
      {"no separator", block(0, 2, 62, false), kErrRsaData},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> plain;
    EXPECT_EQ(decrypt(raw_encrypt(c.block), &plain), c.rc) << c.what;
    if (c.rc == 0) {
      // Data begins after 2 header bytes, 8 padding bytes and the separator, which leaves 53 of
      // the 64 bytes.
      EXPECT_EQ(plain, std::vector<uint8_t>(c.block.begin() + 11, c.block.end()));
    }
  }
  // Longer than the modulus, even with leading zeros.
  std::vector<uint8_t> longer(65, 0);
  // As a number this is just 1, well below the modulus, so only the length check can refuse it.
  longer[64] = 1;
  EXPECT_EQ(decrypt(longer), kErrRsaLength);
  // Not below the modulus.
  std::vector<uint8_t> n(pub_.modulus + 64, pub_.modulus + 128);
  // The modulus itself is the smallest value that must be refused.
  EXPECT_EQ(decrypt(n), kErrRsaData);
  std::vector<uint8_t> ones(64, 0xFF);
  EXPECT_EQ(decrypt(ones), kErrRsaData);
}

}  // namespace
}  // namespace vr::crypto
