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
  // holds "Norvane/Vestrel Local Manager", a link to the agent's folder.
  std::unique_ptr<Process> start_console_machine_agent(uint32_t addr) const;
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

// The item of a console's login (8100) for vrpeer: "hex:" and the encrypted
// password block of `password`.
std::string console_login_item(const std::string& password = "");

// A console's 9010 payload for a task `name` to run once, now (flags 0xC10, the
// local time of now): the event's first 308 bytes, then the path of the
// console's task file with its NUL.
std::vector<uint8_t> run_now_payload(const std::string& name, const std::string& task_file);

}  // namespace vr::e2e
