// "winupdate": writes the Automatic Updates policy from the task's [Settings]
// and can make the update service read it again.
//
// The settings are applied in this order; the first one that is invalid or
// cannot be written stops the task with its text (string-table id):
//   AutoUpdate 0|1 (required)           NoAutoUpdate = !AutoUpdate      146
//   UseWUServer 0|1 (required)          UseWUServer                     181 invalid, 136
//   WUServer, WUStatusServer (text; only with UseWUServer 1, each when present)
//                                       under the WindowsUpdate key     147 key, 182, 183
//   ScheduledInstallDay_0.._7 = 1       ScheduledInstallDay = n (the last stays)  184
//   ScheduledInstallTime 0..23 (required)                               186 invalid, 185
//   AUOptions_2, _3, _4 = 1             AUOptions = n                   187
//   RescheduleWaitTime 1..60 (required)                                 189 invalid, 188
//   NoAutoRebootWithLoggedOnUsers 0|1 (required)                        191 invalid, 190
//   ForceAutoUpdate = 1                 ForceAutoUpdate below
// All written: 149 "Success". A machine that is not NT 5 or later: 145.
#pragma once

#include <string>

#include "agent/winupdate/wu_machine.h"

namespace vr {
class IniTreeDb;
}

namespace vr::agent::winupdate {

// Returns the result text.
std::string ApplyWindowsUpdatePolicy(const WuMachine& machine, const IniTreeDb& task);

// Makes the update service start automatically, stops it, writes LastWaitTimeout
// (one day before now, local time) and AUState 2 under the Auto Update key and
// starts the service again. Returns the result text: 149, or 196 (key), 192 (stop),
// 201 (no such service), 193, 194, 195 (start).
std::string ForceAutoUpdate(const WuMachine& machine);

}  // namespace vr::agent::winupdate
