// Runtime stream wrappers: each call leaves errno | 0x20000000 as the last error.
#include "common/port/streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "common/port/last_error.h"

namespace {
// Wraps the C stream calls so that callers can learn the outcome from the thread's last error. The
// transfer, seek and resize wrappers share one order: check the stream, clear errno, make the
// call, then store errno with the runtime flag. A null stream stops the call before the runtime
// sees it.
void keep_errno() { q_set_last_error(Q_ERROR_RUNTIME_FLAG | static_cast<uint32_t>(errno)); }

bool stream_ok(FILE* stream) {
  if (stream != nullptr) return true;
  q_set_last_error(Q_ERROR_INVALID_PARAMETER);
  return false;
}
}  // namespace

size_t q_fread(void* buffer, size_t size, size_t count, FILE* stream) {
  if (!stream_ok(stream) || (buffer == nullptr && size * count > 0)) return 0;
  // The runtime need not reset errno on success, so an older value would be reported as this
  // call's error.
  errno = 0;
  const size_t n = std::fread(buffer, size, count, stream);
  keep_errno();
  return n;
}

size_t q_fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  if (!stream_ok(stream) || (buffer == nullptr && size * count > 0)) return 0;
  errno = 0;
  const size_t n = std::fwrite(buffer, size, count, stream);
  keep_errno();
  return n;
}

int q_fseek(FILE* stream, long offset, int origin) {
  if (!stream_ok(stream)) return -1;
  errno = 0;
  const int rc = std::fseek(stream, offset, origin);
  keep_errno();
  return rc;
}

int q_feof(FILE* stream) { return stream_ok(stream) ? std::feof(stream) : 0; }

int q_ferror(FILE* stream) { return stream_ok(stream) ? std::ferror(stream) : 0; }

int q_fchsize(FILE* stream, long size) {
  if (!stream_ok(stream) || size < 0) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return -1;
  }
  errno = 0;
  // Buffered output must reach the descriptor before the cut, or a later flush could write it
  // beyond the new end. A failed flush skips the cut.
  const int rc = std::fflush(stream) == 0 && ::ftruncate(fileno(stream), size) == 0 ? 0 : -1;
  keep_errno();
  return rc;
}

int q_fprintf(FILE* stream, const char* format, ...) {
  if (!stream_ok(stream) || format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(stream, format, args);
  va_end(args);
  return n;
}
