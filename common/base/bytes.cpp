/*
 * Builds and parses binary data low byte first, using shifts so that the host's byte order does
 * not matter. Writing appends to a growing buffer. Reading moves a position through memory the
 * caller owns, and take checks the bytes left before the position moves; cstring does its own
 * check. After one failed read ok_ stays false, and later reads return zeros or empty text.
 */
#include "common/base/bytes.h"

#include <cstring>

namespace vr {

size_t fit_text_length(std::string_view text, size_t field_size) {
  if (field_size == 0) return 0;
  size_t n = text.size();
  // Stop at an embedded NUL: the field could not show what follows it.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) n = nul;
  if (n <= field_size - 1) return n;
  // text[n] exists because the text is longer than n. For a field of 5 and "abc" plus C3 A9, n
  // starts at 4 on the continuation byte A9, steps to 3 on C3 and stops, so the result is 3.
  n = field_size - 1;
  // Step back over UTF-8 continuation bytes so a character is never split.
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

void ByteWriter::u16(uint16_t v) {
  buf_.push_back(static_cast<uint8_t>(v));
  buf_.push_back(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::u32(uint32_t v) {
  // 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::u64(uint64_t v) {
  for (int i = 0; i < 8; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::bytes(const void* data, size_t n) {
  if (n == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  buf_.insert(buf_.end(), p, p + n);
}

void ByteWriter::fixed_text(std::string_view text, size_t field_size) {
  size_t n = fit_text_length(text, field_size);
  bytes(text.data(), n);
  // The fitted length stays below a nonzero field size, so at least one NUL is written.
  zeros(field_size - n);
}

void ByteWriter::cstring(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  bytes(text.data(), text.size());
  u8(0);
}

bool ByteReader::take(size_t n) {
  // pos_ never exceeds size_, so the subtraction cannot wrap, while pos_ + n could with a huge n.
  if (!ok_ || n > size_ - pos_) {
    ok_ = false;
    return false;
  }
  return true;
}

uint8_t ByteReader::u8() {
  if (!take(1)) return 0;
  return p_[pos_++];
}

uint16_t ByteReader::u16() {
  if (!take(2)) return 0;
  uint16_t v = static_cast<uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

uint32_t ByteReader::u32() {
  if (!take(4)) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p_[pos_ + i];
  pos_ += 4;
  return v;
}

uint64_t ByteReader::u64() {
  if (!take(8)) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p_[pos_ + i];
  pos_ += 8;
  return v;
}

void ByteReader::bytes(void* out, size_t n) {
  if (!take(n)) {
    // Clears the output so a caller that tests ok() later does not work on uninitialized bytes.
    std::memset(out, 0, n);
    return;
  }
  if (n) std::memcpy(out, p_ + pos_, n);
  pos_ += n;
}

void ByteReader::skip(size_t n) {
  if (take(n)) pos_ += n;
}

std::string ByteReader::fixed_text(size_t field_size) {
  if (!take(field_size)) return {};
  const char* s = reinterpret_cast<const char*>(p_ + pos_);
  size_t n = 0;
  while (n < field_size && s[n] != '\0') ++n;
  // Moves past the whole field, padding included, wherever the NUL was found.
  pos_ += field_size;
  return std::string(s, n);
}

std::string ByteReader::cstring(bool allow_unterminated) {
  if (!ok_) return {};
  const char* s = reinterpret_cast<const char*>(p_ + pos_);
  size_t avail = size_ - pos_;
  // An empty block may come with no buffer at all: memchr must not see it.
  const void* nul = avail == 0 ? nullptr : std::memchr(s, 0, avail);
  if (nul == nullptr) {
    if (!allow_unterminated) {
      ok_ = false;
      return {};
    }
    pos_ = size_;
    return avail == 0 ? std::string() : std::string(s, avail);
  }
  size_t n = static_cast<const char*>(nul) - s;
  // The extra 1 steps over the NUL, which is not part of the returned text.
  pos_ += n + 1;
  return std::string(s, n);
}

}  // namespace vr
