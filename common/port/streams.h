// Wrappers of the runtime's FILE streams. After every call of q_fread, q_fwrite,
// q_fseek and q_fchsize the thread's last error is errno | 0x20000000 (errno
// cleared first, so a success leaves exactly 0x20000000).
#pragma once

#include <cstddef>
#include <cstdio>

[[nodiscard]] size_t q_fread(void* buffer, size_t size, size_t count, FILE* stream);
[[nodiscard]] size_t q_fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
int q_fseek(FILE* stream, long offset, int origin);
[[nodiscard]] int q_feof(FILE* stream);
[[nodiscard]] int q_ferror(FILE* stream);
// Sets the length of the stream's file (flushes the stream first); 0 / -1.
[[nodiscard]] int q_fchsize(FILE* stream, long size);
int q_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
