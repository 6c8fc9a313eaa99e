// The QFT payloads, encoded and decoded in one place for both sides.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/base/bytes.h"
#include "common/qft/qft.h"

namespace vr::qft {

using PieceFlags = std::array<uint32_t, kQftPiecesPerBlock>;

// Pieces carry the block number in the high 16 bits of the piece word.
constexpr uint32_t piece_word(uint32_t block, uint32_t index) {
  return ((block & 0xFFFFu) << 16) | (index & 0xFFFFu);
}

// Bytes of block `block` (first 1) of a file of `size` bytes.
constexpr uint32_t block_bytes(uint64_t size, uint32_t block) {
  uint64_t start = uint64_t(block - 1) * kQftBlockSize;
  if (block == 0 || start >= size) return 0;
  uint64_t left = size - start;
  return left >= kQftBlockSize ? kQftBlockSize : static_cast<uint32_t>(left);
}

// Number of pieces of a block of `bytes` bytes.
constexpr uint32_t piece_count(uint32_t bytes) { return (bytes + kQftPieceSize - 1) / kQftPieceSize; }

// Length of piece `index` of a block of `bytes` bytes (0 when there is no such piece).
constexpr uint32_t piece_length(uint32_t bytes, uint32_t index) {
  uint32_t start = index * kQftPieceSize;
  if (index >= kQftPiecesPerBlock || start >= bytes) return 0;
  return bytes - start >= kQftPieceSize ? kQftPieceSize : bytes - start;
}

inline std::vector<uint8_t> encode_word(uint32_t v) {
  ByteWriter w(4);
  w.u32(v);
  return w.take();
}

struct BlockRequest {
  uint32_t id = 0;
  uint32_t block = 0;
  PieceFlags flags{};
};
static_assert(kQftBlockRequestSize == 136);

inline std::vector<uint8_t> encode_block_request(const BlockRequest& r) {
  ByteWriter w(kQftBlockRequestSize);
  w.u32(r.id);
  w.u32(r.block);
  for (uint32_t f : r.flags) w.u32(f);
  return w.take();
}

inline std::optional<BlockRequest> decode_block_request(const void* data, uint32_t length) {
  if (length < kQftBlockRequestSize) return std::nullopt;
  ByteReader rd(data, length);
  BlockRequest r;
  r.id = rd.u32();
  r.block = rd.u32();
  for (uint32_t& f : r.flags) f = rd.u32();
  if (!rd.ok()) return std::nullopt;
  return r;
}

inline std::vector<uint8_t> encode_file_size(uint32_t id, uint64_t size) {
  ByteWriter w(12);
  w.u32(id);
  w.u64(size);
  return w.take();
}

}  // namespace vr::qft
