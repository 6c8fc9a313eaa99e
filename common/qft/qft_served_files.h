// Which files of the management server's folder the serving side gives out.
//
// On the server's machine the serving side serves the server's folder to every
// sender, because every agent fetches its task packages there. Only what peers
// fetch is given out: the task folders ("Pending Tasks", "Task Results",
// "Task Templates", "Alerts"), packed answer files (".xtmp", ".xip")
// anywhere in the server's folder, and the settings backups that the settings
// tool leaves for the console ("Temp/export-*.vrk"). The settings (vrserver.ini), the data
// files (*.dat and their backups, activetasks.sav), the log and everything else
// stay on the machine.
#pragma once

#include <string_view>

namespace vr {

// `relative`: a path below the server's folder, '/'-separated, resolved (no "."
// or ".." components). True when peers may fetch it.
[[nodiscard]] bool qft_server_file_served(std::string_view relative);

}  // namespace vr
