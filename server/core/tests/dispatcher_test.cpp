// The request dispatcher over real endpoints on loopback addresses: 8060's status
// follows the outcome of its file reply, 8181's reply is repeated until taken,
// console-only messages are refused from other senders, and file names from
// messages stay inside their folders; files named for "Temp" are fetched only
// for registered machines, within their quota; a password guesser is locked out.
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
#include "common/crypto/des_cbc.h"
#include "common/packed/packed_file.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm.h"
#include "server/core/handlers.h"
#include "server/core/server.h"
#include "server/core/server_settings.h"
#include "server/core/temp_fetch_quota.h"
#include "server/register/machine_register.h"
#include "server/tasks/active_tasks.h"

namespace vr::server {
namespace {

namespace fs = std::filesystem;

// Each test case runs in a process of its own, in parallel with the others, so
// each gets its own addresses in 127.61.0.0/16.
uint32_t test_base_addr() { return vr::testing::test_case_base_addr(61); }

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

  void start_console(ConsoleMode mode) {
    console_ = QcommOpenOn(console_addr_, proto::kConsolePort, 0);
    ASSERT_NE(console_, nullptr);
    console_thread_ = std::thread([this, mode] {
      std::vector<uint8_t> buf(64 * 1024);
      while (true) {
        uint32_t from = 0, port = 0, id = 0, len = 0;
        const int32_t h = QcommReceive(console_, &from, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
        if (h == QCOMM_STOPPED) break;
        if (h < 0) continue;
        if (id == proto::kMsgGetClients) {
          reply_path_ = std::string(reinterpret_cast<const char*>(buf.data()), len > 0 ? len - 1 : 0);
          ++replies_;
        }
        {
          std::lock_guard lock(got_mu_);
          got_[id] = std::vector<uint8_t>(buf.begin(), buf.begin() + len);
          ++count_[id];
        }
        if (mode == ConsoleMode::kAnswer) (void)QcommAnswer(console_, h, 1);
        (void)QcommRelease(console_, h);
      }
    });
  }
  void stop_console() {
    if (console_ == nullptr) return;
    (void)QcommStop(console_);
    if (console_thread_.joinable()) console_thread_.join();
    (void)QcommClose(console_);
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
  QcommHandle console_ = nullptr;
  std::thread console_thread_;
  std::atomic<int> replies_{0};
  std::string reply_path_;
  std::mutex got_mu_;
  std::map<uint32_t, std::vector<uint8_t>> got_;  // last data per message id
  std::map<uint32_t, int> count_;                 // messages per id

  int count_of(uint32_t id) {
    std::lock_guard lock(got_mu_);
    return count_[id];
  }

  bool wait_until_count(uint32_t id, int count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (count_of(id) < count) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // "Temp/Console Files/<16 random hex digits>-<name>" in the server's folder.
  bool is_console_file(const std::string& path, const std::string& name) const {
    const std::string prefix = (dir_ / "Temp/Console Files/").string();
    return path.rfind(prefix, 0) == 0 && path.size() == prefix.size() + 17 + name.size() &&
           path.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 16 &&
           path.substr(prefix.size() + 16) == "-" + name;
  }
  std::optional<std::vector<uint8_t>> wait_for(uint32_t id, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(got_mu_);
        if (auto it = got_.find(id); it != got_.end()) return it->second;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
};

TEST_F(DispatcherTest, ClientListStatusFollowsTheReply) {
  start_console(ConsoleMode::kRelease);
  ASSERT_EQ(login(console_), 1);

  // The reply is taken and released unanswered: delivered, 1.
  EXPECT_EQ(send_from(console_, proto::kMsgGetClients), 1);
  EXPECT_EQ(replies_.load(), 1);
  EXPECT_TRUE(is_console_file(reply_path_, "machines.dat.xtmp")) << reply_path_;
  std::vector<PackedMemberInfo> members;
  ASSERT_EQ(PackageList(reply_path_, &members), 1);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].header.name, "machines.dat");
}

TEST_F(DispatcherTest, ClientListStatusWhenTheConsoleAnswersOrIsGone) {
  struct Case {
    const char* what;
    bool console_answers;
    bool console_gone;
  } cases[] = {
      {"console answers the reply instead of releasing it", true, false},
      {"console's endpoint is gone", false, true},
  };
  for (const auto& c : cases) {
    start_console(c.console_answers ? ConsoleMode::kAnswer : ConsoleMode::kRelease);
    ASSERT_EQ(login(console_), 1) << c.what;
    QcommHandle sender = console_;
    QcommHandle other = nullptr;
    if (c.console_gone) {
      // Send from another endpoint of the console's machine, then close the
      // console's own endpoint so the reply finds nobody.
      stop_console();
      other = QcommOpenOn(console_addr_, 9301, 0);
      ASSERT_NE(other, nullptr);
      sender = other;
    }
    EXPECT_EQ(send_from(sender, proto::kMsgGetClients), -1) << c.what;
    if (other) (void)QcommClose(other);
    stop_console();
    ASSERT_EQ(server_->session().logoff(console_addr_), true) << c.what;
  }
}

// 8181 is answered 1 at once; its file reply is repeated, 100 ms apart, until
// the console's loop takes it without an answer (at most 10 times), and the
// repeats never hold up the dispatcher.
TEST_F(DispatcherTest, RunningTasksReplyRepeatsUntilTaken) {
  struct Case {
    const char* what;
    ConsoleMode mode;
    int replies;
  };
  const Case cases[] = {
      {"console takes the reply", ConsoleMode::kRelease, 1},
      {"console answers every reply instead", ConsoleMode::kAnswer, 10},
  };
  proto::SchedEventRecord ev;
  ev.flags = 0xC01;
  ev.name = "Scan";
  ASSERT_EQ(server_->active_tasks().AddActiveTask(0x2A, 0x10000001, 8100, ev, 10, "Weekly Scan", 0), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_console(c.mode);
    ASSERT_EQ(login(console_), 1);
    EXPECT_EQ(send_from(console_, proto::kMsgGetActiveTasks), 1);
    // The dispatcher answers the next request while the repeats go on.
    EXPECT_EQ(send_from(console_, proto::kMsgServerPing), 1);
    EXPECT_LT(count_of(proto::kMsgGetActiveTasks), 10);
    EXPECT_TRUE(wait_until_count(proto::kMsgGetActiveTasks, c.replies, std::chrono::milliseconds(15000)));
    // Repeats come 100 ms apart: a second without one shows they have ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(count_of(proto::kMsgGetActiveTasks), c.replies);

    const auto reply = wait_for(proto::kMsgGetActiveTasks, std::chrono::milliseconds(100));
    ASSERT_TRUE(reply.has_value());
    const std::string path(reinterpret_cast<const char*>(reply->data()), reply->empty() ? 0 : reply->size() - 1);
    EXPECT_TRUE(is_console_file(path, "activetasks.dat.xtmp")) << path;
    const fs::path out = dir_ / "unpacked";
    fs::remove_all(out);
    fs::create_directories(out);
    ASSERT_EQ(PackageExtract(path, out.string()), 1);
    const auto bytes = read_file((out / "activetasks.dat").string());
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 16 + proto::ActiveTaskRecord::kSize);
    EXPECT_EQ((*bytes)[0], 1u);  // one record
    stop_console();
    {
      std::lock_guard lock(got_mu_);
      got_.clear();
      count_.clear();
    }
    ASSERT_TRUE(server_->session().logoff(console_addr_));
  }
}

// A registration or a group command is answered only once the file that holds
// it is saved: the file read at the answer holds the change, and a save that
// fails is answered as a failure rather than as done.
TEST_F(DispatcherTest, RegisterChangesAreAnsweredAfterTheirSave) {
  start_console(ConsoleMode::kRelease);
  ASSERT_EQ(login(console_), 1);
  QcommHandle agent = QcommOpenOn(agent_addr_, 9302, 0);
  ASSERT_NE(agent, nullptr);
  auto register_machine = [&](const char* name, uint32_t id) {
    proto::InformRecord inform;
    inform.machine.name = name;
    inform.machine.machine_id = id;
    return send_from(agent, proto::kMsgClientRegister, proto::encode_inform(inform));
  };
  auto add_group = [&](const char* name) {
    proto::GroupRecord g;
    g.name = name;
    return send_from(console_, proto::kMsgAddGroup, proto::encode_group(g));
  };
  auto saved_names = [&](const fs::path& file, bool machines) {
    std::vector<std::string> names;
    const auto bytes = read_file(file.string()).value_or(std::vector<uint8_t>{});
    if (machines) {
      for (const auto& r : proto::decode_machine_file(bytes, nullptr)) names.push_back(r.name);
    } else {
      for (const auto& r : proto::decode_group_file(bytes, nullptr)) names.push_back(r.name);
    }
    return names;
  };

  ASSERT_EQ(register_machine("SAVED", 0x51), 1);
  EXPECT_EQ(saved_names(dir_ / "machines.dat", true), std::vector<std::string>{"SAVED"});
  const int32_t group = add_group("KEPT");
  ASSERT_GT(group, 0);
  EXPECT_EQ(saved_names(dir_ / "groups.dat", false), std::vector<std::string>{"KEPT"});

  // A folder in the files' place: no save can succeed, so nothing is answered done.
  for (const char* f : {"machines.dat", "groups.dat"}) {
    fs::remove(dir_ / f);
    fs::create_directory(dir_ / f);
  }
  EXPECT_EQ(register_machine("UNSAVED", 0x52), proto::kStatusFailed);
  EXPECT_EQ(add_group("LOST"), proto::kStatusFailed);
  (void)QcommClose(agent);
}

// A machine name with control bytes or bytes that are not UTF-8 is stored (and
// relayed to the console) cleaned; the log gets no line of its own from it.
TEST_F(DispatcherTest, AgentNamesAreStoredCleaned) {
  start_console(ConsoleMode::kAnswer);
  ASSERT_EQ(login(console_), 1);
  QcommHandle agent = QcommOpenOn(agent_addr_, 9303, 0);
  ASSERT_NE(agent, nullptr);
  proto::InformRecord inform;
  inform.machine.name = "PC\n01.01.2026, 00:00 : X\xFF" "Y";
  inform.machine.os_name = "Linux\x1B[2J";
  inform.machine.machine_id = 0x61;
  ASSERT_EQ(send_from(agent, proto::kMsgClientRegister, proto::encode_inform(inform)), 1);
  ASSERT_EQ(send_from(agent, proto::kMsgClientUp, proto::encode_inform(inform)), 1);
  (void)QcommClose(agent);
  const auto saved = proto::decode_machine_file(read_file((dir_ / "machines.dat").string()).value_or(std::vector<uint8_t>{}), nullptr);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "PC?01.01.2026, 00:00 : X?Y");
  EXPECT_EQ(saved[0].os_name, "Linux?[2J");
  const auto relayed = wait_for(proto::kMsgClientUp, std::chrono::milliseconds(3000));
  ASSERT_TRUE(relayed);
  proto::InformRecord shown;
  ASSERT_TRUE(proto::decode_inform(*relayed, &shown));
  EXPECT_EQ(shown.machine.name, "PC?01.01.2026, 00:00 : X?Y");
  const std::string log = read_text_file((dir_ / "vrserver.log").string()).value_or("");
  EXPECT_EQ(log.find("\n01.01.2026"), std::string::npos) << log;
}

TEST_F(DispatcherTest, ConsoleOnlyMessagesRefusedFromOthers) {
  start_console(ConsoleMode::kRelease);
  ASSERT_EQ(login(console_), 1);
  QcommHandle other = QcommOpenOn(other_addr_, 8300, 0);
  ASSERT_NE(other, nullptr);
  for (uint32_t id : {proto::kMsgGetClients, proto::kMsgGetGroups, proto::kMsgDeleteTaskTemplate,
                      proto::kMsgExportSettings}) {
    EXPECT_EQ(send_from(other, id), -1) << id;
  }
  EXPECT_EQ(replies_.load(), 0);
  // A wrong password from the other machine: 9092, the session unchanged.
  std::vector<uint8_t> wrong(32, 0);
  EXPECT_EQ(send_from(other, proto::kMsgConsoleLogin, wrong), 9092);
  EXPECT_EQ(server_->session().registered(), console_addr_);
  // The ping is anyone's.
  EXPECT_EQ(send_from(other, proto::kMsgServerPing), 1);
  (void)QcommClose(other);
}

TEST_F(DispatcherTest, NamesFromMessagesStayInTheirFolders) {
  start_console(ConsoleMode::kRelease);
  ASSERT_EQ(login(console_), 1);
  const auto& p = server_->paths();
  ASSERT_TRUE(write_file_atomic(p.templates_dir + "/a.tsi", std::string_view("x")));
  ASSERT_TRUE(write_file_atomic(p.home + "/outside.tsi", std::string_view("x")));
  auto path = [](std::string_view s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
  };
  struct Case {
    uint32_t id;
    const char* name;
    int32_t status;
  } cases[] = {
      {proto::kMsgDeleteTaskTemplate, "../outside.tsi", -1},
      {proto::kMsgDeleteTaskTemplate, "/etc/hostname", -1},
      {proto::kMsgGetTaskTemplate, "..\\vrserver.ini", -1},
      {proto::kMsgGetTaskResults, "../vrserver.ini", -1},
      {proto::kMsgDeleteTaskTemplate, "a.tsi", 1},
      {proto::kMsgDeleteTaskTemplate, "a.tsi", -1},  // gone now
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send_from(console_, c.id, path(c.name)), c.status) << c.id << " " << c.name;
  }
  EXPECT_TRUE(fs::exists(p.home + "/outside.tsi"));
  EXPECT_FALSE(fs::exists(p.templates_dir + "/a.tsi"));
  EXPECT_FALSE(fs::exists(p.home + "/vrserver.ini.xtmp"));
}

