// The simulated machines of one scenario: the programs it starts on them and
// the messages it sends from them.
//
// A program runs in the scenario's folder with its machine's address
// (VR_MACHINE_ADDR) and root folder (VR_MACHINE_ROOT), made before the start; its
// output goes to <folder>/<program>_<address>.out, appended to across restarts.
// The machines of a scenario share one root folder or have one each
// (<folder>/root-<address>), as the scenario chooses.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/e2e/harness/harness.h"

namespace vr::e2e {

class Machines {
 public:
  // Each machine with its own root folder, <folder>/root-<address>.
  explicit Machines(const TempDir& tmp) : tmp_(tmp) {}
  // Every machine with the root folder <folder>/<shared_root>.
  Machines(const TempDir& tmp, std::string shared_root) : tmp_(tmp), shared_root_(std::move(shared_root)) {}

  std::string root(uint32_t addr) const;
  // VR_MACHINE_ADDR and VR_MACHINE_ROOT of the machine.
  Env env(uint32_t addr) const;
  // `program` from the build started on the machine `addr`, `extra` added to its
  // environment. Null when it cannot be started.
  std::unique_ptr<Process> start(const std::string& program, const std::vector<std::string>& args, uint32_t addr,
                                 const Env& extra = {}) const;
  // "vrpeer listen <port> --release" on `addr` (output <folder>/vrpeer_<address>_<port>.out),
  // once it printed a new "listening" line; null otherwise (its output then on stderr).
  std::unique_ptr<Process> listen(uint32_t addr, uint32_t port) const;
  // "vrqft serve <folder>" on `addr` for the machines `accepted`, once it printed
  // a new "serving on" line; null otherwise (its output then on stderr).
  std::unique_ptr<Process> serve_files(uint32_t addr, const std::string& folder,
                                       std::span<const uint32_t> accepted) const;
  // "vrserver debug" on `addr` with its folder `home` (VR_HOME; VR_SYSTEMCTL
  // empty), `extra` added to its environment, once its log has one more "server
  // started" line than before and its port 8200 accepts; null otherwise (its
  // output then on stderr).
  std::unique_ptr<Process> start_server(uint32_t addr, const std::string& home, const Env& extra = {}) const;
  // The server's machine on `addr` as installed: its registry store names the
  // server's folder `home` ("Path"), vrserver runs there (start_server, `extra`
  // added to its environment) and the machine's agent, registering nowhere,
  // serves the files peers fetch there (start_local_agent).
  struct InstalledServer {
    std::unique_ptr<Process> server, agent;
    bool ok() const { return server && agent; }
  };
  InstalledServer start_installed_server(uint32_t addr, const std::string& home, const Env& extra = {}) const;
  // An agent on `addr` in agent_home_of(folder, addr), on a machine named
  // `host_name` (its identity is made from that name); its vragent.ini holds
  // [LocalData] InformInterval kAgentReportIntervalS and the lines `local_data`
  // (its server, say). Null unless its ports 8100 and 700 opened within 15 s.
  std::unique_ptr<Process> start_agent(uint32_t addr, const std::string& host_name,
                                       const std::string& local_data) const;
  // An agent on `addr` that registers nowhere (no server in its vragent.ini),
  // on a machine named "HOST-<address>".
  std::unique_ptr<Process> start_local_agent(uint32_t addr) const;
  // The same on a console's machine, where the console looks for it: the
  // common files folder of the machine's registry store (<folder>/common-<address>)
  // holds "Norvane/Vestrel Local Manager", a link to the agent's folder. With
  // a `server`, the agent is that server's client, on a machine named
  // "<host_prefix><address>" (start_agent_machine).
  std::unique_ptr<Process> start_console_machine_agent(uint32_t addr, uint32_t server = 0,
                                                       const std::string& host_prefix = "HOST-") const;
  // Sets the string value `name` of `key` in the machine's registry store
  // (vrreg); the tool's output when it failed, "" when set.
  std::string reg_set(uint32_t addr, const std::string& key, const std::string& name, const std::string& value) const;
  // One message sent with "vrpeer send" from the machine `from` to the server on
  // `server` (its console port 8200); the status it printed.
  std::string send_to_server(uint32_t from, uint32_t server, uint32_t id,
                             const std::vector<std::string>& items = {}) const;

 private:
  const TempDir& tmp_;
  std::string shared_root_;
};

// The machine ids that the agents on `addrs` stored after their registration (in
// agent_home_of(tmp, addr)), in the order of `addrs`, once every one has stored
// one; empty when some have none within `limit`.
std::vector<uint32_t> wait_for_agent_ids(const TempDir& tmp, std::span<const uint32_t> addrs, Ms limit);

// Agents of `server` on `addrs` (start_agent_machine, on machines named
// "<host_prefix><address>"), added to *running; the machine ids they stored, in
// the order of `addrs`, once every one has registered within `limit`; empty
// when one did not start or register.
std::vector<uint32_t> start_registered_agents(const TempDir& tmp, std::span<const uint32_t> addrs, uint32_t server,
                                              const std::string& host_prefix, Ms limit,
                                              std::vector<std::unique_ptr<Process>>* running);

// A template "run.tsi" ("Run a script", its [Task] Template its file name) in
// the "Task Templates" folder of the server's folder `server_home` (made when
// missing): its task runs the shell script `script` from there, which writes
// "<what> on <the client's address>" to "<the script's name without .sh>.out"
// in the task's folder on the client. `options` are the template's settings
// sections ([Options] and the items below it). The template's path; "" when a
// file cannot be written.
std::string write_run_template(const std::string& server_home, const std::string& script, const std::string& what,
                               const std::string& options);

// The item of a console's login (8100) for vrpeer: "hex:" and the encrypted
// password block of `password`.
std::string console_login_item(const std::string& password = "");

// A console's 9010 payload for a task `name` to run once, now (flags 0xC10, the
// local time of now): the event's first 308 bytes, then the path of the
// console's task file with its NUL.
std::vector<uint8_t> run_now_payload(const std::string& name, const std::string& task_file);

}  // namespace vr::e2e
