// Fuzz target of the ini tree: any text must round-trip byte for byte, and every
// accepted write must be read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ini/ini_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto db = vr::IniTreeDb::FromText("/nonexistent/fuzz.ini", text);
  if (db->Text() != text) std::abort();
  auto sections = db->SectionNames();
  size_t s_done = 0;
  for (const auto& section : sections) {
    if (++s_done > 6) break;
    size_t k_done = 0;
    for (const auto& key : db->SectionKeys(section)) {
      if (++k_done > 6) break;
      std::string value;
      int got = db->GetValue(section, key.key, value);
      if (got != 1 && got != -1 && got != -2 && got != -3) std::abort();
      uint32_t number = 0;
      (void)db->GetValue(section, key.key, number, "%08X");
      std::string found;
      (void)db->GetValueByPartialKey(section, key.key, value, &found);
      (void)db->FindKeyByValue(section, key.raw_value, &found);
      int rc = db->SetValue(section, key.key, std::string_view("v 1"));
      if (rc == 1) {
        std::string back;
        if (db->GetValue(section, key.key, back) != 1 || back != "v 1") std::abort();
      }
    }
    if (db->SetValue(section, "FuzzKey", int32_t{-5}) == 1) {
      // A reference may send the write elsewhere; the read follows it too.
      int32_t n = 0;
      if (db->GetValue(section, "FuzzKey", n) != 1 || n != -5) std::abort();
    }
  }
  if (!sections.empty()) (void)db->DeleteSection(sections.front());
  if (db->SetValue("Fuzz Section", "k", uint32_t{7}, "%08X") == 1) {
    std::string out;
    if (db->GetValue("Fuzz Section", "k", out) != 1 || out != "00000007") std::abort();
  }
  return 0;
}
