// MD5 message digest (RFC 1321): the incremental context used by the agent's
// random pool and the whole-buffer and whole-file helpers.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5Context {
  uint32_t state[4];
  uint32_t count[2];  // bits processed, low word first
  uint8_t buffer[64];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* input, size_t length);
// Writes the 16-byte digest and wipes the context.
void MD5Final(uint8_t digest[16], MD5Context* context);

// MD5 of a buffer; 0.
int q_md5_buffer(const void* buffer, size_t length, uint8_t digest[16]);
// MD5 of a file read in pieces of 32768 bytes; 0, or -1 when it cannot be
// opened or read.
[[nodiscard]] int q_md5_file(const char* path, uint8_t digest[16]);
