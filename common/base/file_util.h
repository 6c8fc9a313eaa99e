// Whole-file reads and atomic whole-file writes.
//
// Every save of a data file goes through write_file_atomic: the bytes are written
// to a temporary file in the same folder, flushed to disk and renamed over the
// target, so a crash leaves either the old or the new file, never a mix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vr {

// Writes `data` to `path` atomically. Returns false (errno kept) on failure, in
// which case the old file is untouched and no temporary file is left behind.
[[nodiscard]] bool write_file_atomic(const std::string& path, const void* data, size_t size);
[[nodiscard]] inline bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data) {
  return write_file_atomic(path, data.data(), data.size());
}
[[nodiscard]] inline bool write_file_atomic(const std::string& path, std::string_view text) {
  return write_file_atomic(path, text.data(), text.size());
}

// As write_file_atomic (a reader sees the old file or the whole new one), but
// without waiting for the disk: for a file made afresh from others whenever it
// is needed, whose loss in a crash of the machine costs nothing, written in
// numbers where a flush each would be the whole cost (the launcher's
// per-machine task copies). A new file is written unnamed and linked in whole
// under its name (no temporary name, no rename); an existing one is replaced
// by a rename.
[[nodiscard]] bool replace_file(const std::string& path, const void* data, size_t size);
[[nodiscard]] inline bool replace_file(const std::string& path, std::string_view text) {
  return replace_file(path, text.data(), text.size());
}

// The one temporary name of every atomic write and every fetch: the file is
// written as "<target>.tmpXXXXXX" beside its target (six random letters and
// digits) and renamed over it when complete, so whatever a program killed on
// the way leaves behind has a name remove_stale_temp_files knows. Creates the
// file (mode 0600, close-on-exec) and returns its descriptor, its name in
// `temp_path`; -1 with errno when it cannot be made.
[[nodiscard]] int create_temp_beside(const std::string& target, std::string* temp_path);

// True when `name` is such a temporary name, or one that older versions gave
// their fetches and unpacked members ("<name>.qft-XXXXXX", "<name>.part-XXXXXX").
bool is_stale_temp_name(std::string_view name);

// Removes the temporary files (is_stale_temp_name) that a save or a fetch
// killed before its rename left in `dir`; only regular files, no symlink.
// Called at a program's start, before anything saves or fetches there.
// Returns how many were removed.
int remove_stale_temp_files(const std::string& dir);

// Reads a whole file. nullopt when it cannot be opened or read, is not a regular
// file (a FIFO or device is never waited on), or is larger than `max_size` bytes
// (a guard against reading a huge or hostile file into memory).
std::optional<std::vector<uint8_t>> read_file(const std::string& path,
                                              uint64_t max_size = 1ull << 30);
std::optional<std::string> read_text_file(const std::string& path,
                                          uint64_t max_size = 1ull << 30);

// Moves a damaged file aside as "<path>.damaged-<unix time>" (or with a counter when
// that exists) so its bytes are kept for an operator. Returns the new name, or an
// empty string when the move failed.
std::string set_file_aside(const std::string& path, std::string_view reason_suffix = "damaged");

// Joins a folder and a name with one '/'.
std::string path_join(std::string_view dir, std::string_view name);

// Writes all `size` bytes to `fd`, resuming after interruptions and short
// writes. False (errno kept; EIO when nothing could be written) on failure.
[[nodiscard]] bool write_fd_all(int fd, const void* data, size_t size);
// Reads exactly `size` bytes from `fd`, resuming after interruptions and short
// reads. False on an error or when the file ends first.
[[nodiscard]] bool read_fd_exact(int fd, void* out, size_t size);
// Reads up to `size` bytes of `fd` from `offset` on, resuming after
// interruptions and short reads; fewer only at the end of the file. The bytes
// read; `error` set when a read failed.
size_t read_fd_at(int fd, void* out, size_t size, uint64_t offset, bool& error);

// True when `name` is a plain base name: not empty, not "." or "..", and without
// '/', '\\' or NUL. Names arriving from peers are checked with this before use.
bool is_safe_base_name(std::string_view name);

// The base name of a path that may use '/' or '\\' as separators.
std::string_view base_name(std::string_view path);

}  // namespace vr
