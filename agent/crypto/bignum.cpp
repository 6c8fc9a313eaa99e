// Schoolbook arithmetic on 32-bit digits with 64-bit intermediates; division is
// the normalised long division of Knuth's algorithm D.
#include "agent/crypto/bignum.h"

#include <bit>
#include <cstring>

namespace vr::crypto {

void secure_clear(void* p, size_t n) {
  if (n == 0) return;
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

void mp_zero(Digit* a, int digits) {
  for (int i = 0; i < digits; ++i) a[i] = 0;
}

void mp_assign(Digit* a, const Digit* b, int digits) {
  for (int i = 0; i < digits; ++i) a[i] = b[i];
}

void mp_assign_digit(Digit* a, Digit value, int digits) {
  mp_zero(a, digits);
  if (digits > 0) a[0] = value;
}

// Drops zero digits from the top, so {5, 0, 0} has length 1.
int mp_digits(const Digit* a, int digits) {
  while (digits > 0 && a[digits - 1] == 0) --digits;
  return digits;
}

// Full digits below the top one count 32 bits each, then the top digit adds its used bits: {0, 1}
// gives 32 + (32 - 31) = 33.
int mp_bits(const Digit* a, int digits) {
  int n = mp_digits(a, digits);
  if (n == 0) return 0;
  return (n - 1) * 32 + (32 - std::countl_zero(a[n - 1]));
}

bool mp_is_zero(const Digit* a, int digits) { return mp_digits(a, digits) == 0; }

int mp_cmp(const Digit* a, const Digit* b, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return 0;
}

Digit mp_add(Digit* r, const Digit* a, const Digit* b, int digits) {
  uint64_t carry = 0;
  for (int i = 0; i < digits; ++i) {
    // Two digits and a carry of at most 1 fit easily in 64 bits. Each digit is read before r[i] is
    // written, which lets r be a or b.
    carry += uint64_t{a[i]} + b[i];
    r[i] = static_cast<Digit>(carry);
    carry >>= 32;
  }
  return static_cast<Digit>(carry);
}

Digit mp_sub(Digit* r, const Digit* a, const Digit* b, int digits) {
  Digit borrow = 0;
  for (int i = 0; i < digits; ++i) {
    // A negative difference wraps in 64 bits and sets the high half, which is how the borrow is
    // detected: 0 - 1 stores 0xFFFFFFFF and borrows 1.
    uint64_t t = uint64_t{a[i]} - b[i] - borrow;
    r[i] = static_cast<Digit>(t);
    borrow = (t >> 32) ? 1 : 0;
  }
  return borrow;
}

void mp_mul(Digit* r, const Digit* a, const Digit* b, int digits) {
  mp_zero(r, 2 * digits);
  for (int i = 0; i < digits; ++i) {
    // Skipping the row is correct because r[i + digits] is still 0 from the initial clearing.
    if (a[i] == 0) continue;
    uint64_t carry = 0;
    for (int j = 0; j < digits; ++j) {
      // The largest case, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1, so the sum cannot
      // overflow.
      uint64_t t = uint64_t{a[i]} * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<Digit>(t);
      carry = t >> 32;
    }
    r[i + digits] = static_cast<Digit>(carry);
  }
}

// Works on shifted local copies u and v and writes q and r only at the end, so the outputs may
// overlay the inputs. The steps are: shift both numbers, find quotient digits from the top down,
// then shift the remainder back.
void mp_div(Digit* q, Digit* r, const Digit* c, int c_digits, const Digit* d, int d_digits) {
  const int n = mp_digits(d, d_digits);
  const int m = mp_digits(c, c_digits);
  Digit quot[kMaxDoubleDigits] = {};
  Digit u[kMaxDoubleDigits + 1] = {};
  Digit v[kMaxDigits] = {};
  if (n == 0) {
    if (q) mp_zero(q, c_digits);
    if (r) mp_zero(r, d_digits);
    return;
  }
  if (m < n) {
    // The quotient is 0 and the remainder is c itself (it fits in d_digits).
    mp_assign(u, c, m);
    if (q) mp_zero(q, c_digits);
    if (r) {
      mp_zero(r, d_digits);
      mp_assign(r, u, m);
    }
    secure_clear(u, sizeof u);
    return;
  }
  // Normalise so that the divisor's top digit has its high bit set.
  const int s = std::countl_zero(d[n - 1]);
  // A shift of 0 is handled apart throughout, because shifting a 32-bit digit by 32 is undefined.
  for (int i = n - 1; i > 0; --i)
    v[i] = s ? (d[i] << s) | (d[i - 1] >> (32 - s)) : d[i];
  v[0] = d[0] << s;
  u[m] = s ? c[m - 1] >> (32 - s) : 0;
  for (int i = m - 1; i > 0; --i)
    u[i] = s ? (c[i] << s) | (c[i - 1] >> (32 - s)) : c[i];
  u[0] = c[0] << s;

  constexpr uint64_t kBase = uint64_t{1} << 32;
  // With c = 7 and d = 2, s is 30, v[0] is 0x80000000 and u is {0xC0000000, 1}. The division gives
  // 3 with remainder 0x40000000, which shifts back to 1.
  if (n == 1) {
    uint64_t rem = u[m];  // the part shifted out by the normalisation, below v[0]
    for (int j = m - 1; j >= 0; --j) {
      uint64_t cur = (rem << 32) | u[j];
      quot[j] = static_cast<Digit>(cur / v[0]);
      rem = cur % v[0];
    }
    // Leaves u in the form the shared shift-back below expects, with u[1] equal to 0.
    mp_zero(u, m + 1);
    u[0] = static_cast<Digit>(rem);
  } else {
    for (int j = m - n; j >= 0; --j) {
      uint64_t num = (uint64_t{u[j + n]} << 32) | u[j + n - 1];
      uint64_t qhat = num / v[n - 1];
      uint64_t rhat = num % v[n - 1];
      // The estimate from two digits can be too large, so the next divisor digit is used to lower
      // it. The kBase test comes first to keep the product within 64 bits, and the loop stops once
      // rhat no longer fits a digit, as the shift would then overflow.
      while (qhat >= kBase || qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2])) {
        --qhat;
        rhat += v[n - 1];
        if (rhat >= kBase) break;
      }
      // u[j .. j+n] -= qhat * v.
      int64_t borrow = 0;
      uint64_t carry = 0;
      for (int i = 0; i < n; ++i) {
        uint64_t p = qhat * v[i] + carry;
        carry = p >> 32;
        int64_t t = int64_t{u[i + j]} - borrow - static_cast<int64_t>(p & 0xFFFFFFFFu);
        u[i + j] = static_cast<Digit>(t);
        borrow = t < 0 ? 1 : 0;
      }
      int64_t t = int64_t{u[j + n]} - borrow - static_cast<int64_t>(carry);
      u[j + n] = static_cast<Digit>(t);
      if (t < 0) {
        // qhat was one too large: add the divisor back.
        --qhat;
        uint64_t c2 = 0;
        for (int i = 0; i < n; ++i) {
          c2 += uint64_t{u[i + j]} + v[i];
          u[i + j] = static_cast<Digit>(c2);
          c2 >>= 32;
        }
        // The carry from adding back cancels the borrow left in this top digit.
        u[j + n] = static_cast<Digit>(u[j + n] + c2);
      }
      quot[j] = static_cast<Digit>(qhat);
    }
  }
  if (r) {
    // Undo the normalisation of the remainder (the low n digits of u).
    mp_zero(r, d_digits);
    // u[n] is read for the top digit and is 0 by now, since the remainder is below the divisor.
    for (int i = 0; i < n; ++i)
      r[i] = s ? (u[i] >> s) | (u[i + 1] << (32 - s)) : u[i];
  }
  if (q) {
    mp_zero(q, c_digits);
    mp_assign(q, quot, m);
  }
  secure_clear(quot, sizeof quot);
  secure_clear(u, sizeof u);
  secure_clear(v, sizeof v);
}

