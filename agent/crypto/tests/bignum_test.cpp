// The multi-precision arithmetic against OpenSSL's BIGNUM on random operands of
// 1 to 33 digits (66 for dividends). Digits are drawn from a mix of boundary
// values and random words, and numbers get leading zero digits, so carries,
// borrows and the quotient corrections of the long division are exercised.
#include "agent/crypto/bignum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "agent/crypto/tests/oracle.h"

namespace vr::crypto {
namespace {

using testing::BnCtx;
using testing::from_bn;
using testing::hex;
using testing::new_bn;
using testing::to_bn;

class BignumTest : public ::testing::Test {
 protected:
  std::mt19937 rng_{20261212};
  BnCtx ctx_{BN_CTX_new()};

  Digit digit() {
    static constexpr Digit kEdges[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    if (rng_() % 3 == 0) return kEdges[rng_() % std::size(kEdges)];
    return static_cast<Digit>(rng_());
  }
  // `digits` digits, of which a random number of top ones are zero.
  std::vector<Digit> number(int digits, bool nonzero = false) {
    std::vector<Digit> a(static_cast<size_t>(digits), 0);
    int used = 1 + static_cast<int>(rng_() % static_cast<unsigned>(digits));
    if (rng_() % 2) used = digits;
    for (int i = 0; i < used; ++i) a[i] = digit();
    if (nonzero && mp_is_zero(a.data(), digits)) a[0] = 1 + static_cast<Digit>(rng_() % 1000);
    return a;
  }
  int size(int max) { return 1 + static_cast<int>(rng_() % static_cast<unsigned>(max)); }
};

TEST_F(BignumTest, AddSubtractCompareAgreeWithOpenSsl) {
  for (int iter = 0; iter < 2000; ++iter) {
    const int n = size(kMaxDigits);
    auto a = number(n);
    auto b = iter % 10 == 0 ? a : number(n);  // equal operands now and then
    auto ba = to_bn(a.data(), n), bb = to_bn(b.data(), n);
    SCOPED_TRACE(::testing::Message() << "digits " << n << " a " << hex(ba)
                                      << " b " << hex(bb));
    EXPECT_EQ(mp_cmp(a.data(), b.data(), n), BN_cmp(ba.get(), bb.get()));

    std::vector<Digit> r(n);
    Digit carry = mp_add(r.data(), a.data(), b.data(), n);
    auto sum = new_bn();
    BN_add(sum.get(), ba.get(), bb.get());
    std::vector<Digit> expect = from_bn(sum.get(), n + 1);
    ASSERT_FALSE(expect.empty());
    EXPECT_EQ(carry, expect[n]);
    expect.resize(n);
    EXPECT_EQ(r, expect);

    // a - b wraps modulo 2^(32n) with a borrow when a < b.
    Digit borrow = mp_sub(r.data(), a.data(), b.data(), n);
    auto diff = new_bn();
    BN_sub(diff.get(), ba.get(), bb.get());
    EXPECT_EQ(borrow, BN_is_negative(diff.get()) ? 1u : 0u);
    if (BN_is_negative(diff.get())) {
      auto wrap = new_bn();
      BN_set_bit(wrap.get(), 32 * n);
      BN_add(diff.get(), diff.get(), wrap.get());
    }
    EXPECT_EQ(r, from_bn(diff.get(), n));
  }
}

TEST_F(BignumTest, ProductsQuotientsAndRemaindersAgreeWithOpenSsl) {
  for (int iter = 0; iter < 2000; ++iter) {
    const int n = size(kMaxDigits);
    auto a = number(n);
    auto b = iter % 10 == 0 ? a : number(n);
    auto ba = to_bn(a.data(), n), bb = to_bn(b.data(), n);
    std::vector<Digit> prod(2 * n);
    mp_mul(prod.data(), a.data(), b.data(), n);
    auto bp = new_bn();
    BN_mul(bp.get(), ba.get(), bb.get(), ctx_.get());
    EXPECT_EQ(prod, from_bn(bp.get(), 2 * n)) << "digits " << n;

    // The product (or a fresh dividend) divided by a divisor of 1..33 digits.
    const int dn = size(kMaxDigits);
    auto d = number(dn, true);
    std::vector<Digit> c = iter % 2 ? prod : number(size(kMaxDoubleDigits));
    if (iter % 7 == 0) c = std::vector<Digit>(d.begin(), d.end());  // c = d
    const int cn = static_cast<int>(c.size());
    std::vector<Digit> q(cn), r(dn);
    mp_div(q.data(), r.data(), c.data(), cn, d.data(), dn);
    auto bc = to_bn(c.data(), cn), bd = to_bn(d.data(), dn);
    auto bq = new_bn(), br = new_bn();
    BN_div(bq.get(), br.get(), bc.get(), bd.get(), ctx_.get());
    SCOPED_TRACE(::testing::Message() << "c " << hex(bc) << " d "
                                      << hex(bd));
    EXPECT_EQ(q, from_bn(bq.get(), cn));
    EXPECT_EQ(r, from_bn(br.get(), dn));

    // In place: the remainder written over the dividend.
    std::vector<Digit> in_place = c;
    in_place.resize(std::max(cn, dn));
    mp_mod(in_place.data(), in_place.data(), cn, d.data(), dn);
    in_place.resize(dn);
    EXPECT_EQ(in_place, r);
  }
}

TEST_F(BignumTest, DivisionsWhoseTrialQuotientIsOneTooLarge) {
  // Dividends and divisors (least significant digit first) for which the
  // estimated quotient digit survives its first correction and the divisor has
  // to be added back; random operands almost never get there.
  struct Case {
    std::vector<Digit> c, d;
  };
  const Case kCases[] = {
      {{0, 0, 0x80000000u, 0x7FFFFFFFu}, {1, 0, 0x80000000u}},
      {{0, 0xFFFFFFFEu, 0, 0x80000000u}, {0xFFFFFFFFu, 0, 0x80000000u}},
      {{3, 0, 0x80000000u}, {1, 0, 0x20000000u}},
      {{0, 0, 0x40000000u, 0x3FFFFFFFu}, {2, 0, 0x40000000u}},  // normalised by one bit
  };
  for (const Case& k : kCases) {
    const int cn = static_cast<int>(k.c.size()), dn = static_cast<int>(k.d.size());
    std::vector<Digit> q(cn), r(dn);
    mp_div(q.data(), r.data(), k.c.data(), cn, k.d.data(), dn);
    auto bc = to_bn(k.c.data(), cn), bd = to_bn(k.d.data(), dn);
    auto bq = new_bn(), br = new_bn();
    BN_div(bq.get(), br.get(), bc.get(), bd.get(), ctx_.get());
    EXPECT_EQ(q, from_bn(bq.get(), cn)) << hex(bc) << " / " << hex(bd);
    EXPECT_EQ(r, from_bn(br.get(), dn)) << hex(bc) << " / " << hex(bd);
  }
}

TEST_F(BignumTest, ModularPowersInversesAndGcdAgreeWithOpenSsl) {
  for (int iter = 0; iter < 300; ++iter) {
    const int n = size(kMaxDigits);
    auto m = number(n, true);
    auto b = number(n);
    auto e = number(size(kMaxDigits));
    const int en = static_cast<int>(e.size());
    auto bm = to_bn(m.data(), n), bb = to_bn(b.data(), n), be = to_bn(e.data(), en);
    SCOPED_TRACE(::testing::Message() << "m " << hex(bm) << " b "
                                      << hex(bb) << " e " << hex(be));
    std::vector<Digit> r(n);
    mp_mod_exp(r.data(), b.data(), e.data(), en, m.data(), n);
    auto br = new_bn();
    ASSERT_TRUE(BN_mod_exp(br.get(), bb.get(), be.get(), bm.get(), ctx_.get()));
    EXPECT_EQ(r, from_bn(br.get(), n));

    std::vector<Digit> g(n);
    mp_gcd(g.data(), b.data(), m.data(), n);
    auto bg = new_bn();
    BN_gcd(bg.get(), bb.get(), bm.get(), ctx_.get());
    EXPECT_EQ(g, from_bn(bg.get(), n));

    if (BN_is_one(bg.get()) && !BN_is_one(bm.get())) {
      std::vector<Digit> inv(n);
      mp_mod_inv(inv.data(), b.data(), m.data(), n);
      auto bi = new_bn();
      ASSERT_NE(BN_mod_inverse(bi.get(), bb.get(), bm.get(), ctx_.get()), nullptr);
      EXPECT_EQ(inv, from_bn(bi.get(), n));
    }
  }
}

TEST(BignumCodec, BigEndianBytesRoundTripRightAligned) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  Digit a[3];
  mp_decode(a, 3, bytes, sizeof bytes);
  EXPECT_EQ(a[0], 0x03040506u);
  EXPECT_EQ(a[1], 0x00000102u);
  EXPECT_EQ(a[2], 0u);
  uint8_t out[10];
  mp_encode(out, sizeof out, a, 3);
  const uint8_t expect[] = {0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  EXPECT_EQ(0, memcmp(out, expect, sizeof out));
  EXPECT_EQ(mp_bits(a, 3), 41);
}

}  // namespace
}  // namespace vr::crypto
