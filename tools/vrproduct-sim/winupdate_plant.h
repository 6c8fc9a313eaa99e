// Planting the simulated Windows Update of a machine (vrproduct-sim winupdate):
// the OS version file of a Windows XP machine, the update service wuauserv
// (automatic, running), ProgramFilesDir, an Automatic Updates policy, and the
// given update log and history copied into their places (agent/winupdate/wu_machine.h).
#pragma once

#include <string>

namespace vr::productsim {

struct WinUpdateOptions {
  std::string root;
  std::string policy = "full";   // full: every value set; off: NoAutoUpdate 1; none: no policy key
  std::string log;               // copied to Windows/Windows Update.log when given
  std::string history;           // copied to <ProgramFilesDir>/WindowsUpdate/V4/iuhist.xml when given
};

// Empty string on success, else what failed (or the wrong option).
[[nodiscard]] std::string plant_winupdate(const WinUpdateOptions& o);

}  // namespace vr::productsim