TEST_F(DispatcherTest, AvReportOfAnAgentThatDoesNotAnswer) {
  start_console(ConsoleMode::kRelease);
  ASSERT_EQ(login(console_), 1);
  // An agent registers from an address where nothing listens afterwards.
  constexpr uint32_t kMachineId = 0x00C0FFEE;
  proto::InformRecord inform;
  inform.machine.name = "QUIET";
  inform.machine.machine_id = kMachineId;
  QcommHandle agent = QcommOpenOn(agent_addr_, 8100, 0);
  ASSERT_NE(agent, nullptr);
  ASSERT_EQ(send_from(agent, proto::kMsgClientRegister, proto::encode_inform(inform)), 1);
  (void)QcommClose(agent);

  const std::string cached = server_->paths().avs_dir + "/00C0FFEE_avs.xip";
  struct Case {
    const char* what;
    bool cached_copy;
    uint32_t status;
    std::string path;
  } cases[] = {
      {"no answer, no cached copy", false, 2, ""},
      {"no answer, the cached copy", true, 3, cached},
  };
  for (const auto& c : cases) {
    if (c.cached_copy) {
      ASSERT_TRUE(write_file_atomic(cached, std::string_view("x")));
    }
    {
      std::lock_guard lock(got_mu_);
      got_.erase(proto::kMsgAvsReport);
    }
    ASSERT_EQ(send_from(console_, proto::kMsgAvsReport, proto::encode_u32(kMachineId)), 1) << c.what;
    const auto data = wait_for(proto::kMsgAvsReport, std::chrono::milliseconds(5000));
    ASSERT_TRUE(data.has_value()) << c.what;
    EXPECT_EQ(data->size(), proto::AvsReportReply::kSize) << c.what;
    proto::AvsReportReply reply;
    ASSERT_TRUE(proto::decode_avs_report_reply(*data, &reply)) << c.what;
    EXPECT_EQ(reply.machine_id, kMachineId) << c.what;
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.path, c.path) << c.what;
  }
}

