// The request dispatcher: 8060's status follows the outcome of its file reply,
// 8181's reply is repeated until taken, console-only messages are refused from
// other senders, file names from messages stay inside their folders, the
// antivirus report, the settings tool and the password change.
#include <gtest/gtest.h>

#include "server/core/tests/dispatcher_fixture.h"

namespace vr::server {
namespace {

using testing::ConsoleMode;
using testing::DispatcherTest;
namespace fs = std::filesystem;

TEST_F(DispatcherTest, ClientListStatusFollowsTheReply) {
  start_console(ConsoleMode::kRelease);
  ASSERT_EQ(login(console_), 1);

  // The reply is taken and released unanswered: delivered, 1.
  EXPECT_EQ(send_from(console_, proto::kMsgGetClients), 1);
  EXPECT_EQ(count_of(proto::kMsgGetClients), 1);
  const std::string reply_path = last_text(proto::kMsgGetClients);
  EXPECT_TRUE(is_console_file(reply_path, "machines.dat.xtmp")) << reply_path;
  std::vector<PackedMemberInfo> members;
  ASSERT_EQ(PackageList(reply_path, &members), 1);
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
    // The repeats run on a worker of the server: once it has ended no more come.
    ASSERT_TRUE(wait_workers_idle());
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
  EXPECT_EQ(count_of(proto::kMsgGetClients), 0);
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
      forget(proto::kMsgAvsReport);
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
  qcomm::testing::ScriptedPeer agent(agent_addr_, proto::kAgentPort, 0,
                                     [&](qcomm::testing::ScriptedPeer& peer, const qcomm::testing::Received& m) {
                                       if (m.id != proto::kMsgAvsReport) return;
                                       (void)send_from(peer.ep(), proto::kMsgAvsReportReady,
                                                       proto::encode_avs_package_notice({kMachineId, theirs}));
                                     });
  ASSERT_NE(agent.ep(), nullptr);
  proto::InformRecord inform;
  inform.machine.name = "ASKED";
  inform.machine.machine_id = kMachineId;
  ASSERT_EQ(send_from(agent.ep(), proto::kMsgClientRegister, proto::encode_inform(inform)), 1);
  ASSERT_EQ(send_from(console_, proto::kMsgAvsReport, proto::encode_u32(kMachineId)), 1);
  const auto data = wait_for(proto::kMsgAvsReport, std::chrono::milliseconds(10000));
  agent.stop();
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
  EXPECT_TRUE(vr::testing::wait_until([&] { return !(got = read_text_file(args_file).value_or("")).empty(); },
                                      std::chrono::seconds(4)));
  // Every word arrives as it was sent: no shell expanded or split it.
  EXPECT_EQ(got, "/export\n$(id);touch\nx\n");
  EXPECT_FALSE(fs::exists(dir_ / "x"));

  // The stop tells the console 8923 rather than 8104.
  server_->ServerStop();
  const auto notice = wait_for(proto::kMsgServerStoppingForImport, std::chrono::milliseconds(3000));
  EXPECT_TRUE(notice.has_value());
  EXPECT_EQ(count_of(proto::kMsgServerStopping), 0);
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
  EXPECT_TRUE(vr::testing::wait_until([&] { return server_->stop_requested(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(server_->import_restart_pending());
  EXPECT_EQ(read_text_file(server_->paths().import_file).value_or(""), "settings");
  EXPECT_TRUE(fs::is_directory(server_->paths().import_dir));
  std::string got;
  EXPECT_TRUE(vr::testing::wait_until([&] { return !(got = read_text_file(args_file).value_or("")).empty(); },
                                      std::chrono::seconds(4)));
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
  // 8105 went to the other console, not this one: once the server has sent it
  // (its send ends as the other console closes), this one has none.
  (void)QcommClose(other);
  ASSERT_TRUE(vr::testing::wait_until(
      [&] { return log_count("took over from " + format_ipv4(other_addr_)) > 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(count_of(proto::kMsgConsoleTakenOver), 0);
}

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


}  // namespace
}  // namespace vr::server
