// Fixed text fields of the shared records.
//
// Most fields keep a terminating NUL inside the field (ByteWriter::fixed_text).
// A few are allowed to fill the whole field (a 32-character computer name, a
// 255-character OS name followed by a zero byte): put_full_text writes up to
// `field_size` bytes, cut on a character boundary, and the readers always hand
// back a terminated std::string whichever way the field was filled.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/base/bytes.h"

namespace vr::proto {

// The text cut to at most `field_size` bytes (never splitting a UTF-8 character,
// stopping at an embedded NUL), zero-padded to `field_size`.
inline void put_full_text(ByteWriter& w, std::string_view text, size_t field_size) {
  size_t n = fit_text_length(text, field_size + 1);
  w.bytes(text.data(), n);
  w.zeros(field_size - n);
}

// The text cut to at most `max_chars` bytes, zero-padded to `field_size`
// (max_chars < field_size), for fields whose writer keeps more than one zero.
inline void put_text_limited(ByteWriter& w, std::string_view text, size_t max_chars,
                             size_t field_size) {
  size_t n = fit_text_length(text, max_chars + 1);
  w.bytes(text.data(), n);
  w.zeros(field_size - n);
}

}  // namespace vr::proto
