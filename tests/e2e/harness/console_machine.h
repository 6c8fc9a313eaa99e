// The two machines of the console's end-to-end scenarios that run the console
// in the test's own process: the server's machine (vrserver and the file
// serving of its folder, the part of that machine's agent the console fetches
// from) and the console itself (its folder, its endpoint on the console's
// machine, its dispatcher, logged in with the empty password). Header-only:
// the scenarios that include it link the console's libraries.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/crypto/des_cbc.h"
#include "common/proto/messages.h"
#include "console/shell/core/comm_dispatcher.h"
#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "qcomm/qcomm.h"
#include "common/base/file_util.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {

// vrserver in `home` on `server`, and the file serving of that folder for the
// console at `console`; both listening, else the members that failed are null.
struct ServerMachine {
  std::unique_ptr<Process> server, files;
  bool ok() const { return server && files; }
};

inline ServerMachine start_server_machine(const TempDir& tmp, const std::string& home, uint32_t server,
                                          uint32_t console) {
  ServerMachine m;
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  m.server = start_on_machine(tmp, "vrserver", {"debug"}, server, {{"VR_HOME", home}, {"VR_SYSTEMCTL", ""}});
  if (!m.server || !wait_for_port(server, real_port(8200), Ms(15000))) return m;
  m.files = start_on_machine(tmp, "vrqft", {"serve", home, "--accept", addr_text(console)}, server);
  if (m.files && !wait_for_port(server, real_port(700), Ms(10000))) m.files.reset();
  return m;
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
    ep_ = QcommOpenOn(addr, proto::kConsolePort, 0);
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
