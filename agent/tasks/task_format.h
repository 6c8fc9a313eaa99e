// Small text helpers of the task code: printf-style formatting into a string
// and formatted log lines (a missing log writes nothing).
#pragma once

#include <cstdio>
#include <string>

#include "common/port/log_file.h"

namespace vr::agent::tasks {

template <typename... Args>
std::string format(const char* fmt, Args... args) {
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

template <typename... Args>
void log_fmt(LogFile* log, const char* fmt, Args... args) {
  if (log != nullptr) log->log_stamped("%s", format(fmt, args...).c_str());
}

}  // namespace vr::agent::tasks
