// The per-thread last error and the errno mapping.
#include "common/port/last_error.h"

#include <cerrno>

namespace {
// Each thread starts at 0, and a later success does not clear the value unless the function sets
// it explicitly.
thread_local uint32_t t_last_error = 0;
}  // namespace

uint32_t q_get_last_error() { return t_last_error; }

void q_set_last_error(uint32_t code) { t_last_error = code; }

// Takes the errno value as a parameter so that one saved earlier, or received from a child
// process, can be mapped too.
uint32_t q_error_from_errno(int err) {
  switch (err) {
    case 0: return Q_ERROR_SUCCESS;
    case ENOENT: return Q_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return Q_ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return Q_ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return Q_ERROR_ACCESS_DENIED;
    case EBADF: return Q_ERROR_INVALID_HANDLE;
    case ENOMEM: return Q_ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return Q_ERROR_NOT_SAME_DEVICE;
    case ENOSYS:
    case EOPNOTSUPP: return Q_ERROR_NOT_SUPPORTED;
    case EINVAL: return Q_ERROR_INVALID_PARAMETER;
    case ENOSPC: return Q_ERROR_DISK_FULL;
    case ENOTEMPTY: return Q_ERROR_DIR_NOT_EMPTY;
    case EBUSY: return Q_ERROR_BUSY;
    case EEXIST: return Q_ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG: return Q_ERROR_FILENAME_EXCED_RANGE;
    case ETIMEDOUT: return Q_ERROR_TIMEOUT;
    // The number stays recoverable from the low bits: errno 4 becomes 0x20000004.
    default: return Q_ERROR_RUNTIME_FLAG | static_cast<uint32_t>(err);
  }
}

// Call this right after the failing call, before cleanup such as close() can overwrite errno.
void q_set_last_error_from_errno() { t_last_error = q_error_from_errno(errno); }