// An agent's report is kept under the asked machine's own name, whatever the
// agent calls its file: a name of another machine's cached report replaces
// nothing of that machine.
TEST_F(DispatcherTest, AvReportIsKeptUnderTheAskedMachinesName) {
  start_console(ConsoleMode::kRelease);
  ASSERT_EQ(login(console_), 1);
  constexpr uint32_t kMachineId = 0x00C0FFEE;
  const fs::path served = dir_ / "agent-files";
  fs::create_directories(served);
  const std::string theirs = (served / "0000BEEF_avs.xip").string();
  ASSERT_TRUE(write_file_atomic(theirs, std::string_view("the asked machine's report")));
  const std::string other_cached = server_->paths().avs_dir + "/0000BEEF_avs.xip";
  ASSERT_TRUE(write_file_atomic(other_cached, std::string_view("another machine's report")));
  QftServerConfig qcfg;
  qcfg.accept = [](uint32_t) { return true; };
  qcfg.served_folders = {served.string()};
  QftServerThread agent_files(QcommOpenOn(agent_addr_, kQftPort, 0), qcfg);
  ASSERT_EQ(agent_files.Start(), 0);
  // The agent: registered, and answering 31001 with a 31002 naming its file.
  QcommHandle agent = QcommOpenOn(agent_addr_, 8100, 0);
  ASSERT_NE(agent, nullptr);
  proto::InformRecord inform;
  inform.machine.name = "ASKED";
  inform.machine.machine_id = kMachineId;
  ASSERT_EQ(send_from(agent, proto::kMsgClientRegister, proto::encode_inform(inform)), 1);
  std::thread agent_thread([&] {
    std::vector<uint8_t> buf(4096);
    for (;;) {
      uint32_t from = 0, port = 0, id = 0, len = 0;
      const int32_t h = QcommReceive(agent, &from, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
      if (h == QCOMM_STOPPED) return;
      if (h < 0) continue;
      (void)QcommAnswer(agent, h, 1);
      (void)QcommRelease(agent, h);
      if (id == proto::kMsgAvsReport) {
        (void)send_from(agent, proto::kMsgAvsReportReady, proto::encode_avs_package_notice({kMachineId, theirs}));
      }
    }
  });
  ASSERT_EQ(send_from(console_, proto::kMsgAvsReport, proto::encode_u32(kMachineId)), 1);
  const auto data = wait_for(proto::kMsgAvsReport, std::chrono::milliseconds(10000));
  (void)QcommStop(agent);
  agent_thread.join();
  (void)QcommClose(agent);
  agent_files.QftServerStop();
  ASSERT_TRUE(data.has_value());
  proto::AvsReportReply reply;
  ASSERT_TRUE(proto::decode_avs_report_reply(*data, &reply));
  EXPECT_EQ(reply.status, 0u);
  EXPECT_EQ(reply.path, server_->paths().avs_dir + "/00C0FFEE_avs.xip");
  EXPECT_EQ(read_text_file(reply.path).value_or(""), "the asked machine's report");
  EXPECT_EQ(read_text_file(other_cached).value_or(""), "another machine's report");
}

TEST_F(DispatcherTest, SettingsToolStartsWithoutAShellAndTheServerStops) {
  start_console(ConsoleMode::kRelease);
  ASSERT_EQ(login(console_), 1);
  // A stand-in for the settings tool that writes its arguments, one per line.
  const std::string tool = server_->paths().impexp_tool;
  const std::string args_file = (dir_ / "args.txt").string();
  ASSERT_TRUE(write_file_atomic(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file + "'\n"));
  fs::permissions(tool, fs::perms::owner_all);

  auto text = [](std::string_view t) { return std::vector<uint8_t>(t.begin(), t.end()); };
  // Fewer than two blanks: 2, nothing started.
  EXPECT_EQ(send_from(console_, proto::kMsgImportSettings, text("/import")), 2);
  EXPECT_FALSE(server_->stop_requested());

  ASSERT_EQ(send_from(console_, proto::kMsgExportSettings, text("/export $(id);touch x")), 1);
  ASSERT_TRUE(server_->import_restart_pending());
  EXPECT_TRUE(server_->stop_requested());
  EXPECT_EQ(send_from(console_, proto::kMsgServerPing), -1);
  std::string got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    got = read_text_file(args_file).value_or("");
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Every word arrives as it was sent: no shell expanded or split it.
  EXPECT_EQ(got, "/export\n$(id);touch\nx\n");
  EXPECT_FALSE(fs::exists(dir_ / "x"));

  // The stop tells the console 8923 rather than 8104.
  server_->ServerStop();
  const auto notice = wait_for(proto::kMsgServerStoppingForImport, std::chrono::milliseconds(3000));
  EXPECT_TRUE(notice.has_value());
  std::lock_guard lock(got_mu_);
  EXPECT_EQ(got_.count(proto::kMsgServerStopping), 0u);
}

TEST_F(DispatcherTest, ImportFetchesTheConsolesFileThenStartsTheTool) {
  start_console(ConsoleMode::kRelease);
  ASSERT_EQ(login(console_), 1);
  // The console machine's file transfer serves its folder.
  const fs::path console_dir = dir_ / "console";
  fs::create_directories(console_dir);
  ASSERT_TRUE(write_file_atomic((console_dir / "settings.vrk").string(), std::string_view("settings")));
  QcommHandle qft_ep = QcommOpenOn(console_addr_, kQftPort, 0);
  ASSERT_NE(qft_ep, nullptr);
  QftServerConfig qcfg;
  qcfg.accept = [](uint32_t) { return true; };
  qcfg.served_folders = {console_dir.string()};
  QftServerThread qft(qft_ep, qcfg);
  ASSERT_EQ(qft.Start(), 0);

  const std::string tool = server_->paths().impexp_tool;
  const std::string args_file = (dir_ / "args.txt").string();
  ASSERT_TRUE(write_file_atomic(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file + "'\n"));
  fs::permissions(tool, fs::perms::owner_all);

  const std::string request = "/import mode " + (console_dir / "settings.vrk").string();
  const std::vector<uint8_t> data(request.begin(), request.end());
  ASSERT_EQ(send_from(console_, proto::kMsgImportSettings, data), 1);
  for (int i = 0; i < 250 && !server_->stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(server_->import_restart_pending());
  EXPECT_EQ(read_text_file(server_->paths().import_file).value_or(""), "settings");
  EXPECT_TRUE(fs::is_directory(server_->paths().import_dir));
  std::string got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    got = read_text_file(args_file).value_or("");
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(got, "/import\nmode\n");
  server_->ServerStop();
  qft.QftServerStop();
}

// A fetch waits only for its own machine's fetch: while one runs for the
// agent, the agent's task result (which skips the lanes) and another machine's
// file are fetched, and the agent's next file only once its fetch ended.
TEST_F(DispatcherTest, StrangerGuardAFetchWaitsOnlyForItsOwnMachine) {
  QftServerConfig qcfg;
  qcfg.accept = [](uint32_t) { return true; };
  std::vector<std::unique_ptr<QftServerThread>> services;
  for (uint32_t addr : {agent_addr_, other_addr_}) {
    const fs::path folder = dir_ / ("files-" + std::to_string(addr & 0xFF));
    fs::create_directories(folder);
    ASSERT_TRUE(write_file_atomic((folder / "result.rsp").string(), std::string_view("result")));
    ASSERT_TRUE(write_file_atomic((folder / "report.txt").string(), std::string_view("report")));
    qcfg.served_folders = {folder.string()};
    services.push_back(std::make_unique<QftServerThread>(QcommOpenOn(addr, kQftPort, 0), qcfg));
    ASSERT_EQ(services.back()->Start(), 0);
  }
  auto fetch = [&](uint32_t peer, const char* name, FetchKind kind) {
    const std::string remote = (dir_ / ("files-" + std::to_string(peer & 0xFF)) / name).string();
    const std::string local = (dir_ / "got" / (std::to_string(peer & 0xFF) + name)).string();
    return std::async(std::launch::async, [this, peer, remote, local, kind] {
      const int32_t rc = fetch_file(*server_, peer, remote, local, {}, kind);
      return rc == 0 ? read_text_file(local).value_or("(unread)") : "(" + std::to_string(rc) + ")";
    });
  };
  fs::create_directories(dir_ / "got");
  // A fetch for the agent runs (a silent service holds one so).
  auto held = server_->fetch_lanes().admit(agent_addr_, FetchLanes::Lane::kMachines);
  ASSERT_TRUE(held && server_->fetch_lanes().try_begin(*held));
  EXPECT_EQ(fetch(agent_addr_, "result.rsp", FetchKind::kTaskResult).get(), "result");
  EXPECT_EQ(fetch(other_addr_, "report.txt", FetchKind::kAgentReport).get(), "report");
  auto agents_next = fetch(agent_addr_, "report.txt", FetchKind::kAgentReport);
  while (server_->fetch_lanes().waiting() == 0) std::this_thread::yield();
  // It waits for the agent's running fetch and has fetched nothing.
  EXPECT_FALSE(fs::exists(dir_ / "got" / (std::to_string(agent_addr_ & 0xFF) + "report.txt")));
  held.reset();
  EXPECT_EQ(agents_next.get(), "report");
  for (auto& service : services) service->QftServerStop();
}

TEST_F(DispatcherTest, PasswordChangeStoresTheNewBlock) {
  start_console(ConsoleMode::kRelease);
  QcommHandle other = QcommOpenOn(other_addr_, 8300, 0);
  ASSERT_NE(other, nullptr);
  auto change = [&](QcommHandle ep, std::string_view current, std::string_view next) {
    const auto a = crypto::EncryptPassword(current), b = crypto::EncryptPassword(next);
    std::vector<uint8_t> data(a.begin(), a.end());
    data.insert(data.end(), b.begin(), b.end());
    return send_from(ep, proto::kMsgChangePassword, data);
  };
  auto login_with = [&](QcommHandle ep, std::string_view password) {
    const auto block = crypto::EncryptPassword(password);
    return send_from(ep, proto::kMsgConsoleLogin, block);
  };
  EXPECT_EQ(change(other, "wrong", "new"), 9092);
  EXPECT_EQ(server_->session().registered(), 0u);
  // The right current password: stored, and the sender is now the console.
  EXPECT_EQ(change(other, "", "n3w-password"), 1);
  EXPECT_EQ(server_->session().registered(), other_addr_);
  EXPECT_NE(read_text_file(server_->paths().ini_file).value_or("").find(
                format_password_hex(crypto::EncryptPassword("n3w-password"))),
            std::string::npos);
  EXPECT_EQ(login_with(console_, ""), 9092);
  EXPECT_EQ(login_with(console_, "n3w-password"), 9095);  // another console is logged in
  EXPECT_EQ(login_with(console_, "n3w-password"), 1);     // its retry takes over
  const auto taken = wait_for(proto::kMsgConsoleTakenOver, std::chrono::milliseconds(50));
  EXPECT_FALSE(taken.has_value());  // 8105 went to the other console, not this one
  (void)QcommClose(other);
}

// Password guessing against the login and the password change, on the
// server's fake clock: a guesser is locked out while the right password from
// another address logs in at once, and its refusals cost one log line a
// minute, the count of the rest following once the minute has passed.
// An agent's status report of its machine at its own address is answered on
// the network thread that read it and never reaches the dispatcher's loop;
// what the register's door must judge (a new machine) and a record that does
// not decode still go through the loop, and get the loop's answers.
class ServerCostDispatch : public DispatcherTest {};

TEST_F(ServerCostDispatch, AReportAtItsOwnAddressIsAnsweredWithoutTheDispatcher) {
  QcommHandle agent = nullptr, other = nullptr;
  ASSERT_NO_FATAL_FAILURE(console_and_two_agents(9306, 9307, &agent, &other));
  const auto report = [](uint32_t id, const char* name) {
    proto::InformRecord inform;
    inform.machine.machine_id = id;
    inform.machine.name = name;
    return proto::encode_inform(inform);
  };
  ASSERT_EQ(send_from(agent, proto::kMsgClientRegister, report(0x71, "IDLE")), 1);
  struct Case {
    const char* what;
    QcommHandle from;
    std::vector<uint8_t> data;
    int32_t status;
    bool at_once;
  } cases[] = {
      {"its machine's report", agent, report(0x71, "IDLE"), proto::kStatusOk, true},
      {"the next one", agent, report(0x71, "IDLE"), proto::kStatusOk, true},
      {"a new machine's report", other, report(0x72, "NEW"), proto::kStatusOk, false},
      {"the new machine's next report", other, report(0x72, "NEW"), proto::kStatusOk, true},
      {"a record cut short", agent, {1, 2, 3}, proto::kStatusFailed, false},
  };
  for (const auto& c : cases) {
    const uint64_t at_once = server_->taken_at_once(), looped = server_->dispatched();
    EXPECT_EQ(send_from(c.from, proto::kMsgClientUp, c.data), c.status) << c.what;
    EXPECT_EQ(server_->taken_at_once() - at_once, c.at_once ? 1u : 0u) << c.what;
    EXPECT_EQ(server_->dispatched() - looped, c.at_once ? 0u : 1u) << c.what;
  }
  (void)QcommClose(agent);
  (void)QcommClose(other);
  EXPECT_TRUE(server_->machines().IsMachineOnline(0x71));
  EXPECT_TRUE(server_->machines().IsMachineOnline(0x72));
  // A report taken at once is relayed as the loop's are.
  const auto relayed = wait_for(proto::kMsgClientUp, std::chrono::milliseconds(3000));
  ASSERT_TRUE(relayed);
  proto::InformRecord shown;
  ASSERT_TRUE(proto::decode_inform(*relayed, &shown));
  EXPECT_TRUE(shown.machine.machine_id == 0x71 || shown.machine.machine_id == 0x72);
}

class StrangerGuardLogin : public DispatcherTest {
 protected:
  void configure(ServerConfig& cfg) override {
    cfg.clock = &clock_;
    cfg.login_guard.free_failures = 5;
    cfg.login_guard.first_lock_ms = 1000;
  }
  void SetUp() override {
    DispatcherTest::SetUp();
    start_console(ConsoleMode::kRelease);
    guesser_ = QcommOpenOn(other_addr_, 8300, 0);
    ASSERT_NE(guesser_, nullptr);
  }
  void TearDown() override {
    if (guesser_ != nullptr) (void)QcommClose(guesser_);
    DispatcherTest::TearDown();
  }
  int32_t login_with(QcommHandle ep, std::string_view password) {
    const auto block = crypto::EncryptPassword(password);
    return send_from(ep, proto::kMsgConsoleLogin, block);
  }
  int32_t change(QcommHandle ep, std::string_view current, std::string_view next) {
    const auto a = crypto::EncryptPassword(current), b = crypto::EncryptPassword(next);
    std::vector<uint8_t> data(a.begin(), a.end());
    data.insert(data.end(), b.begin(), b.end());
    return send_from(ep, proto::kMsgChangePassword, data);
  }
  // Waits (on the real clock, with a deadline) until the log holds `needle`.
  bool wait_for_line(const std::string& needle) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log_count(needle) == 0) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  FakeClock clock_;
  QcommHandle guesser_ = nullptr;
};

TEST_F(StrangerGuardLogin, AGuesserIsLockedOutWhileTheRightPasswordFromAnotherAddressLogsInAtOnce) {
  const std::string guesser = format_ipv4(other_addr_);
  // Five wrong passwords are compared; from then on even the right one is not.
  constexpr int kTries = 2000;
  for (int i = 0; i < kTries; ++i) ASSERT_EQ(login_with(guesser_, "guess" + std::to_string(i)), 9092) << i;
  EXPECT_EQ(login_with(guesser_, ""), 9092) << "the right password while locked out";
  EXPECT_EQ(change(guesser_, "", "mine"), 9092) << "a password change while locked out";
  EXPECT_EQ(server_->session().registered(), 0u);
  // The right password from another address: in at once.
  EXPECT_EQ(login_with(console_, ""), 1);
  EXPECT_EQ(server_->session().registered(), console_addr_);

  // One line for all those tries, which says how the guesser stands.
  EXPECT_EQ(log_count("from " + guesser + " refused"), 1u) << log_text();
  EXPECT_EQ(log_count("console login from " + guesser +
                       " refused with 9092: wrong password (1 wrong password in a row)"),
            1u)
      << log_text();

  // Once its minute is over, the count of the rest follows, without another try.
  clock_.advance_ms(60000);
  const std::string held = std::to_string(kTries + 1) + " more refused logins and password changes from " + guesser +
                           " held back since the last line";
  ASSERT_TRUE(wait_for_line(held)) << log_text();
  EXPECT_EQ(log_count("from " + guesser + " refused"), 1u) << log_text();
  EXPECT_NE(log_text().find(held + " (5 wrong passwords in a row)"), std::string::npos) << log_text();

  // Its lock-out over, the guesser's right password is compared again: it is
  // refused only because another console is logged in.
  EXPECT_EQ(login_with(guesser_, ""), 9095);
}

TEST_F(StrangerGuardLogin, APasswordChangeIsGuardedAsTheLoginIs) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(change(guesser_, "guess" + std::to_string(i), "mine"), 9092) << i;
  EXPECT_EQ(login_with(guesser_, ""), 9092) << "the login shares the lock-out";
  EXPECT_EQ(change(guesser_, "", "mine"), 9092);
  EXPECT_EQ(log_count("password change from " + format_ipv4(other_addr_) + " refused with 9092"), 1u)
      << log_text();
  // Another address changes the password at once.
  EXPECT_EQ(change(console_, "", "n3w"), 1);
  clock_.advance_ms(1000);
  EXPECT_EQ(change(guesser_, "", "mine"), 9092) << "compared again: the old password is no longer right";
  EXPECT_EQ(login_with(guesser_, "n3w"), 9092) << "locked out again, for twice as long";
  clock_.advance_ms(2000);
  EXPECT_EQ(login_with(guesser_, "n3w"), 9095) << "compared again: right, but another console is logged in";
}

