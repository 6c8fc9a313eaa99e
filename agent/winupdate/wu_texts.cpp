// Texts and formatted output of the Windows Update types.
#include "agent/winupdate/wu_texts.h"

#include <cstdarg>
#include <cstdio>

#include "common/strings/string_table.h"

namespace vr::agent::winupdate {

// Looks up table texts and appends printf-style output to a string, which the policy and report
// code use for their results.
std::string wu_text(uint32_t id) {
  const char* text = program_string_table().find(id);
  return text != nullptr ? text : "";
}

void appendf(std::string* out, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  if (n > 0) {
    const size_t at = out->size();
    // The extra byte holds vsnprintf's terminating null and is cut off again below.
    out->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(out->data() + at, static_cast<size_t>(n) + 1, fmt, again);
    out->resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

}  // namespace vr::agent::winupdate
