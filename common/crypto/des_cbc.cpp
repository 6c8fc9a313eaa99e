// DES (FIPS 46) written from the standard's tables: bit permutations over 64-bit
// words (bit 1 of the standard is the most significant bit), the key schedule of
// PC-1, shifts and PC-2, and 16 Feistel rounds with the eight S-boxes. Speed does not
// matter here (a login encrypts four blocks), clarity does. CBC chaining (FIPS 81)
// sits on top.
#include "common/crypto/des_cbc.h"

#include <cstring>

namespace vr::crypto {
namespace {

// Encrypts and decrypts 64-bit blocks with DES and chains them in CBC mode. DesCbcInit turns the
// key into sixteen subkeys already arranged for the chosen direction, so DesBlock runs one and the
// same loop both ways. DesCbcUpdate needs an initialised context and moves its chaining value
// forward with each block, which is why the order of calls matters. EncryptPassword runs init,
// update and wipe on a context of its own. The bit tables hold 1-based positions and are read
// through permute.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Positions at the edges of each six-bit group appear twice, which widens 32 bits to 48; the first
// and last entries wrap round the word.
constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Multiples of 8 do not occur here, so the lowest bit of each key byte has no effect. The first 28
// entries fill c and the last 28 fill d in DesCbcInit.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries are at most 28 and draw on c, the other 24 draw on d; eight of the 56
// positions are left out.
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so after the last round both halves are back where they started.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of sixteen laid end to end, so feistel indexes it as row * 16 + col.
constexpr uint8_t kSbox[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}};

// Output bit i (from the most significant of `out_bits`) is input bit table[i]
// (1-based, from the most significant of `in_bits`).
uint64_t permute(uint64_t in, const uint8_t* table, int out_bits, int in_bits) {
  uint64_t out = 0;
  for (int i = 0; i < out_bits; ++i) {
    // Entry 58 of a 64-bit input shifts by 64 - 58 = 6. An entry of 0 or one above in_bits would
    // give an invalid shift or bit, so in_bits must match the table.
    out = (out << 1) | ((in >> (in_bits - table[i])) & 1u);
  }
  return out;
}

// v must already fit in 28 bits. The mask drops what the left shift pushes past bit 27: 0x8000001
// rotated by 1 gives 0x0000003.
uint32_t rotl28(uint32_t v, int n) { return ((v << n) | (v >> (28 - n))) & 0x0FFFFFFFu; }

// The round function: widen the half block, mix in the subkey, replace each six-bit group by four
// bits from its own box, then spread the result with kP.
uint32_t feistel(uint32_t r, uint64_t subkey) {
  const uint64_t x = permute(r, kE, 48, 32) ^ subkey;
  uint32_t s_out = 0;
  for (int box = 0; box < 8; ++box) {
    // Box 0 takes the top six of the 48 bits (shift 42), box 7 the lowest six (shift 0).
    const unsigned six = static_cast<unsigned>((x >> (42 - 6 * box)) & 0x3Fu);
    // The two outer bits form the row and the four inner bits the column. 011011 gives row 1,
    // column 13, which is entry 29 and yields 5 in the first box.
    const unsigned row = ((six & 0x20u) >> 4) | (six & 1u);
    const unsigned col = (six >> 1) & 0x0Fu;
    s_out = (s_out << 4) | kSbox[box][row * 16 + col];
  }
  return static_cast<uint32_t>(permute(s_out, kP, 32, 32));
}

// Assembling the word byte by byte makes the result independent of the host's byte order.
uint64_t load_be(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void store_be(uint64_t v, uint8_t* p) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v & 0xFFu);
    v >>= 8;
  }
}

}  // namespace

