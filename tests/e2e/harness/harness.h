// Helpers for end-to-end scenarios that run the real programs on loopback
// addresses: start a process with its own environment, wait with a deadline for
// a log line, a file or a listening port, run a tool to completion, and stop every
// process on teardown.
//
// Every wait polls with a deadline (no fixed sleeps stand in for "long enough").
// A Process kills and reaps its child in its destructor, so a failing test never
// leaves a program behind. Each scenario uses its own 127.N.M.x addresses and its
// own temporary folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/testing/temp_dir.h"

namespace vr::e2e {

using Env = std::map<std::string, std::string>;
using Ms = std::chrono::milliseconds;

// The folder of the built programs (VR_BIN_DIR, set by CTest), or "" when unset.
std::string bin_dir();
// bin_dir() + "/" + name.
std::string bin_path(const std::string& name);
// The port offset this run uses (VR_QCOMM_PORT_OFFSET of the test's own
// environment, else 0 when running as root, else 20000).
uint32_t port_offset();
// `port` plus port_offset().
uint32_t real_port(uint32_t port);

// A fresh folder below the system's temporary folder, removed on destruction
// (unless VR_E2E_KEEP is set, for looking at a failed run): the unit tests' own.
using TempDir = vr::testing::TempDir;

struct ProcessSpec {
  std::string exe;                 // full path
  std::vector<std::string> args;   // without argv[0]
  Env env;                         // added to (or replacing) the test's environment
  std::string cwd;                 // empty: unchanged
  std::string output_path;         // stdout and stderr go here; empty: /dev/null
};

class Process {
 public:
  // Starts the program without a shell. Null when it cannot be started.
  static std::unique_ptr<Process> start(const ProcessSpec& spec);
  ~Process();  // SIGKILL and reap when still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  bool signal(int sig);
  // Waits for the exit; the exit code (128 + signal for a killed process), or
  // nullopt when it still runs after `limit`.
  std::optional<int> wait_exit(Ms limit);
  // SIGTERM, wait up to `limit`, then SIGKILL. The exit code.
  int stop(Ms limit = Ms(10000));
  // What the process wrote so far (its output file).
  std::string output() const;
  const std::string& output_path() const { return output_path_; }

 private:
  Process(pid_t pid, std::string output_path) : pid_(pid), output_path_(std::move(output_path)) {}
  pid_t pid_;
  std::optional<int> exit_code_;
  std::string output_path_;
};

struct ToolResult {
  int exit_code = -1;   // -1: not started or killed at the deadline
  std::string output;   // stdout and stderr together
};

// Runs a program to its end (killed at `limit`), capturing its output.
ToolResult run_tool(const std::string& exe, const std::vector<std::string>& args,
                    const Env& env = {}, Ms limit = Ms(20000));

// Polls `condition` every 20 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& condition, Ms limit);
// What a wait on a program's clock adds to the time the scenario's own settings
// give that program (an interval, a countdown, a time-out): room for starting,
// answering and being scheduled on a busy two-core machine under the
// sanitizers. Such a deadline is "the settings' time + kClockSlack", never a
// bare guess.
inline constexpr Ms kClockSlack{15000};
// The whole file, "" when it cannot be read.
std::string read_text(const std::string& path);
// The text of [section] key of an ini file, "(none)" when the file, the
// section or the key is missing.
std::string ini_value(const std::string& path, const char* section, const char* key);
// Waits until the file exists and holds `needle`.
bool wait_for_text(const std::string& path, const std::string& needle, Ms limit);
// Waits until a TCP connection to addr:port (host-order address) succeeds.
bool wait_for_port(uint32_t addr, uint32_t port, Ms limit);
// Whether anything accepts TCP connections on addr:port right now.
bool port_open(uint32_t addr, uint32_t port);

// "127.a.b.c" for a host-order address, and back.
std::string addr_text(uint32_t addr);
uint32_t addr_of(const std::string& text);
// "%08X": a machine or task id as the programs print it.
std::string hex_id(uint32_t id);

// Hexadecimal text of bytes (lower case), and the bytes of such a text (a
// character that is not a hexadecimal digit ends it).
std::string to_hex(const void* data, size_t size);
std::vector<uint8_t> from_hex(std::string_view text);
// The hexadecimal text of a little-endian u32, as a payload shows it.
std::string le32_hex(uint32_t value);

// The data of every message with `id` in a "vrpeer listen" output, in order
// (lines "msg from=A:P id=ID len=N data=HEX").
std::vector<std::vector<uint8_t>> peer_messages(const std::string& output, uint32_t id);
// The first of them as text up to its NUL (a path), "" when there is none.
std::string peer_message_text(const std::string& output, uint32_t id);
// Whether `path` is a file the server made for the console from `name`:
// "<home>/Temp/Console Files/<16 random hex digits>-<name>".
bool is_console_file(const std::string& path, const std::string& home, const std::string& name);

// Sends one message with "vrpeer send" to to_addr:to_port (host-order address)
// from the machine `env` describes; the status it printed, without the line end.
std::string vrpeer_send(uint32_t to_addr, uint32_t to_port, uint32_t id, const std::vector<std::string>& items,
                        const Env& env, Ms limit = Ms(20000));

// The machine id an agent stored in "<agent_home>/vragent.ini" after its
// registration ([LocalData] ID), 0 until then.
uint32_t agent_stored_id(const std::string& agent_home);

// The simulated machines of a scenario that works in `tmp`: a machine's root
// folder is tmp/root-<addr>, a program's output goes to tmp/<program>_<addr>.out.
Env machine_env(const TempDir& tmp, uint32_t addr);
// Starts `program` on the machine `addr` (its root made first); `extra` is added
// to the machine's environment.
std::unique_ptr<Process> start_on_machine(const TempDir& tmp, const std::string& program,
                                          const std::vector<std::string>& args, uint32_t addr,
                                          const Env& extra = {});
// The folder of the agent on `addr`: tmp/agent-<addr>.
std::string agent_home_of(const TempDir& tmp, uint32_t addr);
// How often the scenarios' agents report to their server ([LocalData]
// InformInterval): a wait for a report is this plus kClockSlack.
inline constexpr int kAgentReportIntervalS = 2;
// An agent of the server `server` on `addr`, reporting every
// kAgentReportIntervalS, on a machine named "<host_prefix><addr>" (its identity
// is made from that name); it registers on its first start. `local_data` holds
// more lines of its [LocalData] (for example "Type\t= 1\n"). Null unless it
// started and opened its ports 8100 and 700 within 15 s (Machines::start_agent).
std::unique_ptr<Process> start_agent_machine(const TempDir& tmp, uint32_t addr, uint32_t server,
                                             const std::string& host_prefix, const std::string& local_data = "");

// A loopback block for one scenario: 127.<n>.<m>.x, address x = host(x).
struct LoopbackBlock {
  uint8_t n, m;
  uint32_t host(uint8_t x) const {
    return (127u << 24) | (uint32_t{n} << 16) | (uint32_t{m} << 8) | x;
  }
};

}  // namespace vr::e2e
