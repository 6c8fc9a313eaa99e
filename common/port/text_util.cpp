// String helpers: bounded copies with the programs' result codes, ASCII case
// folding, bounded formatting and the debug output channel (standard error).
#include "common/port/text_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/port/last_error.h"

char* q_strdup(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy == nullptr) {
    q_set_last_error(Q_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(copy, text, n);
  return copy;
}

// Only ASCII letters change: flipping bit 0x20 of every byte, as the original
// helpers did, turned blanks into terminators and broke UTF-8 sequences.
char* q_strlwr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p | 0x20);
  }
  return text;
}

char* q_strupr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p & ~0x20);
  }
  return text;
}

int q_snprintf(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0 || format == nullptr) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return -1;
  }
  return static_cast<size_t>(n) >= size ? -1 : n;
}

void q_debug_vprint(const char* format, va_list args) {
  if (format == nullptr) return;
  char text[512];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  const size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  // One write, so that lines of several threads do not interleave.
  const ssize_t ignored = ::write(STDERR_FILENO, text, len);
  (void)ignored;
}

void q_debug_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  q_debug_vprint(format, args);
  va_end(args);
}

int SafeStrCopy(char* destination, const char* source, size_t size) {
  if (destination == nullptr || source == nullptr || size == 0) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t n = strnlen(source, size);
  std::memmove(destination, source, n);
  if (n == size) {
    destination[size - 1] = '\0';
    return 0;
  }
  destination[n] = '\0';
  return 1;
}

int SafeStrCat(char* destination, const char* source, size_t size) {
  if (destination == nullptr || source == nullptr || size == 0) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Only the first `size` bytes are read: a destination with no terminator
  // there is longer than its buffer and is cut like any longer text.
  const size_t length = strnlen(destination, size);
  if (length >= size) {
    destination[size - 1] = '\0';
    return -1;
  }
  const size_t room = size - length;
  const size_t n = strnlen(source, room);
  std::memmove(destination + length, source, n);
  const size_t end = length + n;
  if (end == size) {
    destination[size - 1] = '\0';
    return 0;
  }
  destination[end] = '\0';
  return 1;
}
