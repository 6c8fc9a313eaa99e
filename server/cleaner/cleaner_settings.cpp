// Reading and writing [RspCleaner] (see cleaner_settings.h).
#include "server/cleaner/cleaner_settings.h"

#include "common/ini/ini_tree.h"
#include "common/ini/ini_document.h"

namespace vr::cleaner {
namespace {

constexpr const char* kSection = "RspCleaner";

uint32_t read_unsigned(IniDocument& file, const char* key) {
  const int s = file.FindSection(kSection);
  uint32_t value = 0;
  if (s < 0 || file.GetULong(s, file.FindKey(s, key, kIniULong), value) != kIniOk) return 0;
  return value;
}

}  // namespace

CleanerSettings LoadCleanerSettings(const std::string& ini_path) {
  IniDocument file;
  // A line the reader cannot type stops it; the sections finished before it
  // still count, so [RspCleaner] is found unless it comes after such a line.
  (void)file.Load(ini_path, nullptr, IniLoadOptions::ForRule(IniValueRule::kAlerts));
  CleanerSettings out;
  out.days = read_unsigned(file, "Days");
  out.alert_days = read_unsigned(file, "AlertDays");
  return out;
}

bool WriteCleanerSettings(IniTreeDb& ini, const CleanerSettings& settings) {
  return ini.SetValue(kSection, "Days", settings.days, "%u") == 1 &&
         ini.SetValue(kSection, "AlertDays", settings.alert_days, "%u") == 1;
}

}  // namespace vr::cleaner
