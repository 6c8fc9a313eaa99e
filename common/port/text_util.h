// String helpers of the portability layer: bounded copies with the programs'
// result codes, case folding, bounded formatting and debug output.
#pragma once

#include <cstdarg>
#include <cstddef>

// Heap copy (free with free()); null for null or no memory.
[[nodiscard]] char* q_strdup(const char* text);
// In place, ASCII letters only (other bytes, UTF-8 included, are kept); the text.
char* q_strlwr(char* text);
char* q_strupr(char* text);
// Bounded printf: always terminated when size > 0. Returns the characters
// written, or -1 when the text was cut.
int q_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// printf-style text of at most 511 characters to the debug output (standard error).
void q_debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void q_debug_vprint(const char* format, va_list args);

// Copies n = min(strlen(source), size) characters. When n == size the text is
// cut: destination[size - 1] becomes the terminator and the result is 0;
// otherwise the terminator goes at n and the result is 1. A null pointer or
// size 0 writes nothing and gives 0.
int SafeStrCopy(char* destination, const char* source, size_t size);
// Appends. With L the destination's length: L > size cuts the destination at
// size - 1 and gives -1; otherwise e = min(L + strlen(source), size), the
// source fills L .. e - 1, and the terminator goes at e (result 1) or at
// size - 1 when e == size (result 0). Only the first `size` bytes of the
// destination are read, so a destination without a terminator there (L >= size)
// is cut at size - 1 with -1. A null pointer or size 0 gives -1.
int SafeStrCat(char* destination, const char* source, size_t size);
