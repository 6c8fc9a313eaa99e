// Little-endian encoding and decoding of binary records and message payloads.
//
// Every fixed record of the system is written and read field by field through
// these two classes, never by copying a struct. ByteReader checks every read
// against the bytes that arrived: a read past the end sets a sticky failure flag
// and yields zeros, so a decoder can read all fields and test ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vr {

// Length of a text cut to fit a fixed field of `field_size` bytes that keeps a
// terminating NUL: at most field_size - 1 bytes, never in the middle of a UTF-8
// character.
size_t fit_text_length(std::string_view text, size_t field_size);

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(size_t reserve) { buf_.reserve(reserve); }

  void u8(uint8_t v) { buf_.push_back(v); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void u64(uint64_t v);
  // Raw bytes as they are.
  void bytes(const void* data, size_t n);
  void bytes(std::span<const uint8_t> b) { bytes(b.data(), b.size()); }
  // `n` zero bytes.
  void zeros(size_t n) { buf_.insert(buf_.end(), n, 0); }
  // A fixed-size text field: the text cut to field_size - 1 bytes on a character
  // boundary, then NUL padding up to field_size bytes.
  void fixed_text(std::string_view text, size_t field_size);
  // The text and one terminating NUL (variable length).
  void cstring(std::string_view text);

  size_t size() const { return buf_.size(); }
  const std::vector<uint8_t>& data() const { return buf_; }
  std::vector<uint8_t> take() { return std::move(buf_); }

 private:
  std::vector<uint8_t> buf_;
};

class ByteReader {
 public:
  ByteReader(const void* data, size_t size)
      : p_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit ByteReader(std::span<const uint8_t> b) : ByteReader(b.data(), b.size()) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64();
  // Copies n bytes into `out` (zeros when they are not there).
  void bytes(void* out, size_t n);
  void skip(size_t n);
  // A fixed-size text field of field_size bytes: the text up to the first NUL
  // (or the whole field when it has none; the caller's copy is always terminated).
  std::string fixed_text(size_t field_size);
  // A NUL-terminated text; without a NUL, the rest of the data (accepted only when
  // `allow_unterminated`, else a failure).
  std::string cstring(bool allow_unterminated = false);
  // The remaining bytes.
  std::span<const uint8_t> rest() const { return {p_ + pos_, size_ - pos_}; }

  size_t pos() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool ok() const { return ok_; }
  // ok() and every byte consumed.
  bool done() const { return ok_ && pos_ == size_; }

 private:
  bool take(size_t n);

  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace vr
