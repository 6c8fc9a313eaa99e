// End-to-end helpers (see the header).
#include "tests/e2e/harness/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/base/testing/wait_until.h"
#include "common/ini/ini_tree.h"
#include "tests/e2e/harness/machines.h"

// Starts real programs as child processes, watches them, and reads what they leave behind: output
// files, ini values, listening ports. A ProcessSpec goes through spawn(), which builds the child's
// arguments, environment and redirections, and the resulting pid is owned by a Process. That
// object records the exit code once, when it reaps the child, and its other methods check that
// record before touching the pid. Waits are built on wait_until, and run_tool and vrpeer_send are
// one-shot runs on top of Process. The machine helpers near the end forward to Machines.
extern char** environ;

namespace vr::e2e {
namespace fs = std::filesystem;

std::string bin_dir() {
  const char* d = std::getenv("VR_BIN_DIR");
  return d ? d : "";
}

std::string bin_path(const std::string& name) { return bin_dir() + "/" + name; }

// The variable wins even when it says 0. Without it, an ordinary user gets 20000 because ports
// below 1024 normally need root: 700 becomes 20700.
uint32_t port_offset() {
  if (const char* v = std::getenv("VR_QCOMM_PORT_OFFSET")) return static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  return ::geteuid() == 0 ? 0 : 20000;
}

uint32_t real_port(uint32_t port) { return port + port_offset(); }

namespace {

// The environment of the child: the test's own, with `extra` added or replaced.
std::vector<std::string> child_env(const Env& extra) {
  // Keyed by name so that each variable reaches the child once. The order of the three steps sets
  // the precedence: inherited values, then the default offset, then `extra`, which overrides both.
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string kv(*e);
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Hands the computed offset down, so the child is told the same one the test uses in
  // real_port().
  if (!all.count("VR_QCOMM_PORT_OFFSET") && port_offset() != 0)
    all["VR_QCOMM_PORT_OFFSET"] = std::to_string(port_offset());
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// Returns the child's pid, or -1 when it could not be started. The file actions run in the child
// in the order they are added here.
pid_t spawn(const ProcessSpec& spec) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = spec.output_path.empty() ? "/dev/null" : spec.output_path;
  // Opened for appending and not truncated, so a second process given the same path adds to the
  // earlier output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the opening of descriptor 1: stderr then shares that open file, and both streams
  // land in it in the order written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Added after the output file is opened, so a relative output_path is still resolved against the
  // test's own folder.
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  std::vector<std::string> args = {spec.exe};
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  // argv holds pointers into the strings of `args`, so `args` must be complete before this loop
  // and outlive the posix_spawn call. The same goes for `env` and envp below.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_env(spec.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, spec.exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::unique_ptr<Process> Process::start(const ProcessSpec& spec) {
  const pid_t pid = spawn(spec);
  if (pid <= 0) return nullptr;
  return std::unique_ptr<Process>(new Process(pid, spec.output_path));
}

// A recorded exit code means the child is already reaped and its pid may belong to another
// process, so nothing is sent then. A child that has ended but was not reaped still holds its pid,
// and the blocking waitpid collects it.
Process::~Process() {
  if (!exit_code_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Not a pure query: the call that finds the child ended also reaps it and stores exit_code_.
// WNOHANG makes waitpid return 0 at once while the child still runs.
bool Process::running() {
  if (exit_code_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exit_code_ = decode_status(status);
    return false;
  }
  return true;
}

// Refuses once the exit code is recorded, because the kernel may have given the pid to another
// process.
bool Process::signal(int sig) { return !exit_code_ && ::kill(pid_, sig) == 0; }

// The result of the wait itself is not needed: exit_code_ is still empty if the limit passed.
std::optional<int> Process::wait_exit(Ms limit) {
  wait_until([this] { return !running(); }, limit);
  return exit_code_;
}

// A child that already ended keeps its own code. One that dies of the SIGTERM gives 143 (128 +
// 15), and -1 means it was not reaped even within 5 s of SIGKILL.
int Process::stop(Ms limit) {
  if (exit_code_) return *exit_code_;
  signal(SIGTERM);
  if (auto code = wait_exit(limit)) return *code;
  signal(SIGKILL);
  if (auto code = wait_exit(Ms(5000))) return *code;
  return -1;
}

std::string Process::output() const { return output_path_.empty() ? "" : read_text(output_path_); }

ToolResult run_tool(const std::string& exe, const std::vector<std::string>& args, const Env& env,
                    Ms limit) {
  // Declared before the process, so it is destroyed after it: the folder outlives the child
  // writing into it.
  TempDir scratch("vr_tool");
  ProcessSpec spec{exe, args, env, "", scratch.sub("output.txt")};
  ToolResult r;
  auto p = Process::start(spec);
  if (!p) return r;
  if (auto code = p->wait_exit(limit)) {
    r.exit_code = *code;
  } else {
    // The code from stop() is dropped on purpose, leaving exit_code at -1 to mark the deadline.
    // Output written up to then is still returned.
    p->stop(Ms(1000));
  }
  r.output = p->output();
  return r;
}

bool wait_until(const std::function<bool()>& condition, Ms limit) {
  return ::vr::testing::wait_until(condition, limit, Ms(20));
}

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string ini_value(const std::string& path, const char* section, const char* key) {
  auto ini = IniTreeDb::Load(path);
  std::string v;
  if (!ini || ini->GetValue(section, key, v) != 1) return "(none)";
  return v;
}

bool wait_for_text(const std::string& path, const std::string& needle, Ms limit) {
  return wait_until([&] { return read_text(path).find(needle) != std::string::npos; }, limit);
}

// Makes a real connection and closes it at once, so the listening program sees a short visit per
// probe. The port is used as given; add the offset first with real_port().
bool port_open(uint32_t addr, uint32_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(addr);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  ::close(s);
  return ok;
}

bool wait_for_port(uint32_t addr, uint32_t port, Ms limit) {
  return wait_until([&] { return port_open(addr, port); }, limit);
}

std::string addr_text(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

std::string to_hex(const void* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string s;
  s.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::vector<uint8_t> from_hex(std::string_view text) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  // Writing the bound as i + 1 skips an unpaired last digit and avoids underflow on empty text.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    // A bad character drops its whole pair: "12g4" gives the single byte 0x12.
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// Lowest byte first: 8100 is 0x1FA4 and gives "a41f0000".
std::string le32_hex(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return to_hex(b, 4);
}

std::vector<std::vector<uint8_t>> peer_messages(const std::string& output, uint32_t id) {
  std::vector<std::vector<uint8_t>> out;
  // The spaces on both sides keep id 81 from matching a line with id=8100.
  const std::string key = " id=" + std::to_string(id) + " ";
  size_t at = 0;
  while ((at = output.find(key, at)) != std::string::npos) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const size_t data = output.find("data=", at);
    // The search can run on into a later line, so a hit past `end` belongs to another message.
    if (data != std::string::npos && data < end) {
      out.push_back(from_hex(std::string_view(output).substr(data + 5, end - data - 5)));
    } else {
      // A message without data still gets an entry, so counts and positions match the listing.
      out.emplace_back();
    }
    at = end;
  }
  return out;
}

std::string peer_message_text(const std::string& output, uint32_t id) {
  const auto all = peer_messages(output, id);
  if (all.empty()) return "";
  const auto& d = all.front();
  std::string s(d.begin(), d.end());
  if (const size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  return s;
}

bool is_console_file(const std::string& path, const std::string& home, const std::string& name) {
  const std::string prefix = home + "/Temp/Console Files/";
  // 17 is the 16 digits plus the dash. Checking the exact length first keeps the indexing of
  // `rest` below in range.
  if (path.rfind(prefix, 0) != 0 || path.size() != prefix.size() + 17 + name.size()) return false;
  const std::string_view rest = std::string_view(path).substr(prefix.size());
  for (size_t i = 0; i < 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(rest[i])) || std::isupper(static_cast<unsigned char>(rest[i])))
      return false;
  return rest[16] == '-' && rest.substr(17) == name;
}

// The result is the tool's stdout and stderr together, so error text shows up here too. It is
// empty when the tool could not be started.
std::string vrpeer_send(uint32_t to_addr, uint32_t to_port, uint32_t id, const std::vector<std::string>& items,
                        const Env& env, Ms limit) {
  std::vector<std::string> args = {"send", addr_text(to_addr), std::to_string(to_port), std::to_string(id)};
  args.insert(args.end(), items.begin(), items.end());
  std::string out = run_tool(bin_path("vrpeer"), args, env, limit).output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

uint32_t agent_stored_id(const std::string& agent_home) {
  const std::string ini = read_text(agent_home + "/vragent.ini");
  // The leading newline ties the match to a line start, so "qCommID\t= " is not taken for it. The
  // needle is 6 characters long, hence the + 6 below; the value is read as hexadecimal, so
  // "0000001F" gives 31.
  const size_t at = ini.find("\nID\t= ");
  if (at == std::string::npos) return 0;
  return static_cast<uint32_t>(std::strtoul(ini.c_str() + at + 6, nullptr, 16));
}

Env machine_env(const TempDir& tmp, uint32_t addr) { return Machines(tmp).env(addr); }

std::unique_ptr<Process> start_on_machine(const TempDir& tmp, const std::string& program,
                                          const std::vector<std::string>& args, uint32_t addr,
                                          const Env& extra) {
  return Machines(tmp).start(program, args, addr, extra);
}

std::string agent_home_of(const TempDir& tmp, uint32_t addr) { return tmp.sub("agent-" + addr_text(addr)); }

std::unique_ptr<Process> start_agent_machine(const TempDir& tmp, uint32_t addr, uint32_t server,
                                             const std::string& host_prefix, const std::string& local_data) {
  return Machines(tmp).start_agent(addr, host_prefix + addr_text(addr), "KVTServ\t= " + addr_text(server) + "\n" +
                                                                          local_data);
}

std::string hex_id(uint32_t id) {
  char t[16];
  std::snprintf(t, sizeof t, "%08X", id);
  return t;
}

uint32_t addr_of(const std::string& text) {
  in_addr ia{};
  if (::inet_pton(AF_INET, text.c_str(), &ia) != 1) return 0;
  return ntohl(ia.s_addr);
}

}  // namespace vr::e2e
