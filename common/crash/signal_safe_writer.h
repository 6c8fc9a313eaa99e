// A tiny buffered writer for code that runs inside a signal handler: it formats
// texts and numbers into a caller-supplied buffer and flushes with write(2)
// only, never allocating or taking a lock.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace vr::crash_detail {

// Formats an unsigned number in decimal into `out` (at least 21 bytes).
inline void format_dec(uint64_t v, char* out) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int i = 0;
  while (n > 0) out[i++] = tmp[--n];
  out[i] = '\0';
}

class SignalSafeWriter {
 public:
  SignalSafeWriter(int fd, char* buf, size_t cap) : fd_(fd), buf_(buf), cap_(cap) {}
  ~SignalSafeWriter() { flush(); }
  SignalSafeWriter(const SignalSafeWriter&) = delete;
  SignalSafeWriter& operator=(const SignalSafeWriter&) = delete;

  SignalSafeWriter& put(char c) {
    if (len_ == cap_) flush();
    buf_[len_++] = c;
    return *this;
  }
  SignalSafeWriter& put(const char* s) {
    while (s != nullptr && *s != '\0') put(*s++);
    return *this;
  }
  SignalSafeWriter& put_dec(uint64_t v) {
    char text[24];
    format_dec(v, text);
    return put(text);
  }
  SignalSafeWriter& put_hex(uint64_t v) {
    static const char kHex[] = "0123456789abcdef";
    put("0x");
    char tmp[16];
    int n = 0;
    do {
      tmp[n++] = kHex[v & 15];
      v >>= 4;
    } while (v != 0);
    while (n > 0) put(tmp[--n]);
    return *this;
  }
  void flush() {
    size_t off = 0;
    while (off < len_) {
      ssize_t w = ::write(fd_, buf_ + off, len_ - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;  // nothing better to do while dying
      off += static_cast<size_t>(w);
    }
    len_ = 0;
  }

 private:
  int fd_;
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
};

// Appends `src` to the NUL-terminated `dst` of capacity `cap`; false when cut
// (also when `dst` holds no terminator within `cap`: it is then cut to fit).
inline bool append(char* dst, size_t cap, const char* src) {
  if (cap == 0) return false;
  size_t n = 0;
  while (n < cap && dst[n] != '\0') ++n;
  if (n == cap) {
    dst[cap - 1] = '\0';
    return false;
  }
  while (*src != '\0') {
    if (n + 1 >= cap) {
      dst[n] = '\0';
      return false;
    }
    dst[n++] = *src++;
  }
  dst[n] = '\0';
  return true;
}

}  // namespace vr::crash_detail
