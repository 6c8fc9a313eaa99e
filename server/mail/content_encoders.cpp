/*
 * Encodes and decodes mail content in the 7bit, 8bit, base64 and quoted-printable transfer
 * encodings. MakeContentEncoder picks the implementation by index, and the caller then works
 * through the ContentEncoder interface alone. No encoder keeps state between calls: each Encode
 * starts a new output line count or base64 group, so where the input is split shapes the output.
 * Decode replaces the content of `out` and fails only for a character outside the base64 alphabet.
 */
#include "server/mail/content_encoders.h"

#include <array>
#include <cstdint>

namespace vr::mail {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// 7bit and 8bit: the bytes go out as they are; decoding stops at a zero byte.
class PlainEncoder final : public ContentEncoder {
 public:
  // Only the pointer is kept, so the name must outlive the encoder; the factory passes string
  // literals.
  PlainEncoder(const char* name, size_t chunk) : name_(name), chunk_(chunk) {}
  bool Decode(std::string_view in, std::string& out) const override {
    const size_t end = in.find('\0');
    out.assign(in.substr(0, end));
    return true;
  }
  std::string Encode(std::string_view in) const override { return std::string(in); }
  size_t ChunkSize() const override { return chunk_; }
  const char* HeaderName() const override { return name_; }

 private:
  const char* name_;
  size_t chunk_;
};

class Base64Encoder final : public ContentEncoder {
 public:
  bool Decode(std::string_view in, std::string& out) const override {
    out.clear();
    uint32_t bits = 0;
    int nbits = 0;
    for (const char raw : in) {
      // Only seven bits of each character carry meaning.
      const char c = static_cast<char>(static_cast<unsigned char>(raw) & 0x7F);
      if (c == '\r' || c == '\n' || c == '=') continue;
      const int v = value_of(c);
      if (v < 0) {
        out.clear();
        return false;
      }
      // At most 6 bits are left over before a character is added, so 12 matter at once and older
      // ones may shift out of the word. For "TWFu", T (19) and W (22) make 1238; shifted right by
      // 4 that is 77, "M", and 4 bits wait for the next character. Bits left at the end, as in
      // "TQ==", are dropped.
      bits = (bits << 6) | static_cast<uint32_t>(v);
      nbits += 6;
      if (nbits >= 8) {
        nbits -= 8;
        out.push_back(static_cast<char>((bits >> nbits) & 0xFF));
      }
    }
    return true;
  }
  std::string Encode(std::string_view in) const override {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4 + 2);
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
      const uint32_t n = byte(in, i) << 16 | byte(in, i + 1) << 8 | byte(in, i + 2);
      out += kBase64Alphabet[(n >> 18) & 63];
      out += kBase64Alphabet[(n >> 12) & 63];
      out += kBase64Alphabet[(n >> 6) & 63];
      out += kBase64Alphabet[n & 63];
    }
    const size_t rest = in.size() - i;
    if (rest > 0) {
      // The missing bytes count as zero: "M" becomes "TQ==" and "Ma" becomes "TWE=".
      const uint32_t n = byte(in, i) << 16 | (rest == 2 ? byte(in, i + 1) << 8 : 0);
      out += kBase64Alphabet[(n >> 18) & 63];
      out += kBase64Alphabet[(n >> 12) & 63];
      out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
      out += '=';
    }
    // Every call ends its line, even for empty input.
    out += "\r\n";
    return out;
  }
  // 57 bytes are 19 full groups, giving 76 characters without padding, the longest line MIME
  // allows.
  size_t ChunkSize() const override { return 57; }
  const char* HeaderName() const override { return "base64"; }

 private:
  // Without the cast a signed char of 0x80 or more would widen to a negative value and its high
  // bits would overwrite the neighbouring bytes.
  static uint32_t byte(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }
  static int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  }
};

class QuotedPrintableEncoder final : public ContentEncoder {
 public:
  bool Decode(std::string_view in, std::string& out) const override {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '=') {
        if (in.substr(i + 1, 2) == "\r\n") {
          i += 2;
          continue;
        }
        // An '=' that starts neither a soft break nor two upper-case hex digits is copied as it
        // stands.
        if (i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
          out.push_back(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
          i += 2;
          continue;
        }
      }
      out.push_back(in[i]);
    }
    return true;
  }
  std::string Encode(std::string_view in) const override {
    std::string out;
    size_t count = 0;  // characters on the current output line
    for (size_t i = 0; i < in.size(); ++i) {
      const auto b = static_cast<unsigned char>(in[i]);
      if (b == '\n') {
        out += '\n';
        count = 0;
        continue;
      }
      // A CR that starts a line break stays with its LF: a soft break between
      // them would leave a bare LF in the data.
      const bool line_end = b == '\r' && i + 1 < in.size() && in[i + 1] == '\n';
      const bool literal = (b >= 0x20 && b <= 0x7E && b != '=') || b == '\t' || line_end;
      const size_t width = literal ? 1 : 3;
      // Stopping at 75 leaves room for the '=' of the soft break within 76 characters. With 74 on
      // the line, byte 0xE9 needs three more, so the break comes first and "=E9" is never split.
      if (!line_end && count + width > 75) {
        out += "=\r\n";
        count = 0;
      }
      if (literal) {
        out += static_cast<char>(b);
      } else {
        out += '=';
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 15];
      }
      count += width;
    }
    return out;
  }
  size_t ChunkSize() const override { return 84; }
  const char* HeaderName() const override { return "quoted-printable"; }

 private:
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
};

}  // namespace

// An unknown index gives nullptr, which the caller has to check.
std::unique_ptr<ContentEncoder> MakeContentEncoder(unsigned index) {
  switch (index) {
    case kEncoding7Bit: return std::make_unique<PlainEncoder>("7bit", 80);
    case kEncoding8Bit: return std::make_unique<PlainEncoder>("8bit", 76);
    case kEncodingBase64: return std::make_unique<Base64Encoder>();
    case kEncodingQuotedPrintable: return std::make_unique<QuotedPrintableEncoder>();
    default: return nullptr;
  }
}

}  // namespace vr::mail