// A products file (8062) is taken only from the agent that 8061 asked, once per
// request; a stranger's is refused (one log line however often it tries) and
// nothing is fetched from it.
class ClientCommandsProducts : public DispatcherTest {
 protected:
  // The console logged in, and the endpoint of the agent on agent_addr_ in *agent.
  void LogInAndOpenAgent(QcommHandle* agent) {
    start_console(ConsoleMode::kRelease);
    ASSERT_EQ(login(console_), 1);
    *agent = QcommOpenOn(agent_addr_, proto::kAgentPort, 0);
    ASSERT_NE(*agent, nullptr);
  }
  // The receive loop of an agent's endpoint until it is stopped: each message
  // goes to `on_message` (sender, id), then is released.
  static std::thread agent_loop(QcommHandle agent, std::function<void(uint32_t, uint32_t)> on_message) {
    return std::thread([agent, on_message = std::move(on_message)] {
      std::vector<uint8_t> buf(4096);
      while (true) {
        uint32_t from = 0, port = 0, id = 0, len = 0;
        const int32_t h =
            QcommReceive(agent, &from, &port, &id, &len, buf.data(), static_cast<uint32_t>(buf.size()));
        if (h == QCOMM_STOPPED) break;
        if (h < 0) continue;
        on_message(from, id);
        (void)QcommRelease(agent, h);
      }
    });
  }
};