void mp_mod(Digit* r, const Digit* c, int c_digits, const Digit* d, int d_digits) {
  mp_div(nullptr, r, c, c_digits, d, d_digits);
}

void mp_mod_mul(Digit* r, const Digit* a, const Digit* b, const Digit* m, int digits) {
  Digit t[kMaxDoubleDigits] = {};
  mp_mul(t, a, b, digits);
  mp_mod(r, t, 2 * digits, m, digits);
  secure_clear(t, sizeof t);
}

// Goes through the exponent from its top bit, squaring for each bit and multiplying for each 1.
// For e = 5 (binary 101) acc becomes b, b^2, b^4 and then b^5. An exponent of 0 gives 1 mod m.
void mp_mod_exp(Digit* r, const Digit* b, const Digit* e, int e_digits, const Digit* m,
                int digits) {
  Digit base[kMaxDigits] = {};
  Digit acc[kMaxDigits] = {};
  mp_mod(base, b, digits, m, digits);
  mp_assign_digit(acc, 1, digits);
  mp_mod(acc, acc, digits, m, digits);  // 1 mod 1 is 0
  for (int bit = mp_bits(e, e_digits) - 1; bit >= 0; --bit) {
    mp_mod_mul(acc, acc, acc, m, digits);
    if ((e[bit / 32] >> (bit % 32)) & 1u) mp_mod_mul(acc, acc, base, m, digits);
  }
  mp_assign(r, acc, digits);
  secure_clear(base, sizeof base);
  secure_clear(acc, sizeof acc);
}

