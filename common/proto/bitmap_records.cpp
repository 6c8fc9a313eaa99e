// The 24-bit Windows bitmap file, coded field by field.
#include "common/proto/bitmap_records.h"

#include <limits>

#include "common/base/bytes.h"

namespace vr::proto {

// Writes a 24-bit uncompressed bitmap from top-down RGB pixels and reads back the headers of such
// a file. The encoder checks the sizes, writes the headers, then the rows; the decoder returns the
// header fields as found and leaves judging them to the caller. Rows are padded to a multiple of
// four bytes, so a width of 5 takes 15 bytes and is stored as 16.
size_t bitmap_row_size(uint32_t width) { return (static_cast<size_t>(width) * 3 + 3) / 4 * 4; }

std::vector<uint8_t> encode_bitmap24(uint32_t width, uint32_t height, std::span<const uint8_t> rgb) {
  constexpr uint64_t kLimit = std::numeric_limits<int32_t>::max();
  const uint64_t row = bitmap_row_size(width);
  // The product fits in 64 bits for every width and height that passes the limit below; larger
  // ones are refused anyway.
  const uint64_t pixels = row * height;
  if (width > kLimit || height > kLimit || pixels + kBitmapPixelsOffset > std::numeric_limits<uint32_t>::max()) {
    return {};
  }
  if (rgb.size() != static_cast<uint64_t>(width) * height * 3) return {};

  ByteWriter w(static_cast<size_t>(pixels) + kBitmapPixelsOffset);
  w.u8('B');
  w.u8('M');
  w.u32(static_cast<uint32_t>(pixels + kBitmapPixelsOffset));
  w.u16(0);
  w.u16(0);
  w.u32(kBitmapPixelsOffset);
  w.u32(kBitmapInfoHeaderSize);
  w.i32(static_cast<int32_t>(width));
  w.i32(static_cast<int32_t>(height));
  w.u16(1);
  w.u16(24);
  w.u32(0);
  w.u32(static_cast<uint32_t>(pixels));
  w.i32(0);
  w.i32(0);
  w.u32(0);
  w.u32(0);
  const size_t padding = static_cast<size_t>(row) - static_cast<size_t>(width) * 3;
  // A positive height means the bottom row is stored first. The test runs before the decrement, so
  // the unsigned y also covers row 0 and a height of 0 writes no rows.
  for (uint32_t y = height; y-- > 0;) {
    const uint8_t* p = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (uint32_t x = 0; x < width; ++x, p += 3) {
      // The file stores each pixel as blue, green, red, the reverse of the input.
      w.u8(p[2]);
      w.u8(p[1]);
      w.u8(p[0]);
    }
    w.zeros(padding);
  }
  return w.take();
}

std::optional<BitmapHeaders> decode_bitmap_headers(std::span<const uint8_t> data) {
  if (data.size() < kBitmapPixelsOffset || data[0] != 'B' || data[1] != 'M') return std::nullopt;
  ByteReader r(data);
  r.skip(2);
  BitmapHeaders h;
  h.file_size = r.u32();
  r.skip(4);
  h.pixels_offset = r.u32();
  h.info_size = r.u32();
  h.width = r.i32();
  h.height = r.i32();
  h.planes = r.u16();
  h.bits = r.u16();
  h.compression = r.u32();
  h.image_size = r.u32();
  if (!r.ok()) return std::nullopt;
  return h;
}

}  // namespace vr::proto