TEST_F(ClientCommandsProducts, OnlyTheAskedAgentMaySendItsProductsFile) {
  constexpr uint32_t kMachineId = 0x00A6E47;
  QcommHandle agent = nullptr;
  ASSERT_NO_FATAL_FAILURE(LogInAndOpenAgent(&agent));
  std::atomic<int> asked{0};
  std::thread agent_thread = agent_loop(agent, [&](uint32_t from, uint32_t id) {
    if (id == proto::kMsgGetClientProducts && from == server_addr_) ++asked;
  });
  QcommHandle from_agent = QcommOpenOn(agent_addr_, 9304, 0);
  QcommHandle stranger = QcommOpenOn(other_addr_, 9305, 0);
  ASSERT_NE(from_agent, nullptr);
  ASSERT_NE(stranger, nullptr);
  proto::InformRecord inform;
  inform.machine.name = "PRODUCTS";
  inform.machine.machine_id = kMachineId;
  ASSERT_EQ(send_from(from_agent, proto::kMsgClientRegister, proto::encode_inform(inform)), 1);
  ASSERT_EQ(send_from(from_agent, proto::kMsgClientUp, proto::encode_inform(inform)), 1);
  const std::vector<uint8_t> path = {'/', 'p', '.', 'd', 'a', 't', 0};
  const std::string stranger_line = "products file from " + format_ipv4(other_addr_) + " refused: not asked for it";
  const std::string agent_line = "products file from " + format_ipv4(agent_addr_) + " refused: not asked for it";

  struct Step {
    const char* what;
    QcommHandle from;
    bool ask_first;   // the console asks for the machine's products first
    int32_t status;   // the answer to the 8062
    int replies;      // 8062s the console has had by then
  } steps[] = {
      {"a stranger", stranger, false, proto::kStatusFailed, 0},
      {"the stranger again", stranger, false, proto::kStatusFailed, 0},
      {"the agent, not asked", from_agent, false, proto::kStatusFailed, 0},
      {"the agent, asked", from_agent, true, proto::kStatusOk, 1},
      {"the agent, its request used", from_agent, false, proto::kStatusFailed, 1},
      {"a stranger while the agent is asked", stranger, true, proto::kStatusFailed, 1},
      {"the agent, asked before the stranger tried", from_agent, false, proto::kStatusOk, 2},
  };
  int asks = 0;
  for (const auto& step : steps) {
    if (step.ask_first) {
      ASSERT_EQ(send_from(console_, proto::kMsgGetClientProducts, proto::encode_u32(kMachineId)), 1) << step.what;
      ++asks;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (asked.load() < asks && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_EQ(asked.load(), asks) << step.what;
    }
    EXPECT_EQ(send_from(step.from, proto::kMsgClientProductsReady, path), step.status) << step.what;
    // The file of an accepted notice cannot be fetched here: the console hears
    // of the failure (an empty 8062); a refused one gets nothing.
    if (step.replies > 0) {
      EXPECT_TRUE(wait_until_count(proto::kMsgClientProductsReady, step.replies, std::chrono::milliseconds(10000)))
          << step.what;
    }
    EXPECT_EQ(count_of(proto::kMsgClientProductsReady), step.replies) << step.what;
  }
  // An 8061 for an unknown machine asks nobody.
  EXPECT_EQ(send_from(console_, proto::kMsgGetClientProducts, proto::encode_u32(0x77)), proto::kStatusMachineOffline);
  EXPECT_EQ(send_from(from_agent, proto::kMsgClientProductsReady, path), proto::kStatusFailed);
  EXPECT_EQ(log_count(stranger_line), 1u);
  EXPECT_EQ(log_count(agent_line), 1u);
  (void)QcommClose(stranger);
  (void)QcommClose(from_agent);
  (void)QcommStop(agent);
  agent_thread.join();
  (void)QcommClose(agent);
}

// The agent answers 8061 only once its 8062 was answered (send and wait from
// its receive loop): the server asks from a worker, so its dispatcher takes the
// 8062 at once instead of both sides waiting for the other until a time-out.
TEST_F(ClientCommandsProducts, AnAgentThatSendsItsFileBeforeAnsweringIsAnsweredAtOnce) {
  constexpr uint32_t kMachineId = 0x00A6E48;
  QcommHandle agent = nullptr;
  ASSERT_NO_FATAL_FAILURE(LogInAndOpenAgent(&agent));
  // Shorter than the server's own send time-out (10 s): a dispatcher held by
  // its 8061 would leave this 8062 unanswered until then.
  ASSERT_EQ(QcommSetTimeout(agent, 1, 5000), 0);
  std::atomic<int32_t> file_status{0};
  const std::vector<uint8_t> path = {'/', 'p', '.', 'd', 'a', 't', 0};
  std::thread agent_thread = agent_loop(agent, [&](uint32_t from, uint32_t id) {
    if (id == proto::kMsgGetClientProducts && from == server_addr_) {
      file_status = send_from(agent, proto::kMsgClientProductsReady, path);
    }
  });
  proto::InformRecord inform;
  inform.machine.name = "PRODUCTS";
  inform.machine.machine_id = kMachineId;
  ASSERT_EQ(send_from(agent, proto::kMsgClientRegister, proto::encode_inform(inform)), 1);
  ASSERT_EQ(send_from(agent, proto::kMsgClientUp, proto::encode_inform(inform)), 1);
  ASSERT_EQ(send_from(console_, proto::kMsgGetClientProducts, proto::encode_u32(kMachineId)), 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (file_status.load() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(file_status.load(), proto::kStatusOk);
  // The console hears of the file (which cannot be fetched here: an empty 8062).
  EXPECT_TRUE(wait_until_count(proto::kMsgClientProductsReady, 1, std::chrono::milliseconds(15000)));
  (void)QcommStop(agent);
  agent_thread.join();
  (void)QcommClose(agent);
}

}  // namespace
}  // namespace vr::server

namespace vr::server {
namespace {

// A file named with 8092 is fetched into "Temp" only for a machine registered
// at the sender's address, one at a time and a bounded number per machine;
// a stranger's fetches nothing, and its refusals cost one log line.
class SecurityTempFetches : public DispatcherTest {
 protected:
  // 8092: 68 bytes, then the path and its NUL.
  static std::vector<uint8_t> named(const std::string& path) {
    std::vector<uint8_t> data(68, 0);
    data.insert(data.end(), path.begin(), path.end());
    data.push_back(0);
    return data;
  }
};

TEST_F(SecurityTempFetches, OnlyARegisteredMachineWithinItsQuota) {
  // Both peers serve the same folder of small files; the first is named as a
  // file the server keeps in "Temp" itself.
  const fs::path files = dir_ / "peer-files";
  fs::create_directories(files);
  const uint32_t kFiles = TempFetchQuota::kMaxFiles + 1;
  auto name = [](uint32_t i) { return i == 0 ? std::string("import.vrk") : "f" + std::to_string(i); };
  for (uint32_t i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(write_file_atomic((files / name(i)).string(), std::string_view("note")));
  }
  const fs::path temp = server_->paths().temp_dir;
  ASSERT_TRUE(write_file_atomic((temp / "import.vrk").string(), std::string_view("the server's own")));
  QftServerConfig qcfg;
  qcfg.accept = [](uint32_t) { return true; };
  qcfg.served_folders = {files.string()};
  QftServerThread agent_files(QcommOpenOn(agent_addr_, kQftPort, 0), qcfg);
  QftServerThread stranger_files(QcommOpenOn(other_addr_, kQftPort, 0), qcfg);
  ASSERT_EQ(agent_files.Start(), 0);
  ASSERT_EQ(stranger_files.Start(), 0);
  QcommHandle from_agent = QcommOpenOn(agent_addr_, 9306, 0);
  QcommHandle stranger = QcommOpenOn(other_addr_, 9307, 0);
  ASSERT_NE(from_agent, nullptr);
  ASSERT_NE(stranger, nullptr);
  // The agent's files go into its own folder.
  const fs::path own_folder = temp / kMachineFilesFolder / "000A6E48";
  auto fetched = [&](uint32_t i) { return fs::exists(own_folder / name(i)); };
  // The file is in place and its worker has ended.
  auto arrives = [&](uint32_t i) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fetched(i) || server_->workers().running() > 0) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };

  // A stranger, and the agent before it registered: refused in the handler,
  // so nothing is being fetched once the send returns.
  for (int i = 0; i < 3; ++i) (void)send_from(stranger, proto::kMsgClientsChanged, named((files / name(0)).string()));
  (void)send_from(from_agent, proto::kMsgClientsChanged, named((files / name(0)).string()));
  EXPECT_FALSE(fs::exists(temp / kMachineFilesFolder));
  EXPECT_EQ(log_count("message 8092 from " + format_ipv4(other_addr_) + " refused: not a machine registered"), 1u);
  EXPECT_EQ(log_count("message 8092 from " + format_ipv4(agent_addr_) + " refused: not a machine registered"), 1u);

  proto::InformRecord inform;
  inform.machine.name = "NOTES";
  inform.machine.machine_id = 0x00A6E48;
  ASSERT_EQ(send_from(from_agent, proto::kMsgClientRegister, proto::encode_inform(inform)), 1);
  for (uint32_t i = 0; i < TempFetchQuota::kMaxFiles; ++i) {
    (void)send_from(from_agent, proto::kMsgClientsChanged, named((files / name(i)).string()));
    ASSERT_TRUE(arrives(i)) << i;
  }
  // A name the server uses in "Temp" reached only the machine's own folder.
  EXPECT_EQ(read_text_file((temp / "import.vrk").string()).value_or(""), "the server's own");
  // The stranger is still refused while the agent is registered.
  (void)send_from(stranger, proto::kMsgClientsChanged, named((files / name(kFiles - 1)).string()));
  // Past its quota for the hour the agent is refused too.
  (void)send_from(from_agent, proto::kMsgClientsChanged, named((files / name(kFiles - 1)).string()));
  EXPECT_EQ(log_count("file named by " + format_ipv4(agent_addr_) + " refused: its files for this hour are used up"),
            1u);
  EXPECT_FALSE(fetched(kFiles - 1));
  EXPECT_EQ(log_count("from " + format_ipv4(other_addr_) + " refused"), 1u);

  (void)QcommClose(stranger);
  (void)QcommClose(from_agent);
  server_->ServerStop();
  agent_files.QftServerStop();
  stranger_files.QftServerStop();
}

}  // namespace
}  // namespace vr::server

