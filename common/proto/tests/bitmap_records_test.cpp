// The 24-bit bitmap file: headers, bottom-up rows, blue-green-red pixels and
// row padding.
#include <gtest/gtest.h>

#include <vector>

#include "common/proto/bitmap_records.h"

namespace vr::proto {
namespace {

// Encodes small pictures with encode_bitmap24 and checks the result in two ways:
// decode_bitmap_headers reads the 54 bytes in front, and plain indexing reads the rows behind
// them. The input runs from the top row down with red first, and the file must hold the reverse of
// both. Colours depend on x and y, so a swapped row or channel shows. The second test covers input
// that must give an empty file or no headers.
TEST(ReportChartsBitmapRecords, HeadersRowsAndPadding) {
  struct Case {
    uint32_t width, height;
    size_t row;
  };
  // A row is three bytes a pixel, rounded up to a multiple of four: width 5 needs 15 bytes and
  // takes 16, while width 4 needs 12 and gets no padding.
  const std::vector<Case> cases = {{1, 1, 4}, {2, 3, 8}, {3, 2, 12}, {4, 1, 12}, {5, 2, 16}, {0, 0, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) rgb.insert(rgb.end(), {uint8_t(10 + x), uint8_t(100 + y), 200});
    }
    const std::vector<uint8_t> file = encode_bitmap24(c.width, c.height, rgb);
    ASSERT_EQ(file.size(), 54 + c.row * c.height) << c.width << "x" << c.height;
    EXPECT_EQ(bitmap_row_size(c.width), c.row);
    const auto h = decode_bitmap_headers(file);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->file_size, file.size());
    EXPECT_EQ(h->pixels_offset, 54u);
    EXPECT_EQ(h->info_size, 40u);
    EXPECT_EQ(h->width, int32_t(c.width));
    EXPECT_EQ(h->height, int32_t(c.height));
    EXPECT_EQ(h->planes, 1);
    EXPECT_EQ(h->bits, 24);
    EXPECT_EQ(h->compression, 0u);
    EXPECT_EQ(h->image_size, c.row * c.height);
    // The first stored row is the bottom one; pixels blue, green, red; the
    // padding zero.
    for (uint32_t r = 0; r < c.height; ++r) {
      const uint32_t y = c.height - 1 - r;
      const uint8_t* row = file.data() + 54 + r * c.row;
      for (uint32_t x = 0; x < c.width; ++x) {
        EXPECT_EQ(row[3 * x], 200);
        EXPECT_EQ(row[3 * x + 1], 100 + y);
        EXPECT_EQ(row[3 * x + 2], 10 + x);
      }
      for (size_t p = 3 * c.width; p < c.row; ++p) EXPECT_EQ(row[p], 0);
    }
  }
}

TEST(ReportChartsBitmapRecords, RefusesPixelsOfTheWrongSizeAndShortHeaders) {
  // Four pixels need 12 bytes, so 11 and 13 miss by one on either side.
  EXPECT_TRUE(encode_bitmap24(2, 2, std::vector<uint8_t>(11)).empty());
  EXPECT_TRUE(encode_bitmap24(2, 2, std::vector<uint8_t>(13)).empty());
  EXPECT_TRUE(encode_bitmap24(0x80000000u, 1, {}).empty());
  std::vector<uint8_t> file = encode_bitmap24(1, 1, std::vector<uint8_t>{1, 2, 3});
  EXPECT_FALSE(decode_bitmap_headers(std::span(file).first(53)).has_value());
  file[0] = 'X';
  EXPECT_FALSE(decode_bitmap_headers(file).has_value());
}

}  // namespace
}  // namespace vr::proto