void mp_mod_inv(Digit* r, const Digit* a, const Digit* m, int digits) {
  // Extended Euclid on non-negative numbers, keeping the sign of u1 apart:
  // u1 * a = u3 (mod m) throughout, with alternating sign.
  Digit u1[kMaxDigits] = {}, v1[kMaxDigits] = {}, t1[kMaxDigits] = {};
  Digit u3[kMaxDigits] = {}, v3[kMaxDigits] = {}, t3[kMaxDigits] = {};
  Digit q[kMaxDigits] = {}, w[kMaxDoubleDigits] = {};
  int sign = 1;
  mp_assign_digit(u1, 1, digits);
  mp_zero(v1, digits);
  mp_assign(u3, a, digits);
  mp_assign(v3, m, digits);
  while (!mp_is_zero(v3, digits)) {
    // For a = 3 and m = 7 the quotients are 0, 2 and 3, and u1 ends as 2 with sign -1, so r = 7 -
    // 2 = 5; indeed 3 * 5 = 15 = 1 mod 7.
    mp_div(q, t3, u3, digits, v3, digits);
    mp_mul(w, q, v1, digits);
    mp_add(t1, u1, w, digits);
    mp_assign(u1, v1, digits);
    mp_assign(v1, t1, digits);
    mp_assign(u3, v3, digits);
    mp_assign(v3, t3, digits);
    sign = -sign;
  }
  if (sign < 0)
    mp_sub(r, m, u1, digits);
  else
    mp_assign(r, u1, digits);
  secure_clear(u1, sizeof u1);
  secure_clear(v1, sizeof v1);
  secure_clear(t1, sizeof t1);
  secure_clear(u3, sizeof u3);
  secure_clear(v3, sizeof v3);
  secure_clear(t3, sizeof t3);
  secure_clear(q, sizeof q);
  secure_clear(w, sizeof w);
}

// Euclid's algorithm; if a < b the first round merely swaps them. For 12 and 18, x runs 12, 18,
// 12, 6. With b zero the result is a.
void mp_gcd(Digit* r, const Digit* a, const Digit* b, int digits) {
  Digit x[kMaxDigits] = {}, y[kMaxDigits] = {}, t[kMaxDigits] = {};
  mp_assign(x, a, digits);
  mp_assign(y, b, digits);
  while (!mp_is_zero(y, digits)) {
    mp_mod(t, x, digits, y, digits);
    mp_assign(x, y, digits);
    mp_assign(y, t, digits);
  }
  mp_assign(r, x, digits);
  secure_clear(x, sizeof x);
  secure_clear(y, sizeof y);
  secure_clear(t, sizeof t);
}

void mp_decode(Digit* a, int digits, const uint8_t* bytes, size_t len) {
  mp_zero(a, digits);
  for (size_t i = 0; i < len; ++i) {
    size_t pos = len - 1 - i;  // i-th byte from the least significant end
    size_t d = i / 4;
    // Bytes are taken from the end, so those dropped are the most significant: 01 02 03 04 05 into
    // one digit gives 0x02030405.
    if (d >= static_cast<size_t>(digits)) break;
    a[d] |= Digit{bytes[pos]} << (8 * (i % 4));
  }
}

// A len too short for the number loses its high bytes without notice, so callers must size the
// buffer.
void mp_encode(uint8_t* bytes, size_t len, const Digit* a, int digits) {
  for (size_t i = 0; i < len; ++i) {
    size_t d = i / 4;
    bytes[len - 1 - i] =
        d < static_cast<size_t>(digits) ? static_cast<uint8_t>(a[d] >> (8 * (i % 4))) : 0;
  }
}

}  // namespace vr::crypto
