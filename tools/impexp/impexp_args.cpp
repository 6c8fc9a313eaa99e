// Parsing of the settings tool's command line (see the header).
#include "tools/impexp/impexp_args.h"

#include <cctype>

namespace vr::impexp {
namespace {

// Turns the two command line words into a mask and a mode. parse_impexp_args settles the mode
// first, so a bad mask or an extra word still leaves the mode for the caller. parse_mask then
// shifts the digits in from the left: "1F" gives 1, then 1 << 4 | 15 = 31.
bool parse_mask(const std::string& text, uint32_t* out) {
  // Eight digits fill 32 bits exactly, so no digit is shifted out.
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const uint32_t d = std::isdigit(static_cast<unsigned char>(c))
                           ? static_cast<uint32_t>(c - '0')
                           : static_cast<uint32_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    v = v << 4 | d;
  }
  *out = v;
  return true;
}

}  // namespace

bool parse_impexp_args(const std::vector<std::string>& words, ImpExpArgs* out) {
  *out = ImpExpArgs{};
  if (words.size() >= 2) {
    if (words[1] == "1") out->mode = kModeExport;
    if (words[1] == "2") out->mode = kModeImport;
  }
  if (words.size() != 2 || out->mode == 0) return false;
  return parse_mask(words[0], &out->mask);
}

}  // namespace vr::impexp
