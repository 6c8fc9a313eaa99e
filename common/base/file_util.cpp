/*
 * Reads and writes whole files through raw descriptors, and handles the names that go with them. A
 * durable save writes a temporary file beside the target, flushes it, renames it over the target
 * and then flushes the folder. A replacement without flushing first tries an unnamed file that is
 * linked in under its name, and falls back to the same temporary-file path without the flushes.
 * Temporary names share one pattern, a mark plus six random characters, and the start-up cleanup
 * recognises leftovers by it, so the two must change together.
 */
#include "common/base/file_util.h"
#include "common/base/unnamed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string_view>

namespace vr {

bool write_fd_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    // A signal that arrives before any byte was transferred is no failure; the same range is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for callers that report it.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_fd_exact(int fd, void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // The end of the file also lands here, with errno left as it was, so errno alone does not tell
    // a short file from a failed read.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

size_t read_fd_at(int fd, void* out, size_t size, uint64_t offset, bool& error) {
  auto* p = static_cast<uint8_t*>(out);
  size_t got = 0;
  error = false;
  while (got < size) {
    // pread takes its own position and leaves the descriptor's file offset alone, so earlier or
    // later sequential reads are not disturbed.
    const ssize_t r = ::pread(fd, p + got, size - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = true;
      break;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

namespace {

constexpr size_t kRandomChars = 6;  // mkostemp's XXXXXX

// Whether `name` ends in `mark` and six letters or digits, with a name before them.
bool ends_in_temp_mark(std::string_view name, std::string_view mark) {
  // At least one character must precede the mark: ".tmpAbC123" has 10 characters, exactly 4 + 6,
  // and is refused, while "a.tmpAbC123" passes with the mark at index 1.
  if (name.size() <= mark.size() + kRandomChars) return false;
  const size_t at = name.size() - kRandomChars - mark.size();
  if (name.compare(at, mark.size(), mark) != 0) return false;
  for (size_t i = name.size() - kRandomChars; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace

int create_temp_beside(const std::string& target, std::string* temp_path) {
  std::string tmpl = target + ".tmpXXXXXX";
  // mkostemp replaces the X's in place and creates the file exclusively, so tmpl holds the real
  // name only after success.
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd >= 0) *temp_path = std::move(tmpl);
  return fd;
}

int create_unnamed_beside(const std::string& target) {
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".")
                          : slash == 0              ? std::string("/")
                                                    : target.substr(0, slash);
  // The file has no folder entry until it is linked, so closing it early leaves nothing to clean
  // up. O_EXCL must not be added here: it would forbid the later linkat.
  return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
}

bool name_unnamed_file(int fd, const std::string& path) {
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  // The /proc entry is a symlink to the open file, so it has to be followed to link the file
  // itself. linkat never overwrites, so an existing target fails with EEXIST and needs the
  // temporary name and rename below.
  if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) return false;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = path + ".tmp";
    // sizeof counts the terminating NUL, so one is subtracted to choose among the 62 letters and
    // digits.
    for (size_t i = 0; i < kRandomChars; ++i) temp += kChars[random() % (sizeof kChars - 1)];
    if (::linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::rename(temp.c_str(), path.c_str()) == 0) return true;
    // unlink may change errno, and the caller should see why the rename failed.
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  errno = EEXIST;
  return false;
}

bool is_stale_temp_name(std::string_view name) {
  return ends_in_temp_mark(name, ".tmp") || ends_in_temp_mark(name, ".qft-") || ends_in_temp_mark(name, ".part-");
}

int remove_stale_temp_files(const std::string& dir) {
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_stale_temp_name(it->path().filename().string())) continue;
    std::error_code type_ec;
    // is_regular_file follows symlinks, so a link to a regular file would pass without the second
    // test.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

namespace {

// The temporary file beside `path`, renamed over it when whole; with `flush`
// the bytes and then the rename are flushed to disk.
bool write_and_rename(const std::string& path, const void* data, size_t size, bool flush) {
  std::string tmpl;
  const int fd = create_temp_beside(path, &tmpl);
  if (fd < 0) return false;
  // The bytes are flushed before the rename; the other way round, a crash could leave the target's
  // name on incomplete contents.
  bool ok = write_fd_all(fd, data, size) && (!flush || ::fsync(fd) == 0);
  int saved = errno;
  // mkstemp creates 0600; data files are readable like any other file we write.
  if (ok) ::fchmod(fd, 0644);
  // close can report a write error late, so it counts as a failure before the rename, but it does
  // not replace an earlier errno.
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(tmpl.c_str());
    errno = saved;
    return false;
  }
  if (!flush) return true;
  // Make the rename itself durable.
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".")
                    : slash == 0              ? std::string("/")
                                              : path.substr(0, slash);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace

bool write_file_atomic(const std::string& path, const void* data, size_t size) {
  return write_and_rename(path, data, size, true);
}

bool replace_file(const std::string& path, const void* data, size_t size) {
  // Written unnamed in its folder and linked in whole under its name: for a
  // file that is not there yet one entry made in the folder, where a temporary
  // name and a rename make one, change it and take one away again (in a folder
  // of tens of thousands of files, most of the write's cost). Where the folder
  // cannot hold an unnamed file, a temporary name and a rename.
  const int fd = create_unnamed_beside(path);
  if (fd >= 0) {
    // fchmod sets the mode exactly, since the umask may have reduced the one given to open. Naming
    // comes last, so a reader never finds a partly written file under the path.
    const bool named = write_fd_all(fd, data, size) && ::fchmod(fd, 0644) == 0 && name_unnamed_file(fd, path);
    ::close(fd);
    if (named) return true;
  }
  return write_and_rename(path, data, size, false);
}

std::optional<std::vector<uint8_t>> read_file(const std::string& path, uint64_t max_size) {
  // O_NONBLOCK lets the open of a FIFO return at once even without a writer; the regular-file test
  // below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > max_size) {
    ::close(fd);
    if (errno == 0) errno = EFBIG;
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // The file may grow after fstat, so the limit is checked again before each block is appended.
    if (out.size() + static_cast<size_t>(n) > max_size) {
      ::close(fd);
      errno = EFBIG;
      return std::nullopt;
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_text_file(const std::string& path, uint64_t max_size) {
  auto b = read_file(path, max_size);
  if (!b) return std::nullopt;
  return std::string(b->begin(), b->end());
}

std::string set_file_aside(const std::string& path, std::string_view reason_suffix) {
  std::string base = path + "." + std::string(reason_suffix) + "-" + std::to_string(std::time(nullptr));
  std::string target = base;
  for (int i = 1; i < 1000; ++i) {
    struct stat st {};
    // lstat makes a dangling symlink count as a taken name. The loop tries 999 names at most: the
    // base, then "-1" to "-998".
    if (::lstat(target.c_str(), &st) != 0) {
      if (::rename(path.c_str(), target.c_str()) == 0) return target;
      return {};
    }
    target = base + "-" + std::to_string(i);
  }
  return {};
}

std::string path_join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty folder adds no slash, so the result stays relative: "" and "/x" give "x", while "a"
  // and "//b" give "a/b".
  if (!out.empty() && out.back() != '/') out += '/';
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  out += name;
  return out;
}

bool is_safe_base_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::string_view base_name(std::string_view path) {
  size_t p = path.find_last_of("/\\");
  // A path ending in a separator gives an empty name, which is_safe_base_name refuses.
  return p == std::string_view::npos ? path : path.substr(p + 1);
}

}  // namespace vr
