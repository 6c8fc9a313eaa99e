// DispatcherTest: the server's request dispatcher over real endpoints on
// loopback addresses, for the tests of what it lets through and what it
// answers. A server started in a fresh folder on 127.61.x.1, a console endpoint
// on .2 whose loop records the last message and the count of each id (and
// answers or only releases them), and addresses for a stranger (.3) and an
// agent (.4). Header-only, for the dispatcher's test files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <mutex>
#include <optional>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/testing/test_addr.h"
#include "common/base/testing/wait_until.h"
#include "common/crypto/des_cbc.h"
#include "common/packed/packed_file.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm.h"
#include "qcomm/testing/scripted_peer.h"
#include "server/core/handlers.h"
#include "server/core/server.h"
#include "server/core/server_settings.h"
#include "server/core/temp_fetch_quota.h"
#include "server/register/machine_register.h"
#include "server/tasks/active_tasks.h"

namespace vr::server::testing {

namespace fs = std::filesystem;

// Each test case runs in a process of its own, in parallel with the others, so
// each gets its own addresses in 127.61.0.0/16.
inline uint32_t test_base_addr() { return vr::testing::test_case_base_addr(61); }

// How the test's console treats the server's replies.
enum class ConsoleMode { kRelease, kAnswer };

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint32_t base = test_base_addr();
    server_addr_ = base + 1;
    console_addr_ = base + 2;
    other_addr_ = base + 3;
    agent_addr_ = base + 4;
    dir_ = fs::temp_directory_path() / ("vr_dispatch_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ServerConfig cfg;
    cfg.env.home = dir_.string();
    cfg.env.machine_root = (dir_ / "machine").string();
    cfg.env.machine_addr = server_addr_;
    cfg.env.port_offset = 0;
    cfg.join_limit = std::chrono::milliseconds(3000);
    cfg.avs_report_wait = std::chrono::milliseconds(300);
    cfg.impexp_tool = (dir_ / "impexp").string();
    configure(cfg);
    server_ = std::make_unique<Server>(cfg);
    ASSERT_EQ(server_->ServerStart(), kStartOk);
  }
  void TearDown() override {
    server_->ServerStop();
    stop_console();
    fs::remove_all(dir_);
  }
  // A fixture's changes to the server's settings.
  virtual void configure(ServerConfig&) {}
  std::string log_text() const { return read_text_file((dir_ / "vrserver.log").string()).value_or(""); }
  // How many times the server's log holds `line`.
  size_t log_count(const std::string& line) const {
    const std::string log = log_text();
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }

  // The console's endpoint on console_addr_, console_ for sending from it.
  void start_console(ConsoleMode mode) {
    console_peer_ = std::make_unique<qcomm::testing::ScriptedPeer>(console_addr_, proto::kConsolePort, 0);
    console_ = console_peer_->ep();
    ASSERT_NE(console_, nullptr);
    console_peer_->answer_all(mode == ConsoleMode::kAnswer ? std::optional<int32_t>(1) : std::nullopt);
  }
  void stop_console() {
    console_peer_.reset();
    console_ = nullptr;
  }
  int32_t send_from(QcommHandle ep, uint32_t id, std::span<const uint8_t> data = {}) {
    return QcommSend(ep, server_addr_, proto::kServerPort, id, static_cast<uint32_t>(data.size()),
                     data.empty() ? nullptr : data.data());
  }
  // A console logged in that answers, and endpoints at the agent's address and
  // at the other one.
  void console_and_two_agents(uint32_t port_a, uint32_t port_b, QcommHandle* a, QcommHandle* b) {
    start_console(ConsoleMode::kAnswer);
    ASSERT_EQ(login(console_), 1);
    *a = QcommOpenOn(agent_addr_, port_a, 0);
    *b = QcommOpenOn(other_addr_, port_b, 0);
    ASSERT_NE(*a, nullptr);
    ASSERT_NE(*b, nullptr);
  }
  int32_t login(QcommHandle ep) {
    const auto block = crypto::EncryptPassword("");
    return send_from(ep, proto::kMsgConsoleLogin, block);
  }

  uint32_t server_addr_ = 0, console_addr_ = 0, other_addr_ = 0, agent_addr_ = 0;
  fs::path dir_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<qcomm::testing::ScriptedPeer> console_peer_;
  QcommHandle console_ = nullptr;

  // How many messages `id` the console got.
  int count_of(uint32_t id) { return console_peer_ ? static_cast<int>(console_peer_->count(id)) : 0; }
  bool wait_until_count(uint32_t id, int count, std::chrono::milliseconds limit) {
    return console_peer_ && console_peer_->wait_count(id, static_cast<size_t>(count), limit);
  }
  // The data of the last message `id` the console got, waiting at most `limit`.
  std::optional<std::vector<uint8_t>> wait_for(uint32_t id, std::chrono::milliseconds limit) {
    auto m = console_peer_ ? console_peer_->wait_for(id, limit) : std::nullopt;
    if (!m) return std::nullopt;
    return m->data;
  }
  // The same without waiting.
  std::optional<std::vector<uint8_t>> last_data(uint32_t id) { return wait_for(id, std::chrono::milliseconds(0)); }
  // The text of the last message `id` (a path and its NUL), "" without one.
  std::string last_text(uint32_t id) {
    const auto data = last_data(id);
    if (!data || data->empty()) return {};
    return std::string(reinterpret_cast<const char*>(data->data()), data->size() - 1);
  }
  // Forgets what the console got (of `id` only, when given).
  void forget(std::optional<uint32_t> id = std::nullopt) {
    if (console_peer_) console_peer_->clear(id);
  }
  std::vector<qcomm::testing::Received> console_messages() {
    return console_peer_ ? console_peer_->messages() : std::vector<qcomm::testing::Received>{};
  }
  // "Temp/Console Files/<16 random hex digits>-<name>" in the server's folder.
  bool is_console_file(const std::string& path, const std::string& name) const {
    const std::string prefix = (dir_ / "Temp/Console Files/").string();
    return path.rfind(prefix, 0) == 0 && path.size() == prefix.size() + 17 + name.size() &&
           path.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 16 &&
           path.substr(prefix.size() + 16) == "-" + name;
  }
  // Until no worker of the server runs (whatever a request started has ended).
  bool wait_workers_idle(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return vr::testing::wait_until([this] { return server_->workers().running() == 0; }, limit);
  }
};

}  // namespace vr::server::testing
