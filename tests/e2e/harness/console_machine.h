// The machines of the console's end-to-end scenarios that run the console in
// the test's own process: the server's machine (vrserver and the file serving
// of its folder to the machines that fetch there) and the console's machine
// (the console itself with its folder, its endpoint, its dispatcher, logged in
// with the empty password; and what that machine runs for it: its agent, and a
// file serving of the console's folder to the server). Header-only: the
// scenarios that include it link the console's libraries.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/crypto/des_cbc.h"
#include "common/proto/messages.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/local_agent.h"
#include "console/shell/core/server_requests.h"
#include "qcomm/qcomm.h"
#include "common/base/file_util.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {

// vrserver in `home` on `server`, and the file serving of that folder for the
// machines `fetchers`; both listening, else the members that failed are null.
struct ServerMachine {
  std::unique_ptr<Process> server, files;
  bool ok() const { return server && files; }
};

inline ServerMachine start_server_machine(const TempDir& tmp, const std::string& home, uint32_t server,
                                          std::span<const uint32_t> fetchers) {
  ServerMachine m;
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  const Machines machines(tmp);
  m.server = machines.start_server(server, home);
  if (m.server) m.files = machines.serve_files(server, home, fetchers);
  return m;
}
// The same with the console on `console` as the one machine that fetches there.
inline ServerMachine start_server_machine(const TempDir& tmp, const std::string& home, uint32_t server,
                                          uint32_t console) {
  const uint32_t fetchers[] = {console};
  return start_server_machine(tmp, home, server, fetchers);
}

class InProcessConsole {
 public:
  InProcessConsole() = default;
  InProcessConsole(const InProcessConsole&) = delete;
  InProcessConsole& operator=(const InProcessConsole&) = delete;
  ~InProcessConsole() { (void)Stop(); }

  // The console in `folder` on `addr`, its dispatcher working for `ui`,
  // logged in to `server`; false when any step failed. The process's qcomm
  // ports are those of the programs (VR_QCOMM_PORT_OFFSET set first).
  [[nodiscard]] bool Start(const std::string& folder, uint32_t addr, uint32_t server, console::ConsoleUi& ui) {
    ::setenv("VR_QCOMM_PORT_OFFSET", std::to_string(port_offset()).c_str(), 1);
    ctx_ = std::make_unique<console::ConsoleContext>(folder);
    std::error_code ec;
    std::filesystem::create_directories(ctx_->temp_folder(), ec);
    ep_ = QcommOpenOn(addr, proto::kConsolePort, port_offset());
    if (ep_ == nullptr) return false;
    ctx_->endpoint = ep_;
    ctx_->server_ipv4 = server;
    ctx_->load_on_activation = false;
    dispatcher_ = std::make_unique<console::CommDispatcher>(*ctx_, ui);
    if (!dispatcher_->start()) return false;
    const auto block = crypto::EncryptPassword("");
    if (QcommSend(ep_, server, proto::kServerPort, 8100, static_cast<uint32_t>(block.size()), block.data()) != 1) {
      return false;
    }
    ctx_->connection = console::kConnected;
    ctx_->set_server_name(addr_text(server));
    return true;
  }
  // Joins the console's workers, stops the endpoint and waits for the
  // dispatcher; false when it did not end. Windows built on the context go
  // first.
  bool Stop() {
    bool ended = true;
    if (ctx_) (void)ctx_->workers().stop_and_join(std::chrono::milliseconds(5000));
    if (ep_) (void)QcommStop(ep_);
    if (dispatcher_) ended = dispatcher_->wait_for_end(5000);
    dispatcher_.reset();
    ctx_.reset();
    if (ep_) (void)QcommClose(ep_);
    ep_ = nullptr;
    return ended;
  }
  console::ConsoleContext& ctx() { return *ctx_; }

 private:
  std::unique_ptr<console::ConsoleContext> ctx_;
  QcommHandle ep_ = nullptr;
  std::unique_ptr<console::CommDispatcher> dispatcher_;
};

// The console's machine on `addr`: the console in this process, logged in to
// `server`, with its folder, and what the machine runs for it. Stopping (or
// destroying) it stops the console before the machine's programs.
class ConsoleMachine {
 public:
  // Where the console keeps its files: its own folder, tmp/console, or a folder
  // below its agent's folder, which that agent serves to the server (the task
  // files the server fetches from the console).
  enum class Folder { kOwn, kInAgentHome };

  ConsoleMachine(const TempDir& tmp, uint32_t addr, uint32_t server, Folder folder = Folder::kOwn)
      : tmp_(tmp),
        addr_(addr),
        server_(server),
        folder_(folder == Folder::kOwn ? tmp.sub("console") : agent_home_of(tmp, addr) + "/console") {}
  ConsoleMachine(const ConsoleMachine&) = delete;
  ConsoleMachine& operator=(const ConsoleMachine&) = delete;
  ~ConsoleMachine() { (void)Stop(); }