namespace vr::server {
namespace {

// Every id the dispatcher takes has its rule of who may send it. A stranger's
// message to each id not open to anyone is refused: answered -1 (the alert
// notice 0), nothing reaches the console, nothing of the server's folders
// changes, the console keeps its session, and it all costs one log line of the
// dispatcher. The ids open to anyone and those whose handler checks the sender
// are listed here, so a new handler is given its rule on purpose.
class SecuritySenders : public DispatcherTest {
 protected:
  // Names and sizes of what a stranger could make the server keep.
  std::map<std::string, uintmax_t> kept_files() const {
    std::map<std::string, uintmax_t> files;
    for (const char* folder : {"Temp", "Task Templates", "Alerts", "Pending Tasks", "Task Results"}) {
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(dir_ / folder, ec)) {
        const std::string path = e.path().string();
        if (path.find("Console Files") != std::string::npos || path.ends_with("served-files.lst")) continue;
        std::error_code size_ec;
        files[path] = e.is_regular_file() ? fs::file_size(e.path(), size_ec) : 0;
      }
    }
    for (const char* file : {"vrserver.ini", "machines.dat", "groups.dat"}) {
      files[file] = read_text_file((dir_ / file).string()).value_or("").size();
    }
    return files;
  }
};

TEST_F(SecuritySenders, AStrangersMessageToEveryIdIsRefused) {
  start_console(ConsoleMode::kAnswer);
  ASSERT_EQ(login(console_), 1);
  // What the login itself sends the console comes first (the network prompt of
  // a server without groups), then nothing more.
  ASSERT_TRUE(wait_until_count(proto::kMsgNetBuilderPrompt, 1, std::chrono::milliseconds(10000)));
  {
    std::lock_guard lock(got_mu_);
    got_.clear();
  }
  const std::set<uint32_t> open = {
      proto::kMsgClientUpOld,  proto::kMsgGroupCmdUnused,  proto::kMsgCmdUnused8090, proto::kMsgConsoleLogin,
      proto::kMsgChangePassword, proto::kMsgConsoleLogoff, proto::kMsgServerPing,    proto::kMsgClientUp,
      proto::kMsgClientRegister};
  const std::map<uint32_t, int32_t> checked_by_handler = {
      {proto::kMsgClientProductsReady, proto::kStatusFailed},
      {proto::kMsgImportTaskTemplates, proto::kStatusFailed},
      {proto::kMsgAlertReady, 0},
      {proto::kMsgClientDownOld, proto::kStatusFailed},
      {proto::kMsgClientDown, proto::kStatusFailed},
  };
  // A machine id, the 68 bytes some notices carry before a path, and a path.
  std::vector<uint8_t> data(68, 0);
  data[0] = 1;
  const std::string path = (dir_ / "elsewhere" / "notes.txt").string();
  data.insert(data.end(), path.begin(), path.end());
  data.push_back(0);

  const auto rules = server_->sender_rules();
  ASSERT_GT(rules.size(), 100u);
  const auto before = kept_files();
  QcommHandle stranger = QcommOpenOn(other_addr_, 9308, 0);
  ASSERT_NE(stranger, nullptr);
  std::set<uint32_t> seen_open, seen_checked;
  for (const auto& [id, who] : rules) {
    if (who == Sender::kAnyone) {
      EXPECT_TRUE(open.count(id)) << id << " is open to anyone";
      seen_open.insert(id);
      continue;
    }
    int32_t refused = proto::kStatusFailed;
    if (who == Sender::kHandler) {
      seen_checked.insert(id);
      const auto it = checked_by_handler.find(id);
      ASSERT_NE(it, checked_by_handler.end()) << id << " is checked by its handler";
      refused = it->second;
    }
    EXPECT_EQ(send_from(stranger, id, data), refused) << id;
  }
  EXPECT_EQ(seen_open.size(), open.size());
  EXPECT_EQ(seen_checked.size(), checked_by_handler.size());
  EXPECT_EQ(server_->session().registered(), console_addr_);
  EXPECT_EQ(kept_files(), before);
  {
    std::lock_guard lock(got_mu_);
    // The start-up alert scan tells a logged-in console it ended with an empty
    // 8092; on a busy machine that comes after the login. A stranger's message
    // that reached the console would carry a machine.
    if (auto it = got_.find(proto::kMsgClientsChanged); it != got_.end() && it->second.empty()) got_.erase(it);
    EXPECT_EQ(got_.size(), 0u) << (got_.empty() ? 0u : got_.begin()->first) << " reached the console";
  }
  const std::string log = read_text_file((dir_ / "vrserver.log").string()).value_or("");
  // One line of the dispatcher, and at most one of each handler that checks.
  const std::string refused = "from " + format_ipv4(other_addr_) + " refused: ";
  size_t by_dispatcher = 0, in_all = 0;
  std::istringstream lines(log);
  for (std::string l; std::getline(lines, l);) {
    if (l.find(refused) == std::string::npos) continue;
    ++in_all;
    if (l.find("VRSERVER: message ") != std::string::npos) ++by_dispatcher;
  }
  EXPECT_EQ(by_dispatcher, 1u) << log;
  EXPECT_LE(in_all, 1u + checked_by_handler.size()) << log;
  (void)QcommClose(stranger);
}

}  // namespace
}  // namespace vr::server

