// "getwinupdate": the Automatic Updates policy, the last check and the update
// history as result sections.
//
// The task's [Settings]: DisplaySettings (absent: 1; 0 skips the settings and
// the last check, any other value but 1 skips only the settings), Expire (days;
// absent or below 1: 7), ListUpdates (1 lists the history).
//
// Written in this order: the nine settings sections ([AutoUpdate] ...
// [Force reboot after install]); [Last check]; the summaries that the report
// merge counts ([SUMMARY_Checked_computers_number], [SUMMARY_Not_Checked_computers_number],
// [SUMMARY_Computers_not_checked], [SUMMARY_CHART_Windows_Update]); the history.
// A policy with NoAutoUpdate set (not 0) writes only the history.
#pragma once

#include <string>

#include "agent/winupdate/wu_machine.h"

namespace vr {
class IniTreeDb;
}

namespace vr::agent::winupdate {

// Appends the sections to `*out` and returns the result text: 180 "Success",
// 145 (not NT 5 or later) or 152 (no policy key), both with nothing written.
std::string ReportWindowsUpdateSettings(const WuMachine& machine, const IniTreeDb& task, std::string* out);

}  // namespace vr::agent::winupdate
