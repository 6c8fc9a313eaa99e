// Small text helpers of the task code: printf-style formatting into a string
// and formatted log lines (a missing log writes nothing). Both carry the printf
// format attribute, so the compiler checks every call's arguments.
#pragma once

#include <string>

#include "common/port/log_file.h"

namespace vr::agent::tasks {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void log_fmt(LogFile* log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vr::agent::tasks
