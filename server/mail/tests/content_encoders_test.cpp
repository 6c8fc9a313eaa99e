/*
 * Checks the four content encoders against fixed vectors and by decoding their output back.
 * MakeContentEncoder() turns an index into an encoder, and the same object then encodes and
 * decodes. The table covers exact output, including where quoted-printable puts its soft breaks;
 * the later tests cover chunk sizes, rejected input and long mixed data.
 */
#include "server/mail/content_encoders.h"

#include <gtest/gtest.h>

#include <string>

namespace vr::mail {
namespace {

struct Case {
  const char* name;
  unsigned encoding;
  std::string in;
  std::string encoded;
};

// Base64 vectors are RFC 4648's; each output ends in CR LF (one line per call).
const Case kCases[] = {
    {"b64 empty", kEncodingBase64, "", "\r\n"},
    {"b64 f", kEncodingBase64, "f", "Zg==\r\n"},
    {"b64 fo", kEncodingBase64, "fo", "Zm8=\r\n"},
    {"b64 foo", kEncodingBase64, "foo", "Zm9v\r\n"},
    {"b64 foob", kEncodingBase64, "foob", "Zm9vYg==\r\n"},
    {"b64 fooba", kEncodingBase64, "fooba", "Zm9vYmE=\r\n"},
    {"b64 foobar", kEncodingBase64, "foobar", "Zm9vYmFy\r\n"},
    {"b64 high bytes", kEncodingBase64, std::string("\xFF\xFE\x00", 3), "//4A\r\n"},
    {"qp equals sign", kEncodingQuotedPrintable, "a=b", "a=3Db"},
    {"qp bytes above 0x7F", kEncodingQuotedPrintable, "caf\xC3\xA9", "caf=C3=A9"},
    {"qp control byte", kEncodingQuotedPrintable, std::string("x\x01y\x7F", 4), "x=01y=7F"},
    {"qp line ends and tab kept", kEncodingQuotedPrintable, "a\tb\r\nc\nd", "a\tb\r\nc\nd"},
    {"qp run of 80", kEncodingQuotedPrintable, std::string(80, 'x'),
     std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
    // An escape never straddles the soft break: 74 + "=3D" would make 77.
    {"qp escape at the break", kEncodingQuotedPrintable, std::string(74, 'x') + "=",
     std::string(74, 'x') + "=\r\n=3D"},
    // A hard line break restarts the count, and CR LF is never split.
    {"qp count restarts per line", kEncodingQuotedPrintable,
     std::string(74, 'a') + "\r\n" + std::string(74, 'b'), std::string(74, 'a') + "\r\n" + std::string(74, 'b')},
    {"qp CR at the limit stays with LF", kEncodingQuotedPrintable, std::string(75, 'a') + "\r\nz",
     std::string(75, 'a') + "\r\nz"},
    {"7bit copies", kEncoding7Bit, std::string("a\0b", 3), std::string("a\0b", 3)},
    {"8bit copies high bytes", kEncoding8Bit, "\xE4\xF6\r\n.", "\xE4\xF6\r\n."},
};

// Decoding starts from the expected text, not from Encode()'s result, so a fault in one direction
// cannot hide one in the other.
TEST(ContentEncoders, EncodeAndDecodeBack) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto enc = MakeContentEncoder(c.encoding);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->Encode(c.in), c.encoded);
    std::string back;
    ASSERT_TRUE(enc->Decode(c.encoded, back));
    // Plain decoding stops at a zero byte.
    const std::string expected =
        c.encoding <= kEncoding8Bit ? c.in.substr(0, c.in.find('\0')) : c.in;
    // Without a zero byte find() returns npos and substr() keeps the whole input; "a\0b" is cut to
    // "a".
    EXPECT_EQ(back, expected);
  }
}

TEST(ContentEncoders, NamesAndChunkSizes) {
  const struct {
    unsigned index;
    const char* name;
    size_t chunk;
  } expected[] = {{0, "7bit", 80}, {1, "8bit", 76}, {2, "base64", 57}, {3, "quoted-printable", 84}};
  for (const auto& e : expected) {
    auto enc = MakeContentEncoder(e.index);
    ASSERT_NE(enc, nullptr);
    EXPECT_STREQ(enc->HeaderName(), e.name);
    EXPECT_EQ(enc->ChunkSize(), e.chunk);
  }
  // The count is one past the last valid index, and an index out of range yields null.
  EXPECT_EQ(MakeContentEncoder(kEncodingCount), nullptr);
}

TEST(ContentEncoders, Base64ChunkMakesOneFullLine) {
  auto enc = MakeContentEncoder(kEncodingBase64);
  std::string chunk(enc->ChunkSize(), '\0');
  // Spreads the bytes over the whole range, high ones included, so the line is not made of one
  // repeated character.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 37 + 11);
  const std::string line = enc->Encode(chunk);
  // 57 bytes are 19 groups of three, each giving four characters: 76, plus CR LF makes 78, with no
  // padding.
  ASSERT_EQ(line.size(), 78u);
  EXPECT_EQ(line.substr(76), "\r\n");
  EXPECT_EQ(line.find('\r'), 76u);
  std::string back;
  // Two encoded lines in a row decode as one stream, which works only if the CR LF between them is
  // skipped.
  ASSERT_TRUE(enc->Decode(line + line, back));
  EXPECT_EQ(back, chunk + chunk);
}

TEST(ContentEncoders, Base64DecodeRejectsForeignCharacters) {
  auto enc = MakeContentEncoder(kEncodingBase64);
  std::string out;
  // CR LF is accepted between groups, but a space or a tab is not, nor is the "-" of the URL-safe
  // alphabet.
  for (const char* bad : {"Zm9v!", "Zm 9v", "Zm9v\t", "Zm-9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(enc->Decode(bad, out));
  }
  // Only seven bits count: 'Z' | 0x80 reads as 'Z'.
  ASSERT_TRUE(enc->Decode("\xDAm9v", out));
  EXPECT_EQ(out, "foo");
}

TEST(ContentEncoders, QuotedPrintableLinesStayShort) {
  auto enc = MakeContentEncoder(kEncodingQuotedPrintable);
  std::string in;
  // Every seventh byte needs a three-character escape, so escapes meet the line limit at changing
  // columns. The input has no line ends, which makes each CR LF in the output a soft break.
  for (int i = 0; i < 3000; ++i) in += static_cast<char>(i % 7 == 0 ? 0xE9 : 'a' + i % 26);
  const std::string out = enc->Encode(in);
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find("\r\n", start);
    if (end == std::string::npos) end = out.size();
    // 75 characters of content and the "=" of the soft break.
    EXPECT_LE(end - start, 76u);
    // For the last line end is out.size(), so start passes the size and the loop ends.
    start = end + 2;
  }
  std::string back;
  ASSERT_TRUE(enc->Decode(out, back));
  EXPECT_EQ(back, in);
}

}  // namespace
}  // namespace vr::mail
