// MD5 (RFC 1321): 64-byte blocks, four rounds of sixteen steps, little-endian
// words; the final step pads with 0x80, zeros and the 64-bit bit count.
#include "common/port/md5.h"

#include <cstring>
#include <memory>

#include "common/port/files.h"
#include "common/port/last_error.h"

namespace {

// Entry i is the constant added in step i of transform(), so the order matters as much as the
// values.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation for step i: each row serves one round and repeats its four amounts. None is 0, which
// rotl() relies on, since a shift by 32 would be undefined.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Assembled byte by byte, so the result does not depend on the host's byte order or on the
    // block's alignment.
    x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      // g picks the message word for the step; each round visits all 16 words once in its own
      // order. In the second round, i = 16 gives 81 % 16 = 1 and i = 17 gives 86 % 16 = 6.
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t next = b + rotl(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the previous state, modulo 2^32, which chains each block to
  // those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  std::memset(x, 0, sizeof x);
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void MD5Update(MD5Context* context, const void* input, size_t length) {
  const auto* in = static_cast<const uint8_t*>(input);
  // The bit count also tells how full the buffer is: after 70 bytes it is 560, 560 >> 3 is 70, and
  // 70 & 63 leaves 6 bytes pending.
  size_t index = (context->count[0] >> 3) & 0x3F;
  const uint64_t bits = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) +
                        (static_cast<uint64_t>(length) << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);
  const size_t room = 64 - index;
  size_t i = 0;
  if (length >= room) {
    std::memcpy(&context->buffer[index], in, room);
    transform(context->state, context->buffer);
    // Whole blocks are hashed straight from the input. With 6 bytes pending and 200 more arriving,
    // 58 fill the buffer, two blocks follow from offsets 58 and 122, and the last 14 bytes are
    // kept.
    for (i = room; i + 63 < length; i += 64) transform(context->state, &in[i]);
    index = 0;
  }
  // The test also skips the copy for a zero length, so input is not read then.
  if (length > i) std::memcpy(&context->buffer[index], &in[i], length - i);
}

void MD5Final(uint8_t digest[16], MD5Context* context) {
  uint8_t bits[8];
  // The length must be saved before padding, because MD5Update counts the padding bytes as well.
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(context->count[0] >> (8 * i));
    bits[i + 4] = static_cast<uint8_t>(context->count[1] >> (8 * i));
  }
  static const uint8_t kPadding[64] = {0x80};
  const size_t index = (context->count[0] >> 3) & 0x3F;
  // Pads to 56 bytes modulo 64, leaving 8 for the length. An index of 3 needs 53; an index of 60
  // has no room left and needs 60, running into another block. The result is 1 to 64, so kPadding
  // is long enough.
  const size_t pad = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, pad);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) digest[i * 4 + k] = static_cast<uint8_t>(context->state[i] >> (8 * k));
  }
  // The context held the message's last bytes: wipe it.
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(context);
  // Writing through a volatile pointer keeps the compiler from dropping these stores as dead.
  for (size_t i = 0; i < sizeof(MD5Context); ++i) p[i] = 0;
}

int q_md5_buffer(const void* buffer, size_t length, uint8_t digest[16]) {
  MD5Context context;
  MD5Init(&context);
  // A null buffer gives the digest of the empty message, whatever length says.
  if (buffer != nullptr) MD5Update(&context, buffer, length);
  MD5Final(digest, &context);
  return 0;
}

int q_md5_file(const char* path, uint8_t digest[16]) {
  QFileHandle file = q_fs_open(path, "rb");
  // On this path digest is left untouched, unlike after a read error.
  if (file == nullptr) return -1;
  MD5Context context;
  MD5Init(&context);
  static constexpr uint32_t kPiece = 32768;
  auto piece = std::make_unique<uint8_t[]>(kPiece);
  int result = 0;
  for (;;) {
    uint32_t got = 0;
    if (!q_fs_read(file, piece.get(), kPiece, &got)) {
      result = -1;
      break;
    }
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    MD5Update(&context, piece.get(), got);
  }
  q_fs_close(file);
  // Runs after a read error too, since it wipes the context; the digest of the partial data is
  // then zeroed so that it cannot pass for the file's.
  MD5Final(digest, &context);
  if (result != 0) std::memset(digest, 0, 16);
  return result;
}
