// Helpers shared by the record codecs: one record encoded alone, one record of
// exactly its size, and a file
// that is a bare sequence of records (every whole record, plus the size of a
// partial one at the end). T needs kSize and a decode(ByteReader&, T*) overload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/base/bytes.h"

namespace vr::proto::detail {

// One record as its own byte block (`reserve`: the bytes it takes).
template <typename T>
std::vector<uint8_t> encode_one(const T& r, size_t reserve = T::kSize) {
  ByteWriter w(reserve);
  encode(w, r);
  return w.take();
}

template <typename T>
bool decode_exact(std::span<const uint8_t> data, T* out) {
  if (data.size() != T::kSize) return false;
  ByteReader rd(data);
  return decode(rd, out) && rd.done();
}

template <typename T>
std::vector<T> decode_sequence(std::span<const uint8_t> data, size_t* trailing) {
  std::vector<T> out;
  const size_t whole = data.size() / T::kSize;
  out.reserve(whole);
  ByteReader rd(data.data(), whole * T::kSize);
  for (size_t i = 0; i < whole; ++i) {
    T r;
    if (!decode(rd, &r)) break;
    out.push_back(std::move(r));
  }
  if (trailing) *trailing = data.size() % T::kSize;
  return out;
}

}  // namespace vr::proto::detail
