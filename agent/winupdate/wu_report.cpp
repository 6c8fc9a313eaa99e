// The Automatic Updates report ("getwinupdate").
#include "agent/winupdate/wu_report.h"

#include "agent/winupdate/wu_history.h"
#include "agent/winupdate/wu_log.h"
#include "agent/winupdate/wu_texts.h"
#include "common/ini/ini_tree.h"

namespace vr::agent::winupdate {
namespace {

// Builds the report by appending INI-style sections to the caller's string.
// ReportWindowsUpdateSettings checks the machine and the AU key, then lets NoAutoUpdate and the
// task's settings decide which parts are written. write_settings turns registry values into
// readable text, write_last_check takes a date from the update log and repeats it in the
// summaries, and the history handler comes last.
constexpr size_t kServerTextMax = 1023;   // WUServer, WUStatusServer as read
constexpr size_t kProgramFilesMax = 259;

// A key that is missing or cannot be read as a number gives the caller's default, so each caller
// states its own.
int32_t setting(const IniTreeDb& task, const char* key, int32_t absent) {
  int32_t v = absent;
  if (task.GetValue("Settings", key, v) != 1) return absent;
  return v;
}

void section(std::string* out, const char* name, WuText title, const std::string& value) {
  appendf(out, "\n[%s]\nName = %s\nValue = %s\n", name, wu_text(title).c_str(), value.c_str());
}

void number_section(std::string* out, const char* name, WuText title, uint32_t value) {
  appendf(out, "\n[%s]\nName = %s\nValue = %lu\n", name, wu_text(title).c_str(), static_cast<unsigned long>(value));
}

// Counts bytes, not characters; a shorter text comes back unchanged.
std::string cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

// Reads the registry without a null check, which the caller has made. A value that is absent gets
// its own table text instead of leaving the section out.
void write_settings(const WuMachine& m, std::string* out) {
  const PolicyRegistry& reg = *m.registry;
  const std::string yes = wu_text(kTxtYes), no = wu_text(kTxtNo);
  const auto au = [&](const char* name) { return reg.get_dword(kAuKey, name); };

  const auto no_auto = au("NoAutoUpdate");
  // The caller comes here only when NoAutoUpdate is absent or 0, so a value that is present means
  // updates are on and "yes" needs no further test.
  section(out, "AutoUpdate", kTxtNameAutoUpdate, no_auto ? yes : wu_text(kTxtNaAutoUpdate));

  const auto use_server = au("UseWUServer");
  section(out, "UseWUServer", kTxtNameUseWuServer,
          !use_server ? wu_text(kTxtNaUseWuServer) : *use_server != 0 ? yes : no);

  // The server names count only while the intranet server is in use.
  const bool servers = use_server && *use_server != 0 && reg.key_exists(kWuPolicyKey);
  // Gives nullopt both when the intranet server is off and when the value is absent, so the two
  // cases print the same text.
  const auto server_text = [&](const char* name) -> std::optional<std::string> {
    if (!servers) return std::nullopt;
    auto v = reg.get_string(kWuPolicyKey, name);
    if (v) *v = cut(*v, kServerTextMax);
    return v;
  };
  const auto server = server_text("WUServer");
  section(out, "WUServer", kTxtNameWuServer, server ? *server : wu_text(kTxtNaWuServer));
  const auto status_server = server_text("WUStatusServer");
  section(out, "WUStatusServer", kTxtNameWuStatusServer,
          status_server ? *status_server : wu_text(kTxtNaWuStatusServer));

  const auto day = au("ScheduledInstallDay");
  std::string day_text = wu_text(kTxtNaInstallDay);
  if (day && *day == 0) day_text = wu_text(kTxtEveryDay);
  // The day names have consecutive ids starting at Sunday: day 1 gives 160 + 1 - 1 = 160 and day 7
  // gives 166. A value above 7 keeps the text for a missing day.
  if (day && *day >= 1 && *day <= 7) day_text = wu_text(kTxtSunday + *day - 1);
  section(out, "Scheduled install day", kTxtNameInstallDay, day_text);

  // A stored number is printed as it is, without the 0..23 check that the policy writer makes.
  if (const auto time = au("ScheduledInstallTime")) {
    number_section(out, "Scheduled install time", kTxtNameInstallTime, *time);
  } else {
    section(out, "Scheduled install time", kTxtNameInstallTime, wu_text(kTxtNaInstallTime));
  }

  const auto options = au("AUOptions");
  section(out, "Automatic Updates options", kTxtNameAuOptions,
          options && *options >= 2 && *options <= 4 ? wu_text(kTxtAuOptions2 + *options - 2)
                                                    : wu_text(kTxtNaAuOptions));

  if (const auto wait = au("RescheduleWaitTime")) {
    number_section(out, "RescheduleWaitTime", kTxtNameRescheduleWait, *wait);
  } else {
    // This one form comes without its leading empty line.
    appendf(out, "[RescheduleWaitTime]\nName = %s\nValue = %s\n", wu_text(kTxtNameRescheduleWait).c_str(),
            wu_text(kTxtNaRescheduleWait).c_str());
  }

  const auto no_reboot = au("NoAutoRebootWithLoggedOnUsers");
  // The section asks the opposite of the registry value: NoAutoRebootWithLoggedOnUsers 0 prints
  // yes, any other number prints no.
  section(out, "Force reboot after install", kTxtNameForceReboot,
          !no_reboot ? wu_text(kTxtNaForceReboot) : *no_reboot == 0 ? yes : no);
}

void write_last_check(const WuMachine& m, int32_t expire, std::string* out) {
  // This date goes into the summaries when the log has no check line or the line does not parse,
  // so they still carry a well-formed date.
  std::string date = "01/01/1970";
  WuLogLine when;
  const auto line = FindLastCheckLine(m.update_log());
  if (line && WuLogLine::Parse(*line, &when)) {
    char text[64];
    // The summaries take month/day/year, while the [Last check] section below puts the year first.
    std::snprintf(text, sizeof text, "%.2d/%.2d/%.4d", when.month, when.day, when.year);
    date = text;
    appendf(out, "\n[Last check]\nName = %s\nValue = %.4d/%.2d/%.2d   %.2d:%.2d:%.2d\n",
            wu_text(kTxtNameLastCheck).c_str(), when.year, when.month, when.day, when.hour, when.minute,
            when.second);
  } else {
    section(out, "Last check", kTxtNameLastCheck, wu_text(kTxtNaLastCheck));
  }
  const std::string checked = wu_text(kTxtCheckedName), not_checked = wu_text(kTxtNotCheckedName);
  *out += "\n[SUMMARY_Checked_computers_number]\n";
  // The table text is itself the format and receives the expiry as its single argument, so an
  // edited text must keep one int conversion at most. An id without a text appends nothing.
  appendf(out, checked.c_str(), expire);
  appendf(out, "Value = %s\nExpire = %d\nOperation\t= dateautosum\n", date.c_str(), expire);
  *out += "\n[SUMMARY_Not_Checked_computers_number]\n";
  appendf(out, not_checked.c_str(), expire);
  appendf(out, "Value = %s\nExpire = %d\nOperation\t= negdateautosum\n", date.c_str(), expire);
  *out += "\n[SUMMARY_Computers_not_checked]\n";
  appendf(out, not_checked.c_str(), expire);
  appendf(out, "Value = <not updated>\nDate = %s\nExpire = %d\nOperation = negdateauto\nResolver = winupdate.tsi\n",
          date.c_str(), expire);
  *out += "\n[SUMMARY_CHART_Windows_Update]\n";
  appendf(out, wu_text(kTxtChartName).c_str(), expire);
  // Both series start at 0; this function writes no count of its own, only the date and expiry.
  appendf(out,
          "ChartType = ipie3d\nChartDate = %s\nChartExpire = %d\nChartSerie0001=\"0 Updated\"\n"
          "ChartSerie0002=\"0 Not updated\"\n",
          date.c_str(), expire);
}

}  // namespace

std::string ReportWindowsUpdateSettings(const WuMachine& m, const IniTreeDb& task, std::string* out) {
  if (!m.supported() || m.registry == nullptr) return wu_text(kTxtUnsupportedOs);
  // A missing ProgramFilesDir becomes an empty string, which later skips the history without
  // changing the result text.
  const std::string program_files =
      cut(m.registry->get_string(kCurrentVersionKey, "ProgramFilesDir").value_or(""), kProgramFilesMax);
  if (!m.registry->key_exists(kAuKey)) return wu_text(kTxtAuKeyNotOpened);
  const auto no_auto = m.registry->get_dword(kAuKey, "NoAutoUpdate");
  // Absent counts as 0 here: updates are not switched off, so the settings may be reported.
  if (!no_auto || *no_auto == 0) {
    const int32_t display = setting(task, "DisplaySettings", 1);
    if (display != 0) {
      // DisplaySettings 1 writes both parts, 2 writes the last check alone and 0 writes neither.
      if (display == 1) write_settings(m, out);
      int32_t expire = setting(task, "Expire", 7);
      if (expire < 1) expire = 7;
      write_last_check(m, expire, out);
    }
  }
  if (setting(task, "ListUpdates", 0) == 1 && !program_files.empty()) {
    // The handler's result is dropped, so the success text is returned even if the history could
    // not be written.
    WuHistoryHandler history;
    (void)history.WriteHistory(out, WuMachine::history_file(program_files));
  }
  return wu_text(kTxtReportSuccess);
}

}  // namespace vr::agent::winupdate
