// Reading and writing [RspCleaner] (see cleaner_settings.h).
#include "server/cleaner/cleaner_settings.h"

#include "common/ini/ini_tree.h"
#include "common/ini/typed_config.h"

namespace vr::cleaner {
namespace {

constexpr const char* kSection = "RspCleaner";

uint32_t read_unsigned(const TypedConfigFile& file, const char* key) {
  int s = -1, k = -1;
  if (file.Lookup(kSection, key, kTcULong, &s, &k) != 1) return 0;
  return file.sections[static_cast<size_t>(s)].keys[static_cast<size_t>(k)].num[0];
}

}  // namespace

CleanerSettings LoadCleanerSettings(const std::string& ini_path) {
  TypedConfigFile file;
  // A line the reader cannot type stops it; the sections read before it still
  // count, so [RspCleaner] is found unless it comes after such a line.
  (void)file.Load(ini_path);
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
