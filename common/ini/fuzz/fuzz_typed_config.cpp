// Fuzz target of the typed ini document under the alert rule: whatever loads
// must save, the saved form must load to the same text again, and every key
// and section must be found again by its name (and type).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ini/ini_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const vr::IniLoadOptions alerts = vr::IniLoadOptions::ForRule(vr::IniValueRule::kAlerts);
  vr::IniDocument file;
  if (file.LoadText(text, nullptr, alerts) != 0) return 0;
  std::string saved = file.SaveText();
  vr::IniDocument again;
  if (again.LoadText(saved, nullptr, alerts) != 0) std::abort();
  if (again.SaveText() != saved) std::abort();
  for (int s = 0; s < again.GetSectionCount(); ++s) {
    std::string section;
    if (again.GetSectionName(s, section) != 0) std::abort();
    const int found = again.FindSection(section);  // the first of that name
    if (found < 0 || found > s) std::abort();
    for (int k = 0; k < again.GetKeyCount(s); ++k) {
      std::string name;
      if (again.GetKeyName(s, k, name) != 0) std::abort();
      const int at = again.FindKey(s, name, again.GetKeyType(s, k));
      if (at < 0 || at > k) std::abort();
    }
  }
  return 0;
}