namespace vr::server {
namespace {

// A registered machine speaks only for itself: a task answer, a stop notice,
// an antivirus report or a package deletion that names another machine, or a
// task the server never sent to the sender's machine, is refused (-1) and
// changes nothing; what names the sender's own machine and its task is taken.
class SecurityPayloadIds : public DispatcherTest {
 protected:
  static int32_t register_from(QcommHandle ep, uint32_t server, const char* name, uint32_t id) {
    proto::InformRecord inform;
    inform.machine.name = name;
    inform.machine.machine_id = id;
    const auto data = proto::encode_inform(inform);
    return QcommSend(ep, server, proto::kServerPort, proto::kMsgClientRegister, static_cast<uint32_t>(data.size()),
                     data.data());
  }
};

TEST_F(SecurityPayloadIds, ARegisteredMachineSpeaksOnlyForItself) {
  constexpr uint32_t kA = 0x00A11CE0, kB = 0x00000B0B;
  constexpr uint32_t kTaskA = 0x10000050, kTaskB = 0x10000051;
  QcommHandle from_a = QcommOpenOn(agent_addr_, 9310, 0);
  QcommHandle from_b = QcommOpenOn(other_addr_, 9311, 0);
  ASSERT_NE(from_a, nullptr);
  ASSERT_NE(from_b, nullptr);
  ASSERT_EQ(register_from(from_a, server_addr_, "ALPHA", kA), 1);
  ASSERT_EQ(register_from(from_b, server_addr_, "BRAVO", kB), 1);
  auto& table = server_->active_tasks();
  ASSERT_EQ(table.AddActiveTask(kA, kTaskA, 8100, proto::SchedEventRecord{}, 10, "Scan", agent_addr_), 0);
  ASSERT_EQ(table.AddActiveTask(kB, kTaskB, 8100, proto::SchedEventRecord{}, 10, "Scan", other_addr_), 0);

  auto pair = [](uint32_t task, uint32_t machine) { return proto::encode_task_pair({task, machine}); };
  auto result = [](uint32_t task, uint32_t machine) {
    char name[40];
    std::snprintf(name, sizeof name, "/results/%08x%08x.rsp", task, machine);
    return proto::encode_result_ready({task, name});
  };
  auto package = [&](uint32_t task, uint32_t machine) {
    char name[40];
    std::snprintf(name, sizeof name, "/%08x%08x.xip", task, machine);
    const std::string path = server_->paths().pending_tasks_dir + name;
    std::vector<uint8_t> data(path.begin(), path.end());
    data.push_back(0);
    return data;
  };
  auto stop_notice = [](uint32_t machine, const char* name) {
    proto::InformRecord inform;
    inform.machine.name = name;
    inform.machine.machine_id = machine;
    return proto::encode_inform(inform);
  };
  // An older agent's full body: the record without its address.
  auto old_stop_notice = [](uint32_t machine, const char* name) {
    proto::MachineRecord rec;
    rec.name = name;
    rec.machine_id = machine;
    auto data = proto::encode_machine(rec);
    data.resize(320);
    return data;
  };
  constexpr int32_t kRefused = proto::kStatusFailed;
  constexpr int32_t kUnanswered = QCOMM_RELEASED;
  struct Case {
    const char* what;
    uint32_t id;
    std::vector<uint8_t> data;
    int32_t answer;  // kRefused, or what a taken message is answered
  };
  // Every case is sent by machine A.
  const Case cases[] = {
      {"8002 for B's task", proto::kMsgTaskSentToClient, pair(kTaskB, kB), kRefused},
      {"8002 for B's task under A", proto::kMsgTaskSentToClient, pair(kTaskB, kA), kRefused},
      {"8003 for B's task", proto::kMsgTaskStarted, pair(kTaskB, kB), kRefused},
      {"8001 for B's task", proto::kMsgTaskNotSentToClient, pair(kTaskB, kB), kRefused},
      {"8004 for B's task", proto::kMsgTaskFailedClientBusy, pair(kTaskB, kB), kRefused},
      {"20100 for B's task", proto::kMsgTaskRoutedRunning, pair(kTaskB, kB), kRefused},
      {"8900 for B's task", proto::kMsgTaskProgressForward, pair(kTaskB, kB), kRefused},
      {"8900 for a task nobody was sent", proto::kMsgTaskProgressForward, pair(0x777, kA), kRefused},
      {"15002 for B's task", proto::kMsgTaskPackageTaken, proto::encode_package_taken({1, kTaskB, kB}), kRefused},
      {"8190 with B's result", proto::kMsgTaskResultReady, result(kTaskB, kB), kRefused},
      {"8192 for B's task under A", proto::kMsgTaskResultReadyErrors, result(kTaskB, kA), kRefused},
      {"15001 deleting B's package", proto::kMsgDeletePackageFile, package(kTaskB, kB), kRefused},
      {"15001 deleting a file of no machine", proto::kMsgDeletePackageFile, {'/', 'e', 't', 'c', '/', 'x', 0}, kRefused},
      {"31002 with B's report", proto::kMsgAvsReportReady, proto::encode_machine_path({kB, "/r/b.xip"}), kRefused},
      {"108050 stopping B", proto::kMsgClientDown, stop_notice(kB, "BRAVO"), kRefused},
      {"8050 stopping B", proto::kMsgClientDownOld, old_stop_notice(kB, "BRAVO"), kRefused},
      // What A says of itself is taken.
      {"8001 for A's task", proto::kMsgTaskNotSentToClient, pair(kTaskA, kA), kUnanswered},
      {"8002 for A's task", proto::kMsgTaskSentToClient, pair(kTaskA, kA), 1},
      {"8003 for A's task", proto::kMsgTaskStarted, pair(kTaskA, kA), 1},
      {"8900 for A's task", proto::kMsgTaskProgressForward, pair(kTaskA, kA), kUnanswered},
      {"15002 for A's task", proto::kMsgTaskPackageTaken, proto::encode_package_taken({1, kTaskA, kA}), 1},
      {"15001 deleting A's package", proto::kMsgDeletePackageFile, package(kTaskA, kA), 1},
      {"31002 with A's report", proto::kMsgAvsReportReady, proto::encode_machine_path({kA, "/r/a.xip"}), kUnanswered},
      {"8190 with A's result", proto::kMsgTaskResultReady, result(kTaskA, kA), 1},
      {"8190 with A's result again", proto::kMsgTaskResultReady, result(kTaskA, kA), kRefused},
      // A notice naming no machine (id 0) stops the sender's own, whatever name it gives.
      {"8050 naming no machine", proto::kMsgClientDownOld, old_stop_notice(0, "BRAVO"), 1},
      {"108050 naming no machine", proto::kMsgClientDown, stop_notice(0, "BRAVO"), 1},
  };
  const uint64_t reports_before = server_->avs_report_serial();
  for (const auto& c : cases) {
    EXPECT_EQ(send_from(from_a, c.id, c.data), c.answer) << c.what;
  }
  // B's task and B are as they were; A's task finished and A went offline.
  for (const auto& r : table.records()) {
    if (r.machine_id == kB) {
      EXPECT_EQ(r.state(), 0xC04u);
      EXPECT_EQ(r.countdown, 10);
    } else {
      EXPECT_EQ(r.state(), 0xC20u);
    }
  }
  EXPECT_TRUE(server_->machines().IsMachineOnline(kB));
  EXPECT_FALSE(server_->machines().IsMachineOnline(kA));
  EXPECT_EQ(server_->avs_report_serial(), reports_before + 1);
  // B's own stop notice is taken.
  EXPECT_EQ(send_from(from_b, proto::kMsgClientDown, stop_notice(kB, "BRAVO")), 1);
  EXPECT_FALSE(server_->machines().IsMachineOnline(kB));
  // A result A may send, from a folder whose name would forge a log line: the
  // fetch fails (A serves no files), and its line keeps the name on one line.
  constexpr uint32_t kTaskA2 = 0x10000052;
  ASSERT_EQ(table.AddActiveTask(kA, kTaskA2, 8100, proto::SchedEventRecord{}, 10, "Scan", agent_addr_), 0);
  EXPECT_EQ(send_from(from_a, proto::kMsgTaskResultReady,
                      proto::encode_result_ready({kTaskA2, "/r\nVRSERVER: forged/1000005200a11ce0.rsp"})),
            1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (log_count("1000005200a11ce0.rsp\" from") == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(log_count("result file \"/r\\x0aVRSERVER: forged/1000005200a11ce0.rsp\" from"), 1u);
  EXPECT_EQ(log_count("\nVRSERVER: forged"), 0u);
  // One line per handler and minute for all of A's refusals.
  const std::string a = format_ipv4(agent_addr_);
  EXPECT_EQ(log_count("task answer 8002 from " + a + " refused: it names another machine"), 1u);
  EXPECT_EQ(log_count("message 15001 from " + a + " refused: it names machine 00000B0B, registered there: 00A11CE0"),
            1u);
  EXPECT_EQ(log_count("stop notice 108050 from " + a + " refused: it names machine 00000B0B"), 1u);
  EXPECT_EQ(log_count("from " + a + " refused"), 3u);
  (void)QcommClose(from_a);
  (void)QcommClose(from_b);
}

// An older agent's alert becomes a box on the administrator's screen: one per
// machine and minute, however often the machine sends it.
TEST_F(SecurityPayloadIds, AnOlderAgentsAlertBoxIsShownAtMostOncePerMinute) {
  QcommHandle from_a = nullptr, from_b = nullptr;
  ASSERT_NO_FATAL_FAILURE(console_and_two_agents(9312, 9313, &from_a, &from_b));
  ASSERT_EQ(register_from(from_a, server_addr_, "ALPHA", 0x00A11CE1), 1);
  ASSERT_EQ(register_from(from_b, server_addr_, "BRAVO", 0x00000B0C), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send_from(from_a, proto::kMsgAlertFromOldAgent), 1) << i;
  EXPECT_EQ(send_from(from_b, proto::kMsgAlertFromOldAgent), 1);
  // The boxes reach the console in the order of the notices: once B's has
  // come, every box of A's has too.
  auto last_names_b = [&] {
    std::lock_guard lock(got_mu_);
    const auto it = got_.find(proto::kMsgOldAgentAlertNotice);
    if (it == got_.end()) return false;
    const std::string text(it->second.begin(), it->second.end());
    return text.find(format_ipv4(other_addr_)) != std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!last_names_b() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(last_names_b());
  EXPECT_EQ(count_of(proto::kMsgOldAgentAlertNotice), 2);
  (void)QcommClose(from_a);
  (void)QcommClose(from_b);
}

}  // namespace
}  // namespace vr::server