  // The machine's agent, a client of the server named "<host_prefix><addr>";
  // false unless it started (see start_agent_machine).
  [[nodiscard]] bool StartAgent(const std::string& host_prefix) {
    agent_ = start_agent_machine(tmp_, addr_, server_, host_prefix);
    return agent_ != nullptr;
  }
  // The machine's agent where the console looks for it, registering nowhere,
  // with the console's folder recorded for it: it serves that folder to the
  // server. False unless it started.
  [[nodiscard]] bool StartLocalAgent() {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (!console::RecordConsoleFolder(root(), folder_)) return false;
    agent_ = Machines(tmp_).start_console_machine_agent(addr_);
    return agent_ != nullptr;
  }
  // vrqft serving the console's folder to the server; false unless it serves.
  [[nodiscard]] bool ServeFolder() {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const uint32_t fetchers[] = {server_};
    files_ = Machines(tmp_).serve_files(addr_, folder_, fetchers);
    return files_ != nullptr;
  }
  // The console logged in, its dispatcher working for `ui`.
  [[nodiscard]] bool LogIn(console::ConsoleUi& ui) { return console_.Start(folder_, addr_, server_, ui); }
  // The console stopped (see InProcessConsole::Stop); the machine's programs
  // go with this object.
  bool Stop() { return console_.Stop(); }

  console::ConsoleContext& ctx() { return console_.ctx(); }
  uint32_t addr() const { return addr_; }
  uint32_t server() const { return server_; }
  const std::string& folder() const { return folder_; }
  // The machine's root folder (its registry store, its files).
  std::string root() const { return Machines(tmp_).root(addr_); }
  Process* agent() const { return agent_.get(); }

 private:
  const TempDir& tmp_;
  uint32_t addr_, server_;
  std::string folder_;
  std::unique_ptr<Process> agent_, files_;
  InProcessConsole console_;  // last: stopped first
};

// Asks the server for its client list until it holds the machines `ids`
// (within `limit`), then for its groups: what the pages and the new-task
// wizard's targets show. False when the list never held them all.
inline bool ListClients(console::ServerRequests& requests, console::ConsoleContext& ctx,
                        std::span<const uint32_t> ids, Ms limit) {
  const bool listed = wait_until(
      [&] {
        if (requests.RequestMachinesList() != 1) return false;
        size_t found = 0;
        const std::vector<proto::MachineRecord> clients = ctx.tables.snapshot().clients;
        for (const uint32_t id : ids) {
          for (const auto& c : clients) {
            if (c.machine_id == id) {
              ++found;
              break;
            }
          }
        }
        return found == ids.size();
      },
      limit);
  if (listed) (void)requests.RequestGroupsList();
  return listed;
}

// The "WinUpdate.tsi" task (getwinupdate, a check of the update settings) on
// the machines `ids`, run now through 9010 from the console in this process;
// true once the server holds one result of each in "Task Results/WinUpdate.tsi"
// under `server_home` within `limit`.
inline bool RunWinUpdateNow(console::ConsoleContext& ctx, uint32_t server, const std::string& console_dir,
                            const std::string& server_home, const std::vector<uint32_t>& ids,
                            std::chrono::milliseconds limit) {
  std::string destination;
  char key[32];
  for (size_t i = 0; i < ids.size(); ++i) {
    std::snprintf(key, sizeof key, "%04zu", i);
    destination += std::string(key) + "\t= " + hex_id(ids[i]) + "\n";
  }
  const std::string task_file = console_dir + "/wu.tsk";
  if (!write_file_atomic(task_file, "[Task]\nName\t= wu\nType\t= getwinupdate\nqCommID\t= 8100\n"
                                    "Template\t= \"WinUpdate.tsi\"\n[Settings]\nDisplaySettings\t= 1\n"
                                    "Expire\t= 7\nListUpdates\t= 0\n[LocalData]\nqCommID\t= 8100\n"
                                    "[Destination]\n" + destination)) {
    return false;
  }
  const auto create = run_now_payload("wu", task_file);
  if (QcommSend(ctx.endpoint.load(), server, proto::kServerPort, 9010, static_cast<uint32_t>(create.size()),
                create.data()) != 1) {
    return false;
  }
  const std::string results = server_home + "/Task Results/WinUpdate.tsi";
  return wait_until([&] {
    std::error_code ec;
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(results, ec)) n += e.path().extension() == ".rsp";
    return n == ids.size();
  }, limit);
}

}  // namespace vr::e2e
