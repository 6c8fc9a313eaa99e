// What the network-discovery scenarios share: the test directory (slapd from
// directory.sh, VR_DIRECTORY_SCRIPT) on a free port of a loopback address, a
// listening socket that takes connections and never answers (a directory that
// hangs), and the server started with its directory settings, optionally in
// user and mount namespaces of its own with a hosts file of the test bound over
// /etc/hosts, so that the directory's machine names resolve to the scenario's
// addresses. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {

// A listening TCP socket on addr (host order) and a free port; the socket is
// kept open (it accepts nothing), or closed to hand the port to another program.
struct Listener {
  int fd = -1;
  uint32_t port = 0;
  explicit Listener(uint32_t addr) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close();
      return;
    }
    port = ntohs(a.sin_port);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Whether this machine lets a process make user and mount namespaces (the
// hosts file of the scenarios needs them), and what a scenario that needs
// them says when it is skipped.
inline bool namespaces_permitted() { return run_tool("/usr/bin/unshare", {"-Urm", "true"}).exit_code == 0; }
inline constexpr const char* kNoNamespaces =
    "user and mount namespaces are not permitted here: the server's name look-ups need a hosts file of their own";

// The test directory in tmp/directory on `addr`; its URI in *uri once its port
// accepts, else null.
inline std::unique_ptr<Process> start_directory(const TempDir& tmp, uint32_t addr, std::string* uri) {
  const std::string script = VR_DIRECTORY_SCRIPT;
  if (!std::filesystem::exists(script)) return nullptr;
  uint32_t port = 0;
  {
    Listener probe(addr);
    port = probe.port;
  }
  if (port == 0) return nullptr;
  auto slapd = Process::start({"/bin/sh", {script, tmp.sub("directory"), addr_text(addr), std::to_string(port)},
                               {}, tmp.path(), tmp.sub("slapd.out")});
  if (!slapd || !wait_for_port(addr, port, Ms(20000))) {
    std::fprintf(stderr, "the test directory did not start:\n%s\n", slapd ? slapd->output().c_str() : "");
    return nullptr;
  }
  *uri = "ldap://" + addr_text(addr) + ":" + std::to_string(port);
  return slapd;
}

// A hosts file at `path` that names the machines of the directory's dc=vr,dc=test
// with these addresses (br01 of the other naming context stays unknown).
inline bool write_directory_hosts(const std::string& path, uint32_t ws01, uint32_t ws02, uint32_t srv01) {
  return write_file_atomic(path, "127.0.0.1 localhost\n" + addr_text(ws01) + " ws01\n" + addr_text(ws02) +
                                     " ws02\n" + addr_text(srv01) + " srv01\n");
}

// The test directory on `addr` (start_directory) and tmp/hosts naming its
// machines ws01, ws02 and srv01 with these addresses; the directory's URI in
// *uri. Null when either failed.
inline std::unique_ptr<Process> start_directory_with_hosts(const TempDir& tmp, uint32_t addr, uint32_t ws01,
                                                           uint32_t ws02, uint32_t srv01, std::string* uri) {
  auto slapd = start_directory(tmp, addr, uri);
  if (!slapd || !write_directory_hosts(tmp.sub("hosts"), ws01, ws02, srv01)) return nullptr;
  return slapd;
}

// The prefix of a command line that runs a program in namespaces of its own
// with the file `hosts` over /etc/hosts (the program and its arguments follow).
inline std::vector<std::string> with_hosts_file(const std::string& hosts) {
  return {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"", hosts};
}

// "vrserver debug" on `addr` with its folder `home`, the directory at `ldap_uri`
// and its time-outs (LDAPTIMEOUT and LDAPNETWORK_TIMEOUT, seconds); run through
// the command line `wrap` when one is given (with_hosts_file). Null unless its
// log says it started and its port 8200 accepts within 20 s. Its output goes to
// tmp/vrserver.out.
inline std::unique_ptr<Process> start_directory_server(const TempDir& tmp, const Machines& machines, uint32_t addr,
                                                       const std::string& home, const std::string& ldap_uri,
                                                       int timeout_s, std::vector<std::string> wrap = {}) {
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  std::vector<std::string> args = std::move(wrap);
  std::string exe = bin_path("vrserver");
  if (!args.empty()) {
    exe = args.front();
    args.erase(args.begin());
    args.push_back(bin_path("vrserver"));
  }
  args.push_back("debug");
  Env env = machines.env(addr);
  env["VR_HOME"] = home;
  env["VR_SYSTEMCTL"] = "";
  env["LDAPURI"] = ldap_uri;
  env["LDAPTIMEOUT"] = std::to_string(timeout_s);
  env["LDAPNETWORK_TIMEOUT"] = std::to_string(timeout_s);
  auto server = Process::start({exe, args, env, tmp.path(), tmp.sub("vrserver.out")});
  if (!server || !wait_for_text(home + "/vrserver.log", "server started", Ms(20000)) ||
      !wait_for_port(addr, real_port(8200), Ms(10000))) {
    std::fprintf(stderr, "vrserver did not start:\n%s\n%s\n", read_text(home + "/vrserver.log").c_str(),
                 server ? server->output().c_str() : "");
    return nullptr;
  }
  return server;
}

}  // namespace vr::e2e
