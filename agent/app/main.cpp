// vragent: the agent program. Hands the command line to the service front end
// ("install", "uninstall", "stop", "/service", "debug") with the agent's start,
// wait and stop hooks; "--version" prints the version.
//
// Environment: VR_HOME (the agent's program folder; default the executable's
// folder), VR_MACHINE_ADDR (the machine's address: endpoints 8100 and 700 bind
// to it), VR_MACHINE_ROOT (the simulated machine: registry store, local product,
// OS version file), VR_QCOMM_PORT_OFFSET.
#include <cstdio>
#include <cstring>
#include <memory>

#include "agent/alerts/agent_alerts.h"
#include "agent/auth/auth_part.h"
#include "agent/core/agent.h"
#include "agent/core/agent_version.h"
#include "agent/tasks/task_part.h"
#include "agent/update/update_part.h"
#include "common/base/machine_env.h"
#include "common/service/service.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vragent %s (agent version %08X)\n", vr::agent::build_version_text(),
                  vr::agent::build_agent_version());
      return 0;
    }
  }
  vr::agent::AgentConfig config;
  config.env = vr::MachineEnv::from_environment();
  if (config.env.home.empty()) config.env.home = vr::executable_dir();
  config.version = vr::agent::build_agent_version();
  for (int i = 1; i < argc; ++i) {
    if (std::strstr(argv[i], "debug") != nullptr) config.log_echo = true;
  }
  auto agent = std::make_unique<vr::agent::Agent>(config);
  // The parts of the agent beside its core, added before the start.
  auto product_service = vr::agent::update::install_update_part(*agent);
  vr::agent::tasks::install_task_part(*agent, product_service.get());
  vr::agent::install_alert_part(*agent);
  // Last: the key pair is made when the other parts run, before the receiver.
  auto server_auth = vr::agent::install_auth_part(*agent);

  vr::ServiceDescriptor d;
  d.service_name = "VRAGENT";
  d.display_name = "Vestrel Local Manager";
  d.bind_privileged_ports = true;
  d.start_hook = [&agent] { return agent->AgentStart(); };
  d.wait_hook = [&agent] { return agent->AgentWaitForStop(); };
  d.stop_hook = [&agent] { return agent->AgentStop(); };
  d.stop_request_hook = [&agent] { agent->AgentRequestStop(); };
  return vr::ServiceProgramMain(std::move(d), argc, argv);
}
