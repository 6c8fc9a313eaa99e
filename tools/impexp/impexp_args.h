// The settings tool's command line: the category mask as eight hexadecimal
// digits ("%08X") and the mode, 1 export or 2 import, as the server passes the
// argument text of 8922 (or 8925's part before its second blank).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr::impexp {

inline constexpr int kModeExport = 1;
inline constexpr int kModeImport = 2;

struct ImpExpArgs {
  uint32_t mask = 0;
  int mode = 0;  // kModeExport or kModeImport; 0 when the mode itself is bad
};

// Parses the words after the program name. True when both fields are sound:
// the mask is 1 to 8 hexadecimal digits and the mode "1" or "2", nothing more.
// On false, `out->mode` still holds a sound mode when the second word was one,
// so the failure is recorded where that mode's caller looks for it.
[[nodiscard]] bool parse_impexp_args(const std::vector<std::string>& words, ImpExpArgs* out);

}  // namespace vr::impexp
