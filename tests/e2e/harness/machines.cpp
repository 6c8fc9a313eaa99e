// The simulated machines of a scenario (see the header).
#include "tests/e2e/harness/machines.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/crypto/des_cbc.h"
#include "common/proto/task_records.h"

namespace vr::e2e {
namespace {

// Counts matches that don't overlap, since each search resumes behind the last match: "aa" is
// found once in "aaa". The needle must not be empty, or the search would match at the same place
// forever.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace

// With a shared root the address plays no part, so every machine gets the same path, and files
// written below it, such as etc/hostname, are common to all of them.
std::string Machines::root(uint32_t addr) const {
  return tmp_.sub(shared_root_.empty() ? "root-" + addr_text(addr) : shared_root_);
}

Env Machines::env(uint32_t addr) const {
  return {{"VR_MACHINE_ADDR", addr_text(addr)}, {"VR_MACHINE_ROOT", root(addr)}};
}

std::unique_ptr<Process> Machines::start_agent(uint32_t addr, const std::string& host_name,
                                               const std::string& local_data) const {
  const std::string home = agent_home_of(tmp_, addr);
  const std::string machine_root = root(addr);
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  std::filesystem::create_directories(machine_root + "/etc", ec);
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // on disk before the agent starts. They are rewritten on every start.
  std::ofstream(machine_root + "/etc/hostname") << host_name << "\n";
  std::ofstream(machine_root + "/etc/machine-id") << "e2e-machine-" << host_name << "\n";
  // `local_data` lands directly behind the InformInterval line and so still belongs to
  // [LocalData]. Each of its lines must bring its own newline.
  std::ofstream(home + "/vragent.ini") << "[LocalData]\nInformInterval\t= " << kAgentReportIntervalS << "\n"
                                      << local_data;
  auto p = start("vragent", {"debug"}, addr, {{"VR_HOME", home}, {"VR_SYSTEMCTL", ""}});
  // The two ports are waited for one after the other, each with its own limit, so a slow start can
  // take close to 30 s before it fails.
  if (!p || !wait_for_port(addr, real_port(8100), Ms(15000)) || !wait_for_port(addr, real_port(700), Ms(15000))) {
    return nullptr;
  }
  return p;
}

std::unique_ptr<Process> Machines::start_local_agent(uint32_t addr) const {
  return start_agent(addr, "HOST-" + addr_text(addr), "");
}

std::unique_ptr<Process> Machines::start_console_machine_agent(uint32_t addr, uint32_t server,
                                                               const std::string& host_prefix) const {
  const std::string common = tmp_.sub("common-" + addr_text(addr));
  std::error_code ec;
  std::filesystem::create_directories(common + "/Norvane", ec);
  std::filesystem::create_directories(agent_home_of(tmp_, addr), ec);
  // The link cannot be made where one already exists, so a second call for the same address in the
  // same scenario folder returns null. This call also overwrites `ec`, so the check below sees the
  // result of the link alone.
  std::filesystem::create_directory_symlink(agent_home_of(tmp_, addr), common + "/Norvane/Vestrel Local Manager", ec);
  if (ec || !reg_set(addr, "Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir", common).empty()) {
    return nullptr;
  }
  // Server 0 leaves the KVTServ line out, which makes this the same kind of agent as
  // start_local_agent's, apart from the host name prefix.
  return start_agent(addr, host_prefix + addr_text(addr), server == 0 ? "" : "KVTServ\t= " + addr_text(server) + "\n");
}

std::string Machines::reg_set(uint32_t addr, const std::string& key, const std::string& name,
                              const std::string& value) const {
  // The exit code is appended to every failure, so even a tool that printed nothing gives a
  // non-empty result, such as " (exit 2)". Callers can therefore test for failure with empty().
  const ToolResult r = run_tool(bin_path("vrreg"), {"--root", root(addr), "set", key, name, "--string", value});
  return r.exit_code == 0 ? std::string() : r.output + " (exit " + std::to_string(r.exit_code) + ")";
}

std::unique_ptr<Process> Machines::start(const std::string& program, const std::vector<std::string>& args,
                                         uint32_t addr, const Env& extra) const {
  Env all = env(addr);
  // Entries of `extra` replace those of env() with the same name. The folder below is made from
  // the merged value, so it also follows a VR_MACHINE_ROOT given in `extra`.
  for (const auto& [k, v] : extra) all[k] = v;
  std::error_code ec;
  std::filesystem::create_directories(all["VR_MACHINE_ROOT"], ec);
  return Process::start(
      {bin_path(program), args, all, tmp_.path(), tmp_.sub(program + "_" + addr_text(addr) + ".out")});
}

std::unique_ptr<Process> Machines::listen(uint32_t addr, uint32_t port) const {
  const std::string out = tmp_.sub("vrpeer_" + addr_text(addr) + "_" + std::to_string(port) + ".out");
  // Its own new line, not just an open port: the port could be someone else's,
  // and an earlier listener on the same port wrote to the same file.
  const size_t before = count_of(read_text(out), "listening");
  std::error_code ec;
  std::filesystem::create_directories(root(addr), ec);
  // Started directly and not through start(), because the output name carries the port: two
  // listeners on one machine would otherwise write to the same file.
  auto p =
      Process::start({bin_path("vrpeer"), {"listen", std::to_string(port), "--release"}, env(addr), tmp_.path(), out});
  // The count taken before the start is the baseline: with one "listening" line left by an earlier
  // listener, the wait ends at the second.
  if (!p || !wait_until([&] { return count_of(read_text(out), "listening") > before; }, Ms(10000))) {
    std::fprintf(stderr, "vrpeer listen %u on %s did not start:\n%s\n", port, addr_text(addr).c_str(),
                 read_text(out).c_str());
    return nullptr;
  }
  return p;
}

std::unique_ptr<Process> Machines::serve_files(uint32_t addr, const std::string& folder,
                                               std::span<const uint32_t> accepted) const {
  std::vector<std::string> args = {"serve", folder};
  // Each address becomes its own "--accept" pair; an empty span passes no such option.
  for (const uint32_t a : accepted) {
    args.push_back("--accept");
    args.push_back(addr_text(a));
  }
  // Its own new line: the output file keeps the lines of an earlier start.
  const std::string out = tmp_.sub("vrqft_" + addr_text(addr) + ".out");
  const size_t before = count_of(read_text(out), "serving on");
  // start() builds the output name from the program and the address. It must match `out`, or the
  // wait would watch a file that never changes.
  auto p = start("vrqft", args, addr);
  if (!p || !wait_until([&] { return count_of(read_text(out), "serving on") > before; }, Ms(10000))) {
    std::fprintf(stderr, "vrqft serve on %s did not start:\n%s\n", addr_text(addr).c_str(), read_text(out).c_str());
    return nullptr;
  }
  return p;
}

std::unique_ptr<Process> Machines::start_server(uint32_t addr, const std::string& home, const Env& extra) const {
  const std::string log = home + "/vrserver.log";
  // The log keeps the lines of earlier runs.
  const size_t before = count_of(read_text(log), "server started");
  Env all = {{"VR_HOME", home}, {"VR_SYSTEMCTL", ""}};
  // `extra` is applied last here and again over env() in start(), so a caller can replace any of
  // these defaults.
  for (const auto& [k, v] : extra) all[k] = v;
  auto p = start("vrserver", {"debug"}, addr, all);
  // Readiness is read from the log in `home`, not from the program's output, and the port is tried
  // only after the new line has appeared. The count must be taken before the start, or a quick
  // server's line would be part of the baseline.
  if (!p || !wait_until([&] { return count_of(read_text(log), "server started") > before; }, Ms(20000)) ||
      !wait_for_port(addr, real_port(8200), Ms(10000))) {
    std::fprintf(stderr, "vrserver on %s did not start:\n%s\n%s\n", addr_text(addr).c_str(), read_text(log).c_str(),
                 p ? p->output().c_str() : "");
    return nullptr;
  }
  return p;
}

// The steps build on each other: the folder is recorded first, then the server started, and the
// agent only once the server is up. A failed step leaves the later members null, so ok() is false;
// if just the agent fails, the caller still receives the running server.
Machines::InstalledServer Machines::start_installed_server(uint32_t addr, const std::string& home,
                                                           const Env& extra) const {
  InstalledServer m;
  const std::string failed = reg_set(addr, "Software\\Norvane\\Vestrel Duridovada Server", "Path", home);
  if (!failed.empty()) {
    std::fprintf(stderr, "the server's folder cannot be recorded on %s: %s\n", addr_text(addr).c_str(),
                 failed.c_str());
    return m;
  }
  m.server = start_server(addr, home, extra);
  if (m.server) m.agent = start_local_agent(addr);
  return m;
}

std::string Machines::send_to_server(uint32_t from, uint32_t server, uint32_t id,
                                     const std::vector<std::string>& items) const {
  return vrpeer_send(server, 8200, id, items, env(from));
}

// A stored id of 0 counts as not registered yet. Each poll reads from the first address and stops
// at the first 0, so a timeout can leave a partly filled list such as {5, 9, 0}; it is cleared to
// keep the result all or nothing. An empty `addrs` also gives an empty result, so compare sizes to
// tell success.
std::vector<uint32_t> wait_for_agent_ids(const TempDir& tmp, std::span<const uint32_t> addrs, Ms limit) {
  std::vector<uint32_t> ids(addrs.size());
  const bool all = wait_until(
      [&] {
        for (size_t i = 0; i < addrs.size(); ++i) {
          ids[i] = agent_stored_id(agent_home_of(tmp, addrs[i]));
          if (ids[i] == 0) return false;
        }
        return true;
      },
      limit);
  if (!all) ids.clear();
  return ids;
}

std::vector<uint32_t> start_registered_agents(const TempDir& tmp, std::span<const uint32_t> addrs, uint32_t server,
                                              const std::string& host_prefix, Ms limit,
                                              std::vector<std::unique_ptr<Process>>* running) {
  for (const uint32_t a : addrs) {
    // Stored before it is tested, so after a failure *running ends with a null entry and still
    // owns the agents started earlier. `limit` covers only the wait for the ids, not these starts.
    running->push_back(start_agent_machine(tmp, a, server, host_prefix));
    if (!running->back()) {
      std::fprintf(stderr, "the agent on %s did not start\n", addr_text(a).c_str());
      return {};
    }
  }
  return wait_for_agent_ids(tmp, addrs, limit);
}

std::string write_run_template(const std::string& server_home, const std::string& script, const std::string& what,
                               const std::string& options) {
  const std::string templates = server_home + "/Task Templates/";
  std::error_code ec;
  std::filesystem::create_directories(templates, ec);
  // "collect.sh" gives the stem "collect" and the output "collect.out"; a name without ".sh" is
  // kept whole.
  const std::string stem = script.substr(0, script.rfind(".sh"));
  const std::string run = templates + "run.tsi";
  // The script is written first, and the template only if that succeeded. `what` is pasted inside
  // a double-quoted echo, where $VR_MACHINE_ADDR is expanded when the script runs. `options`
  // follows the [Script] section directly, so it has to open with a section header of its own.
  const bool written =
      write_file_atomic(templates + script,
                        "#!/bin/sh\necho \"" + what + " on $VR_MACHINE_ADDR\" > " + stem + ".out\nexit 0\n") &&
      write_file_atomic(run, "[Task]\nName\t= \"run it\"\nType\t= run\nqCommID\t= 8100\nTimeout\t= 60\n"
                             "Template\t= \"run.tsi\"\n[Data]\nRun\t= " + script +
                             "\nExecType\t= 0\n[LocalData]\nqCommID\t= 8100\n[Dependencies]\n0000\t= " + templates +
                             script + "\n[Script]\nName\t= Run a script\n" + options);
  return written ? run : std::string();
}

std::string console_login_item(const std::string& password) {
  const auto block = crypto::EncryptPassword(password);
  return "hex:" + to_hex(block.data(), block.size());
}

std::vector<uint8_t> run_now_payload(const std::string& name, const std::string& task_file) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  proto::SchedEventRecord event;
  event.day = static_cast<uint32_t>(tm.tm_mday);
  // struct tm counts months from 0 and years from 1900: December 2026 is held as 11 and 126, and
  // becomes 12 and 2026.
  event.month = static_cast<uint32_t>(tm.tm_mon + 1);
  event.year = static_cast<uint32_t>(tm.tm_year + 1900);
  event.hour = static_cast<uint32_t>(tm.tm_hour);
  event.minute = static_cast<uint32_t>(tm.tm_min);
  event.second = static_cast<uint32_t>(tm.tm_sec);
  event.kind = 1;
  event.flags = 0xC10;
  event.name = name;
  ByteWriter w;
  proto::encode_head(w, event);
  w.cstring(task_file);
  return w.data();
}

}  // namespace vr::e2e
