// printf-style helpers of the task code (see the header).
#include "agent/tasks/task_format.h"

#include <cstdarg>
#include <cstdio>

namespace vr::agent::tasks {
namespace {

std::string vformat(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

}  // namespace

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = vformat(fmt, args);
  va_end(args);
  return out;
}

void log_fmt(LogFile* log, const char* fmt, ...) {
  if (log == nullptr) return;
  va_list args;
  va_start(args, fmt);
  const std::string line = vformat(fmt, args);
  va_end(args);
  log->log_stamped("%s", line.c_str());
}

}  // namespace vr::agent::tasks
