// Files and folders by name. Moves use renameat2(RENAME_NOREPLACE) so an
// existing target is never replaced; a file crossing file systems is copied
// beside its target, linked into place (again never replacing) and only then
// is the source deleted. Copies are written aside and renamed over the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "common/base/file_util.h"
#include "common/base/machine_env.h"
#include "common/port/files.h"
#include "common/port/last_error.h"
#include "common/port/text_util.h"

namespace {

bool args_ok(const char* a, const char* b = "-") {
  if (a != nullptr && b != nullptr && a[0] != '\0' && b[0] != '\0') return true;
  q_set_last_error(Q_ERROR_INVALID_PARAMETER);
  return false;
}

int fail_errno() {
  q_set_last_error_from_errno();
  return 0;
}

bool copy_fd(int in, int out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    const char* p = buffer;
    while (n > 0) {
      const ssize_t w = ::write(out, p, static_cast<size_t>(n));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        return false;
      }
      p += w;
      n -= w;
    }
  }
}

// Copies `source` into a new temporary file beside `target`, flushed to disk
// and with the source's permission bits. Returns the temporary path, or an
// empty string with errno set (nothing left behind).
std::string copy_beside(const char* source, const char* target) {
  const int in = ::open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return {};
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno == 0 || S_ISDIR(st.st_mode) ? EACCES : errno;
    ::close(in);
    errno = err;
    return {};
  }
  std::string temp;
  const int out = vr::create_temp_beside(target, &temp);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    errno = err;
    return {};
  }
  const bool ok = copy_fd(in, out) && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
  const int err = errno;
  ::close(in);
  if (::close(out) != 0 || !ok) {
    ::unlink(temp.c_str());
    errno = ok ? EIO : err;
    return {};
  }
  return temp;
}

// Gives `from` the new name `target` with a hard link (which, like
// RENAME_NOREPLACE, fails on an existing target), then removes `source`. When
// the removal fails the new name is taken back, so nothing half happens.
int link_then_remove(const char* from, const char* target, const char* source) {
  if (::link(from, target) != 0) return fail_errno();
  if (::unlink(source) != 0) {
    const int err = errno;
    ::unlink(target);
    errno = err;
    return fail_errno();
  }
  return 1;
}

// The move itself: 1 done, 0 failed with the last error set; the source is
// untouched on failure.
int move_no_replace(const char* source, const char* target, bool allow_copy) {
  if (::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return 1;
  const int rename_error = errno;
  struct stat st {};
  const bool regular = ::lstat(source, &st) == 0 && S_ISREG(st.st_mode);
  if (rename_error == EINVAL || rename_error == ENOSYS) {
    // A file system without RENAME_NOREPLACE: files move by link and unlink.
    if (regular) return link_then_remove(source, target, source);
    errno = rename_error;
    return fail_errno();
  }
  if (rename_error != EXDEV || !allow_copy || !regular) {
    errno = rename_error;  // folders do not cross file systems
    return fail_errno();
  }
  const std::string temp = copy_beside(source, target);
  if (temp.empty()) return fail_errno();
  const int done = link_then_remove(temp.c_str(), target, source);
  const int err = errno;
  ::unlink(temp.c_str());
  errno = err;
  return done;
}

}  // namespace

int q_fs_file_size(const char* path, uint32_t* size_out) {
  if (!args_ok(path) || size_out == nullptr) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  QFileHandle file = q_fs_open(path, "r");
  if (file == nullptr) {
    q_debug_print("QSDK: q_fs_file_size(): CreateFile() failed ! (%d)\n", static_cast<int>(q_get_last_error()));
    return 0;
  }
  const uint32_t size = q_fs_size(file);
  q_fs_close(file);
  if (size == 0xFFFFFFFFu) {
    q_debug_print("QSDK: q_fs_file_size(): GetFileSize() failed !\n");
    return 0;
  }
  *size_out = size;
  q_debug_print("QSDK: q_fs_file_size() succeeded for file %s, size is %d\n", path, static_cast<int>(size));
  return 1;
}

int q_fs_copy(const char* source, const char* target) {
  if (!args_ok(source, target)) return 0;
  const std::string temp = copy_beside(source, target);
  if (temp.empty()) return fail_errno();
  if (::rename(temp.c_str(), target) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    return fail_errno();
  }
  return 1;
}

int q_fs_move(const char* source, const char* target) {
  if (!args_ok(source, target)) return 0;
  return move_no_replace(source, target, true);
}

int q_fs_rename(const char* source, const char* target) {
  // After a successful move the source name is gone; after a failed one the
  // source is kept (it is never deleted on its own).
  if (!args_ok(source, target)) return 0;
  return move_no_replace(source, target, true);
}

int q_fs_move_dir(const char* source, const char* target) {
  if (!args_ok(source, target)) return 0;
  if (!q_fs_is_dir(source)) {
    q_set_last_error(Q_ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return move_no_replace(source, target, false);
}

int q_fs_delete(const char* path) {
  if (!args_ok(path)) return 0;
  return ::unlink(path) == 0 ? 1 : fail_errno();
}

int q_fs_is_file(const char* path) {
  struct stat st {};
  if (!args_ok(path)) return 0;
  if (::stat(path, &st) != 0) return fail_errno();
  return S_ISDIR(st.st_mode) ? 0 : 1;
}

int q_fs_is_dir(const char* path) {
  struct stat st {};
  if (!args_ok(path)) return 0;
  if (::stat(path, &st) != 0) return fail_errno();
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

int q_fs_mkdir(const char* path) {
  if (!args_ok(path)) return 0;
  return ::mkdir(path, 0755) == 0 ? 1 : fail_errno();
}

int q_fs_rmdir(const char* path) {
  if (!args_ok(path)) return 0;
  return ::rmdir(path) == 0 ? 1 : fail_errno();
}

int q_fs_temp_name(const char* prefix, uint32_t unique, char* out) {
  if (out == nullptr) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  out[0] = '\0';
  std::string folder;
  if (const char* root = std::getenv("VR_MACHINE_ROOT"); root != nullptr && root[0] != '\0') {
    vr::MachineEnv env;
    env.machine_root = root;
    folder = env.temp_dir();
    ::mkdir(folder.c_str(), 0755);  // an existing folder is fine
  } else if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] != '\0') {
    folder = tmp;
  } else {
    folder = "/tmp";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder.size() > Q_MAX_PATH) {
    q_set_last_error(Q_ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  const std::string pre = prefix == nullptr ? std::string() : std::string(prefix).substr(0, 3);
  auto make_name = [&](uint32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "%X.tmp", number);
    return folder + "/" + pre + name;
  };
  if (unique != 0) {
    const std::string path = make_name(unique);
    if (path.size() > Q_MAX_PATH) {
      q_set_last_error(Q_ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
  }
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const uint32_t number = (random() & 0xFFFF) | 1u;
    const std::string path = make_name(number);
    if (path.size() > Q_MAX_PATH) {
      q_set_last_error(Q_ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      std::memcpy(out, path.c_str(), path.size() + 1);
      return 1;
    }
    if (errno != EEXIST) return fail_errno();
  }
  q_set_last_error(Q_ERROR_FILE_EXISTS);
  return 0;
}

int q_fs_has_drive(const char* path) {
  return path != nullptr && path[0] != '\0' && path[1] == ':' ? 1 : 0;
}
