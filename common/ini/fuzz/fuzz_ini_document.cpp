// Fuzz target of the typed ini document under both value rules: whatever loads
// must save, and the canonical form must load again and settle (an 8-digit
// decimal written back may read as hexadecimal once, never more).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ini/ini_document.h"

namespace {

void check(std::string_view text, vr::IniValueRule rule) {
  vr::IniLoadOptions options;
  options.rule = rule;
  vr::IniDocument doc;
  int rc = doc.LoadText(text, nullptr, options);
  if (rc != 0) {
    if (doc.GetSectionCount() != 0) std::abort();
    return;
  }
  std::string first = doc.SaveText();
  vr::IniDocument again;
  if (again.LoadText(first, nullptr, options) != 0) std::abort();
  std::string second = again.SaveText();
  vr::IniDocument third;
  if (third.LoadText(second, nullptr, options) != 0) std::abort();
  if (third.SaveText() != second) std::abort();
  if (doc.GetSectionCount() > 0) {
    vr::IniDocument stopped;
    std::string name;
    if (doc.GetSectionName(0, name) != 0) std::abort();
    if (stopped.LoadText(text, name.c_str(), options) != 0) std::abort();
    if (stopped.GetSectionCount() < 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, vr::IniValueRule::kServices);
  check(text, vr::IniValueRule::kConsole);
  return 0;
}