void DesCbcInit(DesCbcContext& ctx, const uint8_t key[8], const uint8_t iv[8], uint32_t encrypt) {
  const uint64_t k56 = permute(load_be(key), kPc1, 56, 64);
  uint32_t c = static_cast<uint32_t>(k56 >> 28) & 0x0FFFFFFFu;
  uint32_t d = static_cast<uint32_t>(k56) & 0x0FFFFFFFu;
  std::array<uint64_t, 16> forward{};
  for (int round = 0; round < 16; ++round) {
    // The rotations accumulate: each round goes on from the halves the previous round left.
    c = rotl28(c, kShifts[round]);
    d = rotl28(d, kShifts[round]);
    forward[static_cast<size_t>(round)] =
        permute((static_cast<uint64_t>(c) << 28) | d, kPc2, 48, 56);
  }
  // Decryption is the same network with the round keys taken in reverse, so the direction is
  // settled here and DesBlock never looks at it.
  for (size_t i = 0; i < 16; ++i) ctx.subkeys[i] = encrypt ? forward[i] : forward[15 - i];
  ctx.encrypt = encrypt ? 1 : 0;
  ctx.initial_iv = load_be(iv);
  ctx.chain = ctx.initial_iv;
}

uint64_t DesBlock(const DesCbcContext& ctx, uint64_t block) {
  const uint64_t ip = permute(block, kIp, 64, 64);
  uint32_t l = static_cast<uint32_t>(ip >> 32);
  uint32_t r = static_cast<uint32_t>(ip);
  for (uint64_t subkey : ctx.subkeys) {
    // Both old halves are needed for the new right half, so it is computed before l is
    // overwritten.
    const uint32_t next_r = l ^ feistel(r, subkey);
    l = r;
    r = next_r;
  }
  // The halves are swapped once more before the final permutation.
  return permute((static_cast<uint64_t>(r) << 32) | l, kFp, 64, 64);
}

int32_t DesCbcUpdate(DesCbcContext& ctx, uint8_t* out, const uint8_t* in, size_t length) {
  // Checked before the loop, so a refused call leaves the output and the chaining value as they
  // were.
  if (length % 8 != 0) return kDesLengthError;
  for (size_t off = 0; off < length; off += 8) {
    const uint64_t block = load_be(in + off);
    if (ctx.encrypt) {
      ctx.chain = DesBlock(ctx, block ^ ctx.chain);
      store_be(ctx.chain, out + off);
    } else {
      const uint64_t plain = DesBlock(ctx, block) ^ ctx.chain;
      // The next block needs this ciphertext; the copy in block stays valid even when the store
      // below overwrites the input in place.
      ctx.chain = block;
      store_be(plain, out + off);
    }
  }
  return 0;
}

void DesCbcWipe(DesCbcContext& ctx) {
  // Writing through a volatile pointer keeps the compiler from dropping stores to an object that
  // is not read again.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&ctx);
  for (size_t i = 0; i < sizeof(ctx); ++i) p[i] = 0;
}

PasswordBlock EncryptPassword(std::string_view password) {
  PasswordBlock plain{};
  // Characters past the 32nd are ignored: passwords that differ only there give the same block.
  const size_t n = password.size() < kPasswordBlockSize ? password.size() : kPasswordBlockSize;
  std::memcpy(plain.data(), password.data(), n);
  uint8_t key[8] = {};
  // A short password leaves the rest of the key zero: "abc" gives 61 62 63 followed by five zero
  // bytes.
  std::memcpy(key, password.data(), n < 8 ? n : 8);

  DesCbcContext ctx;
  DesCbcInit(ctx, key, kPasswordIv.data(), 1);
  PasswordBlock cipher{};
  (void)DesCbcUpdate(ctx, cipher.data(), plain.data(), plain.size());  // 32 is a multiple of 8
  DesCbcWipe(ctx);
  // DesCbcWipe covers only the context, so the clear text and the key are overwritten here
  // separately.
  volatile uint8_t* wipe = plain.data();
  for (size_t i = 0; i < plain.size(); ++i) wipe[i] = 0;
  volatile uint8_t* wipe_key = key;
  for (size_t i = 0; i < sizeof(key); ++i) wipe_key[i] = 0;
  return cipher;
}

}  // namespace vr::crypto
