// The content encoders of a mail part, one per transfer encoding, chosen by the
// part's encoding index:
//   0 "7bit"              chunk 80  copied as it is
//   1 "8bit"              chunk 76  copied as it is (the server's mail body)
//   2 "base64"            chunk 57  base64, "=" padded, CR LF after each call's
//                                   output: a 57-byte chunk gives one 76-character line
//   3 "quoted-printable"  chunk 84  bytes outside the printable range (and "=")
//                                   as "=XX", soft line breaks keep lines to 76
// The chunk size is how many bytes a sender hands to one Encode call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vr::mail {

class ContentEncoder {
 public:
  virtual ~ContentEncoder() = default;
  // Decodes `in` into `out`; false when `in` is not valid for the encoding
  // (`out` then holds nothing useful).
  [[nodiscard]] virtual bool Decode(std::string_view in, std::string& out) const = 0;
  virtual std::string Encode(std::string_view in) const = 0;
  virtual size_t ChunkSize() const = 0;
  // The Content-Transfer-Encoding header value.
  virtual const char* HeaderName() const = 0;
};

inline constexpr unsigned kEncoding7Bit = 0;
inline constexpr unsigned kEncoding8Bit = 1;
inline constexpr unsigned kEncodingBase64 = 2;
inline constexpr unsigned kEncodingQuotedPrintable = 3;
inline constexpr unsigned kEncodingCount = 4;

// The encoder of an index below kEncodingCount; null for any other index.
std::unique_ptr<ContentEncoder> MakeContentEncoder(unsigned index);

}  // namespace vr::mail
