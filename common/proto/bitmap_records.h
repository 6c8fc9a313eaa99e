// The Windows bitmap file (.bmp) the console writes for each chart it exports:
// a 14-byte file header, a 40-byte info header and 24-bit pixels, no colour
// table.
//
// Layout (little-endian). File header: 0 "BM", 2 u32 file size, 6 u16 0,
// 8 u16 0, 10 u32 offset of the pixels (54). Info header: 14 u32 40 (its size),
// 18 i32 width, 22 i32 height (positive: the bottom row comes first), 26 u16
// planes (1), 28 u16 bits per pixel (24), 30 u32 compression (0, none),
// 34 u32 size of the pixels, 38 i32 and 42 i32 pixels per metre (0), 46 u32
// colours used (0), 50 u32 important colours (0). Pixels: rows bottom-up, each
// pixel blue, green, red, each row padded with zeros to a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vr::proto {

inline constexpr size_t kBitmapFileHeaderSize = 14;
inline constexpr size_t kBitmapInfoHeaderSize = 40;
inline constexpr uint32_t kBitmapPixelsOffset = kBitmapFileHeaderSize + kBitmapInfoHeaderSize;

// The header fields a reader checks.
struct BitmapHeaders {
  uint32_t file_size = 0;
  uint32_t pixels_offset = 0;
  uint32_t info_size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bits = 0;
  uint32_t compression = 0;
  uint32_t image_size = 0;
};

// Bytes of one stored row of a 24-bit bitmap `width` pixels wide.
size_t bitmap_row_size(uint32_t width);

// A whole 24-bit bitmap file of `width` x `height` pixels from `rgb`: rows top
// first, each `width` x {red, green, blue} bytes. Empty when `rgb` is not
// exactly width x height x 3 bytes or a size does not fit the format.
std::vector<uint8_t> encode_bitmap24(uint32_t width, uint32_t height, std::span<const uint8_t> rgb);

// The headers of a bitmap file; nullopt when the data is shorter than both
// headers or does not begin with "BM".
std::optional<BitmapHeaders> decode_bitmap_headers(std::span<const uint8_t> data);

}  // namespace vr::proto
