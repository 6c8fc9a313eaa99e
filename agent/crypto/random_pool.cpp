/*
 * Runs the pool as a counter hashed with MD5: Update adds digests into the state, and
 * GenerateBytes hashes the state into a one-block buffer that it serves from front to back.
 * needed_ falls in Update and rises again only in Clear, so a seeded pool stays usable until it is
 * cleared. SeedRandomPool loops on that count, feeding Update until output is allowed.
 */
#include "agent/crypto/random_pool.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "agent/crypto/bignum.h"
#include "common/port/md5.h"

namespace vr::crypto {

void RandomPool::Clear() {
  needed_ = kSeedBytes;
  available_ = 0;
  secure_clear(state_, sizeof state_);
  secure_clear(output_, sizeof output_);
}

void RandomPool::Update(const void* block, size_t length) {
  uint8_t digest[16];
  q_md5_buffer(block, length, digest);
  // state = (state + digest) mod 2^128, both big-endian.
  unsigned carry = 0;
  for (int i = 15; i >= 0; --i) {
    // The largest sum is 255 + 255 + 1 = 511, so the carry is 0 or 1; the one left after byte 0 is
    // dropped, which gives the mod 2^128.
    unsigned sum = unsigned{state_[i]} + digest[i] + carry;
    state_[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  // needed_ is unsigned, so the comparison must come before the subtraction or a long block would
  // wrap it.
  needed_ = length >= needed_ ? 0 : needed_ - static_cast<uint32_t>(length);
  secure_clear(digest, sizeof digest);
}

int RandomPool::GenerateBytes(uint8_t* out, size_t length) {
  if (needed_ != 0) return kErrRsaNeedRandom;
  // A request equal to what is left skips the loop and hashes nothing. Drawing 5 bytes leaves 11;
  // drawing 35 more takes 11, then 16, then 8 of a third block.
  while (length > available_) {
    std::memcpy(out, output_ + 16 - available_, available_);
    out += available_;
    length -= available_;
    q_md5_buffer(state_, sizeof state_, output_);
    available_ = 16;
    for (int i = 15; i >= 0; --i)
      if (++state_[i] != 0) break;
  }
  std::memcpy(out, output_ + 16 - available_, length);
  available_ -= static_cast<uint32_t>(length);
  return 0;
}

uint32_t PsdesHash::operator()(int32_t x) {
  static constexpr uint32_t kC1[4] = {0xBAA96887u, 0x1E17D32Cu, 0x03DCBC3Cu, 0xF033D1B2u};
  static constexpr uint32_t kC2[4] = {0x4BF03B58u, 0xE8740FC3u, 0x69AAC5A6u, 0x55A7CA46u};
  if (x < 0) {
    // Negating as unsigned keeps the lowest int32_t defined: it gives 0x80000000.
    kept_ = static_cast<uint32_t>(0) - static_cast<uint32_t>(x);
    x = 1;
  }
  uint32_t left = kept_;
  uint32_t right = static_cast<uint32_t>(x);
  for (int i = 0; i < 4; ++i) {
    uint32_t a = right ^ kC1[i];
    uint32_t lo = a & 0xFFFFu;
    uint32_t hi = a >> 16;
    uint32_t b = lo * lo + ~(hi * hi);
    uint32_t swapped = (b >> 16) | (b << 16);
    uint32_t next = left ^ ((swapped ^ kC2[i]) + lo * hi);
    left = right;
    right = next;
  }
  return right;
}

namespace {

// A fixed byte order keeps the digests independent of the host's.
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void SeedRandomPool(RandomPool& pool) {
  pool.Clear();
  PsdesHash hash;
  uint8_t h[4];
  uint8_t u[36];
  uint8_t c[4];
  // Eleven rounds give 484 bytes, so a twelfth is needed to reach 512.
  while (pool.bytes_needed() != 0) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const int fields[9] = {tm.tm_sec,  tm.tm_min,  tm.tm_hour, tm.tm_mday, tm.tm_mon,
                           tm.tm_year, tm.tm_wday, tm.tm_yday, tm.tm_isdst};
    for (int i = 0; i < 9; ++i) put_le32(u + 4 * i, static_cast<uint32_t>(fields[i]));
    put_le32(c, static_cast<uint32_t>(std::clock()));
    put_le32(h, hash(static_cast<int32_t>(t)));
    pool.Update(h, sizeof h);
    pool.Update(u, sizeof u);
    pool.Update(c, sizeof c);
  }
  // The clock alone would make the pool's output guessable from the start time.
  uint8_t extra[32] = {};
  // getrandom may return fewer bytes than asked, so each call continues where the last one
  // stopped.
  size_t got = 0;
  while (got < sizeof extra) {
    ssize_t n = getrandom(extra + got, sizeof extra - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > 0) pool.Update(extra, got);
  secure_clear(extra, sizeof extra);
  secure_clear(u, sizeof u);
  secure_clear(h, sizeof h);
  secure_clear(c, sizeof c);
}

}  // namespace vr::crypto
