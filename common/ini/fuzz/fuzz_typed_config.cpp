// Fuzz target of the typed config file: whatever loads must save, and the saved
// form must load to the same text again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ini/typed_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vr::TypedConfigFile file;
  if (file.LoadText(text) != 0) return 0;
  std::string saved = vr::TypedConfigFile::SaveText(file.sections);
  vr::TypedConfigFile again;
  if (again.LoadText(saved) != 0) std::abort();
  if (vr::TypedConfigFile::SaveText(again.sections) != saved) std::abort();
  for (size_t i = 0; i < again.sections.size(); ++i) {
    const auto& s = again.sections[i];
    bool first_of_name = again.FindSection(s.name) == static_cast<int>(i);
    for (const auto& k : s.keys) {
      if (vr::TypedConfigFile::FindKey(s, k.name, k.type) < 0) std::abort();
      int si = -1, ki = -1;
      if (first_of_name && again.Lookup(s.name, k.name, k.type, &si, &ki) != 1) std::abort();
    }
  }
  return 0;
}
