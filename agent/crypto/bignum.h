// Multi-precision unsigned integers for the agent's RSA routines.
//
// A number is an array of 32-bit digits, least significant first, of a length
// the caller passes with it. Numbers of keys have at most kMaxDigits digits
// (1024 bits and a spare digit); products and the dividends of the reductions
// that follow them have at most 2 * kMaxDigits. Arrays passed as inputs and
// outputs of one call may be the same unless a function says otherwise.
// Every routine clears its intermediate numbers before it returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vr::crypto {

using Digit = uint32_t;
inline constexpr int kMaxDigits = 33;
inline constexpr int kMaxDoubleDigits = 2 * kMaxDigits;

void mp_zero(Digit* a, int digits);
void mp_assign(Digit* a, const Digit* b, int digits);
void mp_assign_digit(Digit* a, Digit value, int digits);
// Number of significant digits (0 for zero).
int mp_digits(const Digit* a, int digits);
int mp_bits(const Digit* a, int digits);
bool mp_is_zero(const Digit* a, int digits);
// -1, 0 or 1 as a <, = or > b.
int mp_cmp(const Digit* a, const Digit* b, int digits);

// r = a + b; returns the carry out of the top digit.
Digit mp_add(Digit* r, const Digit* a, const Digit* b, int digits);
// r = a - b; returns the borrow out of the top digit.
Digit mp_sub(Digit* r, const Digit* a, const Digit* b, int digits);
// r (2 * digits) = a * b; digits <= kMaxDigits. r must not overlap a or b.
void mp_mul(Digit* r, const Digit* a, const Digit* b, int digits);
// q (c_digits) = c / d, r (d_digits) = c mod d; c_digits <= kMaxDoubleDigits,
// d_digits <= kMaxDigits. q or r may be null. A zero divisor gives q = r = 0.
void mp_div(Digit* q, Digit* r, const Digit* c, int c_digits, const Digit* d, int d_digits);
// r (d_digits) = c mod d.
void mp_mod(Digit* r, const Digit* c, int c_digits, const Digit* d, int d_digits);
// r = a * b mod m, all of `digits` digits.
void mp_mod_mul(Digit* r, const Digit* a, const Digit* b, const Digit* m, int digits);
// r = b^e mod m; b, m and r of `digits` digits, e of e_digits.
void mp_mod_exp(Digit* r, const Digit* b, const Digit* e, int e_digits, const Digit* m,
                int digits);
// r = a^-1 mod m when gcd(a, m) = 1 (otherwise r is not an inverse).
void mp_mod_inv(Digit* r, const Digit* a, const Digit* m, int digits);
// r = gcd(a, b).
void mp_gcd(Digit* r, const Digit* a, const Digit* b, int digits);

// Big-endian bytes to a number of `digits` digits (bytes beyond them dropped)
// and back, right-aligned in `len` bytes with leading zeros.
void mp_decode(Digit* a, int digits, const uint8_t* bytes, size_t len);
void mp_encode(uint8_t* bytes, size_t len, const Digit* a, int digits);

// Overwrites memory so that the compiler cannot drop the store.
void secure_clear(void* p, size_t n);

}  // namespace vr::crypto
