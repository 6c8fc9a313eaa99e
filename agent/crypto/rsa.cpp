// Key generation: each prime's search starts at a number drawn from the pool and
// reduced into the range of k-bit numbers whose two top bits are set, made odd,
// and goes upward in steps of 2. A candidate passes when no odd prime up to 8191
// divides it and 2^a mod a = 2 (a base-2 Fermat test); it is kept when also
// gcd(a - 1, e) = 1, else a new start is drawn.
#include "agent/crypto/rsa.h"

#include <array>

#include "agent/crypto/bignum.h"

namespace vr::crypto {
namespace {

constexpr int kSmallPrimeLimit = 8191;

// The odd primes from 3 to 8191.
constexpr auto kSmallPrimes = [] {
  std::array<bool, kSmallPrimeLimit + 1> composite{};
  // There are 1027 odd primes up to 8191. A smaller array would fail while the table is built at
  // compile time, and a larger one would leave a 0 at the end.
  std::array<uint16_t, 1027> primes{};
  size_t n = 0;
  for (int i = 2; i <= kSmallPrimeLimit; ++i) {
    if (composite[i]) continue;
    if (i > 2) primes[n++] = static_cast<uint16_t>(i);
    // Multiples below i * i have a smaller prime factor and are already crossed out.
    for (int j = i * i; j <= kSmallPrimeLimit; j += i) composite[j] = true;
  }
  return primes;
}();
static_assert(kSmallPrimes[0] == 3 && kSmallPrimes[1026] == 8191);

// a mod d for a single-digit d.
Digit mod_small(const Digit* a, int digits, Digit d) {
  uint64_t rem = 0;
  // rem stays below d, so shifting it up by one digit and adding the next still fits in 64 bits. d
  // must not be 0.
  for (int i = digits - 1; i >= 0; --i) rem = ((rem << 32) | a[i]) % d;
  return static_cast<Digit>(rem);
}

bool probable_prime(const Digit* a, int digits) {
  // Without this case a small prime would be rejected as a multiple of itself: 7 is tried against
  // 3 and 5, then leaves the loop.
  const bool small = mp_digits(a, digits) <= 1;
  for (uint16_t p : kSmallPrimes) {
    if (small && a[0] == p) break;  // a small prime itself is not divided
    if (mod_small(a, digits, p) == 0) return false;
  }
  Digit two[kMaxDigits] = {}, r[kMaxDigits] = {};
  mp_assign_digit(two, 2, digits);
  // The candidate is both exponent and modulus; by Fermat's little theorem an odd prime gives back
  // 2.
  mp_mod_exp(r, two, a, digits, a, digits);
  bool ok = mp_cmp(r, two, digits) == 0;
  secure_clear(r, sizeof r);
  return ok;
}

// Digits are stored least significant first, so bit 255 is bit 31 of a[7].
void set_bit(Digit* a, int bit) { a[bit / 32] |= Digit{1} << (bit % 32); }

// A prime of `bits` bits found from starts drawn from the pool.
int generate_prime(Digit* a, int bits, const Digit* e, int digits, RandomPool& pool) {
  Digit low[kMaxDigits] = {}, high[kMaxDigits] = {}, span[kMaxDigits] = {}, one[kMaxDigits] = {};
  Digit t[kMaxDigits] = {}, g[kMaxDigits] = {};
  uint8_t block[kMaxDigits * 4] = {};
  // low = 3 * 2^(bits-2), high = 2^bits - 1, span = high - low + 1.
  mp_zero(low, digits);
  // With both top bits set each prime is at least 3/4 of its power of two, so the product is at
  // least 9/16 of its own and the modulus never comes out a bit short.
  set_bit(low, bits - 1);
  set_bit(low, bits - 2);
  mp_zero(high, digits);
  for (int i = 0; i < bits; ++i) set_bit(high, i);
  mp_assign_digit(one, 1, digits);
  // The span works out to 2^(bits-2). That divides the range of the drawn number, so the reduction
  // below favours no start over another.
  mp_sub(span, high, low, digits);
  mp_add(span, span, one, digits);
  int rc = 0;
  for (;;) {
    rc = pool.GenerateBytes(block, static_cast<size_t>(digits) * 4);
    if (rc != 0) break;
    mp_decode(t, digits, block, static_cast<size_t>(digits) * 4);
    mp_mod(a, t, digits, span, digits);
    mp_add(a, a, low, digits);
    // high is odd, so setting the lowest bit cannot push the start above it.
    a[0] |= 1;
    bool found = false;
    while (mp_cmp(a, high, digits) <= 0) {
      if (probable_prime(a, digits)) {
        found = true;
        break;
      }
      mp_add(a, a, one, digits);
      mp_add(a, a, one, digits);
    }
    if (!found) {
      rc = kErrRsaData;
      break;
    }
    mp_sub(t, a, one, digits);
    // e must have an inverse modulo (p - 1)(q - 1). With e = 3, the prime 7 would be turned down
    // because 6 shares the factor 3, and the loop draws a fresh start.
    mp_gcd(g, t, e, digits);
    if (mp_cmp(g, one, digits) == 0) break;
  }
  secure_clear(low, sizeof low);
  secure_clear(high, sizeof high);
  secure_clear(span, sizeof span);
  secure_clear(t, sizeof t);
  secure_clear(g, sizeof g);
  secure_clear(block, sizeof block);
  return rc;
}

}  // namespace

int GenerateRsaKeyPair(proto::RsaPublicKey& pub, proto::RsaPrivateKey& priv, int bits,
                       RsaExponent exponent, RandomPool& pool) {
  if (bits < kRsaMinBits || bits > kRsaMaxBits) return kErrRsaModulusLength;
  // For 777 bits this gives 25 digits for the modulus and 13 for each prime.
  const int n_digits = (bits + 31) / 32;
  const int p_digits = (n_digits + 1) / 2;
  Digit e[kMaxDigits] = {}, p[kMaxDigits] = {}, q[kMaxDigits] = {}, t[kMaxDigits] = {};
  Digit n[kMaxDoubleDigits] = {}, phi[kMaxDoubleDigits] = {};
  Digit p1[kMaxDigits] = {}, q1[kMaxDigits] = {}, one[kMaxDigits] = {};
  Digit d[kMaxDigits] = {}, dp[kMaxDigits] = {}, dq[kMaxDigits] = {}, qinv[kMaxDigits] = {};
  mp_assign_digit(e, exponent == RsaExponent::k65537 ? 65537 : 3, kMaxDigits);
  // An odd length gives the extra bit to the first prime: 777 splits into 389 and 388.
  int rc = generate_prime(p, (bits + 1) / 2, e, p_digits, pool);
  if (rc == 0) rc = generate_prime(q, bits - (bits + 1) / 2, e, p_digits, pool);
  if (rc == 0) {
    // RsaPrivateDecrypt relies on p being the larger: it adds p just once to make a difference
    // non-negative.
    if (mp_cmp(p, q, p_digits) < 0) {
      mp_assign(t, p, p_digits);
      mp_assign(p, q, p_digits);
      mp_assign(q, t, p_digits);
    }
    mp_mul(n, p, q, p_digits);  // 2 * p_digits <= kMaxDigits
    mp_assign_digit(one, 1, kMaxDigits);
    mp_sub(p1, p, one, kMaxDigits);
    mp_sub(q1, q, one, kMaxDigits);
    mp_mul(phi, p1, q1, p_digits);
    // The inverse exists because generate_prime accepted only primes with gcd(a - 1, e) = 1.
    mp_mod_inv(d, e, phi, n_digits);
    // Modulo p, powers repeat with p - 1, so the short exponent dp gives the same result as d; dq
    // does the same for q.
    mp_mod(dp, d, n_digits, p1, p_digits);
    mp_mod(dq, d, n_digits, q1, p_digits);
    mp_mod_inv(qinv, q, p, p_digits);

    // The outputs are written only here, after both searches succeeded, so a failed call leaves
    // the caller's keys untouched.
    pub = proto::RsaPublicKey{};
    pub.bits = static_cast<uint16_t>(bits);
    mp_encode(pub.modulus, sizeof pub.modulus, n, n_digits);
    mp_encode(pub.exponent, sizeof pub.exponent, e, n_digits);
    priv.bits = pub.bits;
    mp_encode(priv.modulus, sizeof priv.modulus, n, n_digits);
    mp_encode(priv.public_exponent, sizeof priv.public_exponent, e, n_digits);
    mp_encode(priv.exponent, sizeof priv.exponent, d, n_digits);
    mp_encode(priv.prime[0], proto::kRsaMaxPrimeLen, p, p_digits);
    mp_encode(priv.prime[1], proto::kRsaMaxPrimeLen, q, p_digits);
    mp_encode(priv.prime_exponent[0], proto::kRsaMaxPrimeLen, dp, p_digits);
    mp_encode(priv.prime_exponent[1], proto::kRsaMaxPrimeLen, dq, p_digits);
    mp_encode(priv.coefficient, proto::kRsaMaxPrimeLen, qinv, p_digits);
  }
  // This runs on failure too, so a first prime does not stay on the stack when the second search
  // fails. n and phi are double length and are cleared with their own sizes.
  for (Digit* x : {e, p, q, t, p1, q1, d, dp, dq, qinv}) secure_clear(x, sizeof(Digit) * kMaxDigits);
  secure_clear(n, sizeof n);
  secure_clear(phi, sizeof phi);
  return rc;
}

int RsaPrivateDecrypt(uint8_t* out, size_t* out_len, const uint8_t* in, size_t in_len,
                      const proto::RsaPrivateKey& key) {
  *out_len = 0;
  // Rounds up to whole bytes: 508 bits take 515 / 8 = 64.
  const size_t modulus_len = (key.bits + 7u) / 8u;
  if (key.bits < kRsaMinBits || key.bits > kRsaMaxBits) return kErrRsaData;
  // Shorter input is accepted and read as a number with leading zeros.
  if (in_len > modulus_len) return kErrRsaLength;
  const int n_digits = (key.bits + 31) / 32;
  const int p_digits = (n_digits + 1) / 2;
  Digit c[kMaxDigits] = {}, n[kMaxDigits] = {}, p[kMaxDigits] = {}, q[kMaxDigits] = {};
  Digit dp[kMaxDigits] = {}, dq[kMaxDigits] = {}, qinv[kMaxDigits] = {};
  Digit m1[kMaxDigits] = {}, m2[kMaxDigits] = {}, t[kMaxDigits] = {};
  Digit w[kMaxDoubleDigits] = {};
  uint8_t block[proto::kRsaMaxModulusLen] = {};
  int rc = 0;
  mp_decode(c, n_digits, in, in_len);
  mp_decode(n, n_digits, key.modulus, sizeof key.modulus);
  if (mp_cmp(c, n, n_digits) >= 0) {
    rc = kErrRsaData;
  } else {
    mp_decode(p, n_digits, key.prime[0], proto::kRsaMaxPrimeLen);
    mp_decode(q, n_digits, key.prime[1], proto::kRsaMaxPrimeLen);
    mp_decode(dp, p_digits, key.prime_exponent[0], proto::kRsaMaxPrimeLen);
    mp_decode(dq, p_digits, key.prime_exponent[1], proto::kRsaMaxPrimeLen);
    mp_decode(qinv, p_digits, key.coefficient, proto::kRsaMaxPrimeLen);
    // m1 = c^dP mod p, m2 = c^dQ mod q.
    mp_mod(t, c, n_digits, p, p_digits);
    // Reducing c first lets the power run on numbers of half the modulus length.
    mp_mod_exp(m1, t, dp, p_digits, p, p_digits);
    mp_mod(t, c, n_digits, q, p_digits);
    mp_mod_exp(m2, t, dq, p_digits, q, p_digits);
    // t = (m1 - m2) mod p; m2 < q < p.
    if (mp_cmp(m1, m2, p_digits) < 0) mp_add(m1, m1, p, p_digits);
    // With p = 11, m1 = 3 and m2 = 5 this is 3 + 11 - 5 = 9. A carry lost in the addition is
    // cancelled by the borrow here.
    mp_sub(t, m1, m2, p_digits);
    // Continuing with q = 7, qinv is 8 and t = 9 * 8 mod 11 = 6, so m = 5 + 7 * 6 = 47, which is 3
    // mod 11 and 5 mod 7. The result stays below p * q.
    mp_mod_mul(t, t, qinv, p, p_digits);
    // m = m2 + q * t.
    mp_mul(w, q, t, p_digits);
    // The next addition is n_digits wide while m2 fills only p_digits, so t needs zeros above it.
    // This has to follow the product, which still reads t.
    mp_zero(t, kMaxDigits);
    mp_assign(t, m2, p_digits);
    mp_add(w, w, t, n_digits);
    mp_encode(block, modulus_len, w, n_digits);
    // PKCS #1 v1.5 type 2: 00 02, at least 8 non-zero padding bytes, 00, data.
    size_t i = 2;
    if (block[0] != 0 || block[1] != 2) {
      rc = kErrRsaData;
    } else {
      while (i < modulus_len && block[i] != 0) ++i;
      // i is the separator's index and i - 2 the padding length: a separator at 10 passes with 8
      // bytes, one at 9 is refused.
      if (i == modulus_len || i - 2 < 8) rc = kErrRsaData;
    }
    if (rc == 0) {
      *out_len = modulus_len - i - 1;
      // Data starts after the separator; with i = 10 a 64-byte block yields 53 bytes.
      for (size_t k = 0; k < *out_len; ++k) out[k] = block[i + 1 + k];
    }
  }
  for (Digit* x : {c, n, p, q, dp, dq, qinv, m1, m2, t}) secure_clear(x, sizeof(Digit) * kMaxDigits);
  secure_clear(w, sizeof w);
  secure_clear(block, sizeof block);
  return rc;
}

}  // namespace vr::crypto
