// The last error of the portability layer, kept per thread.
//
// Every q_ function that fails leaves a numeric code here, as the programs'
// callers expect: the familiar numbers of the original platform for the cases
// the programs look at (2 file not found, 5 access denied, 87 invalid
// parameter, 183 already exists, ...), otherwise 0x20000000 ORed with errno.
// The value belongs to the calling thread; threads never see each other's.
#pragma once

#include <cstdint>

// Codes the layer sets and callers may compare against.
inline constexpr uint32_t Q_ERROR_SUCCESS = 0;
inline constexpr uint32_t Q_ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t Q_ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t Q_ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t Q_ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t Q_ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t Q_ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t Q_ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t Q_ERROR_NOT_SAME_DEVICE = 17;
inline constexpr uint32_t Q_ERROR_NO_MORE_FILES = 18;
inline constexpr uint32_t Q_ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t Q_ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t Q_ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t Q_ERROR_DISK_FULL = 112;
inline constexpr uint32_t Q_ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t Q_ERROR_BUSY = 170;
inline constexpr uint32_t Q_ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t Q_ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t Q_ERROR_NOT_OWNER = 288;
inline constexpr uint32_t Q_ERROR_TOO_MANY_POSTS = 298;
inline constexpr uint32_t Q_ERROR_TIMEOUT = 1460;
// Marks a runtime (errno) or sockets code: the layer ORs errno into it.
inline constexpr uint32_t Q_ERROR_RUNTIME_FLAG = 0x20000000;

// The calling thread's last error.
[[nodiscard]] uint32_t q_get_last_error();
void q_set_last_error(uint32_t code);

// Maps an errno value to the code above that names the same failure
// (ENOENT -> 2, EACCES -> 5, EEXIST -> 183, ...); anything without an
// equivalent becomes Q_ERROR_RUNTIME_FLAG | errno.
[[nodiscard]] uint32_t q_error_from_errno(int err);

// q_set_last_error(q_error_from_errno(errno)) in one call.
void q_set_last_error_from_errno();
