// Files by handle: a heap object around a POSIX descriptor, with the mode
// rule and the 1/0 results of files.h.
#include "common/port/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/port/last_error.h"

// Wraps a descriptor in a heap object that q_fs_open creates and q_fs_close frees. Opening parses
// the mode, checks for a regular file, and only then empties it or moves to the end. Later calls
// that use the descriptor go through valid() first, and the line functions are built on q_fs_read
// and q_fs_write. The file pointer lives in the descriptor, so reads, writes and seeks on a handle
// share it.
struct QFileObject {
  int fd = -1;
};

namespace {

// The all-ones test must come before file->fd is read, since such a handle points at no object.
bool valid(QFileHandle file) {
  if (file != nullptr && q_fs_is_valid(file) && file->fd >= 0) return true;
  q_set_last_error(Q_ERROR_INVALID_PARAMETER);
  return false;
}

struct OpenMode {
  bool read = false;
  bool write = false;
  bool create = false;    // created when missing
  bool truncate = false;  // emptied when present
  bool to_end = false;    // pointer moved to the end after opening
};

OpenMode parse_mode(const char* mode) {
  OpenMode m;
  switch (mode[0]) {
    case 'r':
      m.read = true;
      break;
    case 'w':
      m.write = m.create = m.truncate = true;
      break;
    case 'a':
      m.write = m.create = m.to_end = true;
      break;
    default:
      // Not used by the programs; read and write of an existing file only.
      m.read = m.write = true;
      return m;
  }
  // Only plus signs directly after the first letter count: "r+" and "w+b" give read and write,
  // while "rb+" stays read only.
  for (const char* p = mode + 1; *p == '+'; ++p) {
    if (mode[0] == 'r') {
      m.write = true;
      break;
    }
    m.read = true;
  }
  return m;
}

}  // namespace

QFileHandle q_fs_open(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || mode[0] == '\0') {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const OpenMode m = parse_mode(mode);
  // O_NOCTTY keeps a terminal from becoming the controlling one before it is turned away below.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= m.read && m.write ? O_RDWR : (m.write ? O_WRONLY : O_RDONLY);
  if (m.create) flags |= O_CREAT;
  // Emptying waits until the descriptor is known to be a regular file, so a
  // device or pipe is never truncated.
  const int fd = ::open(path, flags, 0644);
  if (fd < 0) {
    q_set_last_error_from_errno();
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    q_set_last_error(Q_ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 || (m.truncate && ::ftruncate(fd, 0) != 0) ||
      (m.to_end && ::lseek(fd, 0, SEEK_END) < 0)) {
    // errno is saved before close(), which could overwrite it.
    q_set_last_error_from_errno();
    ::close(fd);
    return nullptr;
  }
  auto* file = new (std::nothrow) QFileObject{fd};
  if (file == nullptr) {
    ::close(fd);
    q_set_last_error(Q_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Clears an error left by an earlier call on this thread.
  q_set_last_error(Q_ERROR_SUCCESS);
  return file;
}

int q_fs_close(QFileHandle file) {
  if (!valid(file)) return 0;
  const int rc = ::close(file->fd);
  // The object goes even when close() fails, so the handle is dead after either result.
  delete file;
  if (rc != 0) {
    q_set_last_error_from_errno();
    return 0;
  }
  return 1;
}

int q_fs_read(QFileHandle file, void* buffer, uint32_t count, uint32_t* count_out) {
  if (count_out != nullptr) *count_out = 0;
  if (!valid(file) || (buffer == nullptr && count > 0)) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* p = static_cast<char*>(buffer);
  uint32_t done = 0;
  // One read() may return less than asked, so the loop goes on until the count is met or the file
  // ends.
  while (done < count) {
    const ssize_t n = ::read(file->fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      q_set_last_error_from_errno();
      // count_out stays 0 here even if earlier rounds read bytes and moved the pointer.
      return 0;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (count_out != nullptr) *count_out = done;
  return 1;
}

int q_fs_write(QFileHandle file, const void* buffer, uint32_t count, uint32_t* count_out) {
  if (count_out != nullptr) *count_out = 0;
  if (!valid(file) || (buffer == nullptr && count > 0)) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* p = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(file->fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      q_set_last_error_from_errno();
      // Unlike q_fs_read, a failed write reports the bytes already written.
      if (count_out != nullptr) *count_out = done;
      return 0;
    }
    done += static_cast<uint32_t>(n);
  }
  if (count_out != nullptr) *count_out = done;
  return 1;
}

uint32_t q_fs_seek(QFileHandle file, int32_t offset, int origin) {
  if (!valid(file)) return 0xFFFFFFFFu;
  int whence;
  switch (origin) {
    case Q_SEEK_BEGIN: whence = SEEK_SET; break;
    case Q_SEEK_CURRENT: whence = SEEK_CUR; break;
    case Q_SEEK_END: whence = SEEK_END; break;
    default:
      q_set_last_error(Q_ERROR_INVALID_PARAMETER);
      return 0xFFFFFFFFu;
  }
  const off_t pos = ::lseek(file->fd, offset, whence);
  if (pos < 0) {
    q_set_last_error_from_errno();
    return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(pos);
}

uint32_t q_fs_tell(QFileHandle file) { return q_fs_seek(file, 0, Q_SEEK_CURRENT); }

int q_fs_flush(QFileHandle file) {
  if (!valid(file)) return 0;
  if (::fsync(file->fd) != 0) {
    q_set_last_error_from_errno();
    return 0;
  }
  return 1;
}

uint32_t q_fs_size(QFileHandle file) {
  if (!valid(file)) return 0xFFFFFFFFu;
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) {
    q_set_last_error_from_errno();
    return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(st.st_size);
}

// Looks only at the pointer's bits, so null gives 1; valid() tests for null itself.
int q_fs_is_valid(QFileHandle file) { return reinterpret_cast<uintptr_t>(file) != ~uintptr_t{0} ? 1 : 0; }

int q_fs_write_line(QFileHandle file, const char* text) {
  if (text == nullptr) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  if (!q_fs_write(file, text, length)) return 0;
  // "abc" gives 5, or 3 if only the line end fails.
  if (!q_fs_write(file, "\r\n", 2)) return static_cast<int>(length);
  return static_cast<int>(length) + 2;
}

// Reads byte by byte so the pointer stops right after the line end. With size 4, "abcdef" gives
// "abc" and the next call starts at "d"; a '\r' is kept.
char* q_fs_read_line(QFileHandle file, char* buffer, int size) {
  if (buffer == nullptr || size < 1) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int n = 0;
  while (n < size - 1) {
    char c;
    uint32_t got = 0;
    // A read error ends the line just as the end of the file does: bytes already read are still
    // returned.
    if (!q_fs_read(file, &c, 1, &got) || got == 0) break;
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  // With size 1 the loop never runs, so n is 0 without the end having been reached.
  if (n == 0 && size > 1) return nullptr;
  return buffer;
}

// Cuts the bytes past the pointer; a pointer beyond the end grows the file with zeros instead.
int q_fs_truncate(QFileHandle file) {
  if (!valid(file)) return 0;
  const off_t pos = ::lseek(file->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(file->fd, pos) != 0) {
    q_set_last_error_from_errno();
    return 0;
  }
  return 1;
}
