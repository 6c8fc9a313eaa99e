// DES in CBC mode and the console's password block.
//
// The console never sends its password in clear: it encrypts a 32-byte block
// holding the password's characters with DES-CBC, keyed with the first eight
// characters, under a fixed IV. The server stores and compares only those 32
// bytes. Both sides use this one implementation, so the IV cannot drift apart.
//
// The cipher is the published DES block cipher in CBC mode; the parity bits of
// the 8-byte key are ignored. The context keeps the chaining value between
// calls, so updates over consecutive pieces equal one update over the whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vr::crypto {

constexpr int32_t kDesLengthError = 1030;  // length not a multiple of 8

struct DesCbcContext {
  std::array<uint64_t, 16> subkeys{};  // 48-bit round keys, in the order of use
  uint64_t chain = 0;                  // current chaining value (last ciphertext block)
  uint64_t initial_iv = 0;
  uint32_t encrypt = 1;                // 1 encrypt, 0 decrypt
};

// Builds the 16 round keys for the direction and stores the IV (current and initial).
void DesCbcInit(DesCbcContext& ctx, const uint8_t key[8], const uint8_t iv[8], uint32_t encrypt);

// Encrypts or decrypts `length` bytes (whole 8-byte blocks) from `in` to `out`
// (which may be the same buffer). Returns 0, or kDesLengthError when `length` is
// not a multiple of 8 (nothing is written then).
[[nodiscard]] int32_t DesCbcUpdate(DesCbcContext& ctx, uint8_t* out, const uint8_t* in, size_t length);

// Overwrites the context (round keys and chaining values) with zeros.
void DesCbcWipe(DesCbcContext& ctx);

// One raw DES block operation (ECB), for tests against published vectors.
uint64_t DesBlock(const DesCbcContext& ctx, uint64_t block);

// The fixed IV of the password block. Part of the stored password values: changing
// it makes every stored password unusable.
constexpr std::array<uint8_t, 8> kPasswordIv = {0x56, 0x52, 0x70, 0x57, 0x2D, 0x49, 0x56, 0x31};

constexpr size_t kPasswordBlockSize = 32;
using PasswordBlock = std::array<uint8_t, kPasswordBlockSize>;

// The console's encrypted password: the characters (at most 32) in a zeroed 32-byte
// block, encrypted with DES-CBC under kPasswordIv, keyed with the first eight
// characters completed with zero bytes. The empty password gives the value a server
// without a valid stored password accepts.
PasswordBlock EncryptPassword(std::string_view password);

}  // namespace vr::crypto
