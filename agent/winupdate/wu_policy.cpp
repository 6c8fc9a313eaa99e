// Writing the Automatic Updates policy ("winupdate").
#include "agent/winupdate/wu_policy.h"

#include <cstdio>
#include <ctime>

#include "agent/winupdate/wu_texts.h"
#include "common/ini/ini_tree.h"

namespace vr::agent::winupdate {
namespace {

// Checks a task's settings one after another and writes each accepted one to the policy registry
// before going on, so a stop halfway leaves the earlier values in place. ApplyWindowsUpdatePolicy
// checks the machine and creates the AU key, then apply_rows does the work and returns one result
// text. If the task asks for it, ForceAutoUpdate runs last and its text becomes the result.
constexpr uint32_t kMissing = 0xFFFFFFFFu;

// A [Settings] number; a missing key or one that does not scan reads kMissing,
// which no row accepts (negative numbers compare as large unsigned ones).
uint32_t setting(const IniTreeDb& task, const char* key, const char* format) {
  uint32_t v = kMissing;
  if (task.GetValue("Settings", key, v, format) != 1) return kMissing;
  return v;
}

// Exactly 1 counts as set; a missing key, 0 or 2 does not.
bool flag_set(const IniTreeDb& task, const char* key) { return setting(task, key, "%d") == 1; }

// Every "<name>_<n>" of first..last set to 1 writes <name> = n (the last one stays).
bool write_flagged(PolicyRegistry& reg, const IniTreeDb& task, const char* name, uint32_t first, uint32_t last) {
  // With _2 and _5 both set to 1, n = 2 is written first and then replaced by 5. With none set,
  // nothing is written, an existing registry value stays and the result is still true.
  for (uint32_t n = first; n <= last; ++n) {
    char key[64];
    std::snprintf(key, sizeof key, "%s_%u", name, n);
    if (flag_set(task, key) && !reg.set_dword(kAuKey, name, n)) return false;
  }
  return true;
}

std::string apply_rows(const WuMachine& m, const IniTreeDb& task) {
  PolicyRegistry& reg = *m.registry;
  // kMissing is above 1 too, so a missing AutoUpdate fails here before any value is written.
  // AutoUpdate 1 becomes NoAutoUpdate 0.
  const uint32_t auto_update = setting(task, "AutoUpdate", "%lu");
  if (auto_update > 1 || !reg.set_dword(kAuKey, "NoAutoUpdate", auto_update == 0 ? 1 : 0)) {
    return wu_text(kTxtAutoUpdateFailed);
  }
  const uint32_t use_server = setting(task, "UseWUServer", "%lu");
  if (use_server > 1) return wu_text(kTxtUseWuServerInvalid);
  if (!reg.set_dword(kAuKey, "UseWUServer", use_server)) return wu_text(kTxtUseWuServerNotWritten);
  // With UseWUServer 0 the server names are neither read nor removed from the registry; the report
  // ignores them in that state.
  if (use_server == 1) {
    if (!reg.create_key(kWuPolicyKey)) return wu_text(kTxtWuKeyNotCreated);
    const struct {
      const char* name;
      WuText failed;
    } servers[] = {{"WUServer", kTxtWuServerNotWritten}, {"WUStatusServer", kTxtWuStatusServerNotWritten}};
    for (const auto& s : servers) {
      std::string text;
      if (task.GetValue("Settings", s.name, text) != 1) continue;
      if (!reg.set_string(kWuPolicyKey, s.name, text)) return wu_text(s.failed);
    }
  }
  if (!write_flagged(reg, task, "ScheduledInstallDay", 0, 7)) return wu_text(kTxtInstallDayNotWritten);
  const uint32_t time = setting(task, "ScheduledInstallTime", "%d");
  // The value is unsigned, so this one comparison refuses 24, -1 and a missing key alike.
  if (time > 23) return wu_text(kTxtInstallTimeInvalid);
  if (!reg.set_dword(kAuKey, "ScheduledInstallTime", time)) return wu_text(kTxtInstallTimeNotWritten);
  if (!write_flagged(reg, task, "AUOptions", 2, 4)) return wu_text(kTxtAuOptionsNotWritten);
  const uint32_t wait = setting(task, "RescheduleWaitTime", "%d");
  if (wait < 1 || wait > 60) return wu_text(kTxtRescheduleInvalid);
  if (!reg.set_dword(kAuKey, "RescheduleWaitTime", wait)) return wu_text(kTxtRescheduleNotWritten);
  const uint32_t no_reboot = setting(task, "NoAutoRebootWithLoggedOnUsers", "%d");
  if (no_reboot > 1) return wu_text(kTxtNoRebootInvalid);
  if (!reg.set_dword(kAuKey, "NoAutoRebootWithLoggedOnUsers", no_reboot)) {
    return wu_text(kTxtNoRebootNotWritten);
  }
  if (flag_set(task, "ForceAutoUpdate")) return ForceAutoUpdate(m);
  return wu_text(kTxtPolicySuccess);
}

}  // namespace

std::string ApplyWindowsUpdatePolicy(const WuMachine& machine, const IniTreeDb& task) {
  if (!machine.supported()) return wu_text(kTxtUnsupportedOs);
  // apply_rows relies on both conditions: it dereferences the registry unchecked and writes most
  // of its values under the AU key.
  if (machine.registry == nullptr || !machine.registry->create_key(kAuKey)) return kAuKeyOpenFailed;
  return apply_rows(machine, task);
}

// The registry must not be null here; on the way through apply_rows this has already been checked.
std::string ForceAutoUpdate(const WuMachine& m) {
  PolicyRegistry& reg = *m.registry;
  if (!reg.create_key(kAutoUpdateStateKey)) return wu_text(kTxtAutoUpdateKeyNotOpened);
  // A service that is missing is found by the stop below.
  (void)m.ChangeServiceStartType(kUpdateServiceName, kServiceAutoStart);
  // The service is stopped before the two values are written, so it finds them in place when it
  // starts again.
  if (const int rc = m.StopServiceByName(kUpdateServiceName); rc != kServiceOk) {
    return wu_text(rc == kServiceDoesNotExist ? kTxtNoService : kTxtServiceNotStopped);
  }
  // A nonzero m.now takes the place of the system clock. 86400 is the number of seconds in a day.
  const std::time_t day_before = (m.now != 0 ? m.now : std::time(nullptr)) - 86400;
  std::tm t{};
  localtime_r(&day_before, &t);
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions; the precisions pad with
  // zeros, so January prints as 01.
  std::snprintf(stamp, sizeof stamp, "%.4d.%.2d.%.2d %.2d:%.2d:%.2d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  if (!reg.set_string(kAutoUpdateStateKey, "LastWaitTimeout", stamp)) return wu_text(kTxtLastWaitNotWritten);
  if (!reg.set_dword(kAutoUpdateStateKey, "AUState", 2)) return wu_text(kTxtAuStateNotWritten);
  if (m.StartServiceByName(kUpdateServiceName) != kServiceOk) return wu_text(kTxtServiceNotStarted);
  return wu_text(kTxtPolicySuccess);
}

}  // namespace vr::agent::winupdate
