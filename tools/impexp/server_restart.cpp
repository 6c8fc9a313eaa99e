// Starting the server again (see the header).
#include "tools/impexp/server_restart.h"

#include "common/port/process.h"
#include "common/service/service.h"

namespace vr::impexp {

// Starts the server in one of two ways and returns whether the start worked. When a systemctl
// program is set and the service is installed, systemctl alone decides the result, and its failure
// does not lead to a direct start. Otherwise the program is started directly with the single
// argument "debug".
bool restart_server(const std::string& server_program, const std::function<void(std::string_view)>& log) {
  ServiceHostOptions options = ServiceHostOptions::from_environment();
  options.exe_path = server_program;
  // Holds `log` by reference, which is sound because `options` and `service` both end with this
  // call.
  options.trace_sink = [&log](std::string_view t) {
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
    log("impexp: " + std::string(t));
  };
  ServiceDescriptor d;
  d.service_name = "VRSRV";
  ServiceFrontEnd service(d, options);
  if (!options.systemctl.empty() && service.ServiceIsInstalled()) {
    log("impexp: starting the server through systemctl (" + service.unit_name() + ")");
    const bool ok = service.StartInstalledService() == 0;
    log(ok ? "impexp: server started through systemctl" : "impexp: systemctl could not start the server");
    return ok;
  }
  uint32_t pid = 0;
  if (q_process_start_argv_pid(server_program.c_str(), {"debug"}, &pid) != 0) {
    log("impexp: " + server_program + " cannot be started");
    return false;
  }
  log("impexp: server started: " + server_program + " debug (pid " + std::to_string(pid) + ")");
  return true;
}

}  // namespace vr::impexp
