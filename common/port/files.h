// Files by handle and files and folders by name, with the results the programs
// expect: q_fs_ functions return 1 done / 0 failed and leave the reason in the
// thread's last error (last_error.h); opening returns a handle or null.
//
// A handle is an open regular disk file (POSIX descriptor underneath, close-on-exec,
// no sharing restrictions). q_fs_open's mode text follows this rule:
//   "r"  read, the file must exist      "r+" read and write, must exist (scan ends)
//   "w"  write, created or emptied      "w+" also read (scan goes on)
//   "a"  write, opened or created, pointer moved to the end once; "a+" also read
//   any other first letter: read and write of an existing file (never created)
//   any letter other than '+' after the first ends the scan ("rb", "wb+" ...).
// Something that is not a regular file (folder, pipe, device) is closed at
// once: null with last error Q_ERROR_INVALID_FUNCTION. Pipes are opened without
// blocking, so opening a FIFO never hangs.
//
// Moves never replace an existing target (last error 183), and when a move
// fails the source is left as it was. Across file systems a file is copied and
// the source deleted only after the copy is complete.
#pragma once

#include <cstddef>
#include <cstdint>

struct QFileObject;
using QFileHandle = QFileObject*;

// The longest path q_fs_temp_name accepts or produces, without the terminator.
inline constexpr size_t Q_MAX_PATH = 260;

enum QSeekOrigin : int { Q_SEEK_BEGIN = 0, Q_SEEK_CURRENT = 1, Q_SEEK_END = 2 };

// ---- Files by handle ----
[[nodiscard]] QFileHandle q_fs_open(const char* path, const char* mode);
int q_fs_close(QFileHandle file);
// Reads up to `count` bytes (fewer only at the end of the file). `count_out`
// gets the bytes read (0 on failure).
[[nodiscard]] int q_fs_read(QFileHandle file, void* buffer, uint32_t count, uint32_t* count_out = nullptr);
[[nodiscard]] int q_fs_write(QFileHandle file, const void* buffer, uint32_t count, uint32_t* count_out = nullptr);
// New position (low 32 bits), 0xFFFFFFFF on failure.
uint32_t q_fs_seek(QFileHandle file, int32_t offset, int origin);
uint32_t q_fs_tell(QFileHandle file);
int q_fs_flush(QFileHandle file);
// Size of the open file (low 32 bits), 0xFFFFFFFF on failure.
uint32_t q_fs_size(QFileHandle file);
// 1 unless the value is all ones.
[[nodiscard]] int q_fs_is_valid(QFileHandle file);
// Writes the text, then "\r\n". Returns strlen + 2; strlen when the line end
// failed; 0 for a null text or a failed first write.
int q_fs_write_line(QFileHandle file, const char* text);
// Reads up to and including '\n', at most size - 1 bytes, then terminates.
// Returns the buffer; null for a null buffer, size < 1, or the end of the file
// before any byte. Size 1 gives an empty text.
char* q_fs_read_line(QFileHandle file, char* buffer, int size);
// The file ends at the current pointer.
int q_fs_truncate(QFileHandle file);

// ---- Files and folders by name ----
// Size (low 32 bits) of a file opened for reading; debug output tells the outcome.
[[nodiscard]] int q_fs_file_size(const char* path, uint32_t* size_out);
// Copies, replacing the target; the target is written aside and renamed into
// place, so a failed copy leaves the old target whole.
[[nodiscard]] int q_fs_copy(const char* source, const char* target);
// Moves a file or folder; never replaces an existing target; files cross file
// systems by copy and delete.
[[nodiscard]] int q_fs_move(const char* source, const char* target);
// The same move; the source name is gone only when the move succeeded.
[[nodiscard]] int q_fs_rename(const char* source, const char* target);
// Moves a folder (same file system only); an existing target or any failure
// leaves the source folder in place, empty or not.
[[nodiscard]] int q_fs_move_dir(const char* source, const char* target);
[[nodiscard]] int q_fs_delete(const char* path);
[[nodiscard]] int q_fs_is_file(const char* path);
[[nodiscard]] int q_fs_is_dir(const char* path);
// One folder, no parents.
[[nodiscard]] int q_fs_mkdir(const char* path);
// An empty folder only.
[[nodiscard]] int q_fs_rmdir(const char* path);
// A temporary file name "<temp>/<first 3 of prefix><hex>.tmp" written to `out`
// (at least Q_MAX_PATH + 1 bytes). The temp folder is $VR_MACHINE_ROOT/temp when
// VR_MACHINE_ROOT is set (created if missing), else $TMPDIR, else /tmp; its path
// must be 1 to 260 characters. With `unique` 0 a fresh name is chosen and the
// file is created empty with O_EXCL (never an existing file); with a nonzero
// `unique` the name is built from it and nothing is created.
// Returns 1; 0 with out[0] = 0.
[[nodiscard]] int q_fs_temp_name(const char* prefix, uint32_t unique, char* out);
// At least two characters and the second is ':'.
[[nodiscard]] int q_fs_has_drive(const char* path);
