// The report requests of the console on a running server (10070, 10074-10077,
// 10079, 10093, 10094, 10099); see report_maker.h and report_folders.h.
#pragma once

#include "server/core/server_paths.h"
#include "server/reports/report_maker.h"

namespace vr::server {
class Server;
}

namespace vr::reports {

// The report folder, the results folder and the temporary folder of a server.
ReportFolders report_folders_of(const server::ServerPaths& paths);

// Puts the report handlers on the server's dispatcher (before ServerStart).
void install_report_handlers(server::Server& s);

}  // namespace vr::reports
