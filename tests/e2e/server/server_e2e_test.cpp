// The real vrserver with consoles and an agent played by vrpeer on their own
// loopback addresses, and the server machine's file transfer played by
// "vrqft serve": first start, agent registration, console login, the client list
// through 8060 and the file transfer, takeover by a second console, and a clean
// stop on SIGTERM that leaves the machine in machines.dat.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/crypto/des_cbc.h"
#include "common/packed/packed_file.h"
#include "common/proto/machine_records.h"
#include "common/proto/task_records.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// This scenario's addresses: 127.93.<1..200>.x, a block no other test and not the
// demo uses; the third part comes from the process id, as another build tree on
// the machine may run this scenario at the same moment.
const LoopbackBlock kNet{93, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsoleA = kNet.host(2);
const uint32_t kAgent = kNet.host(3);
const uint32_t kConsoleB = kNet.host(4);

class ServerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    home_ = tmp_.sub("server");
    fs::create_directories(home_);
  }

  // Sends one message with vrpeer from `from`; the status it printed.
  std::string send(uint32_t from, uint32_t id, std::vector<std::string> items = {}) {
    return machines_.send_to_server(from, kServer, id, items);
  }

  std::string inform_file(const std::string& name, uint32_t id) {
    proto::InformRecord inform;
    inform.kind = proto::kInformKindFull;
    inform.machine.name = name;
    inform.machine.machine_id = id;
    inform.machine.agent_version = 0x2060001;
    inform.machine.os_name = "Linux test";
    inform.machine.parent_server = kServer;
    const std::string path = tmp_.sub(name + ".inform");
    EXPECT_TRUE(write_file_atomic(path, proto::encode_inform(inform)));
    return path;
  }

  TempDir tmp_{"vr_e2e_server"};
  Machines machines_{tmp_, "root"};
  std::string home_;
};

TEST_F(ServerE2E, FirstStartRegistrationLoginClientListTakeoverAndStop) {
  auto server = machines_.start_server(kServer, home_);
  ASSERT_TRUE(server);

  // First start: the template with the values written back, the data files and folders.
  const auto empty = crypto::EncryptPassword("");
  std::string empty_block = to_hex(empty.data(), empty.size());
  for (auto& c : empty_block) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(read_text(home_ + "/vrserver.ini"),
            "[General]\nSelfCheck\t= 0\n\n"
            "[Security]\nEncryptedPassword\t= " + empty_block + "\n\n"
            "[Alert]\n"
            "SMTPServer=\"please enter your smtp server address here\"\n"
            "SMTPPort=25\n"
            "Greetings=\"This is an automated alert from Vestrel Duridovada Server\"\n"
            "From=\"please enter your e-mail address here\"\n"
            "\n[ServerData]\nCurrentTaskID\t= 268435456\n");
  for (const char* d : {"Pending Tasks", "Task Results", "Task Templates", "Alerts", "Temp", "Avs"}) {
    EXPECT_TRUE(fs::is_directory(home_ + "/" + d)) << d;
  }
  EXPECT_TRUE(fs::is_regular_file(home_ + "/machines.dat"));

  // The server machine's file transfer, serving the server's folder to the consoles.
  auto qft = machines_.serve_files(kServer, home_, {{kConsoleA, kConsoleB}});
  ASSERT_TRUE(qft);

  // Console A logs in with the empty password's block.
  auto console_a = machines_.listen(kConsoleA, 8300);
  ASSERT_TRUE(console_a);
  const std::string block_hex = console_login_item();
  EXPECT_EQ(send(kConsoleA, 8100, {"hex:" + std::string(64, '0')}), "9092");
  ASSERT_EQ(send(kConsoleA, 8100, {block_hex}), "1");

  // An agent registers (108041) and reports (108040): the console gets the notice.
  const std::string inform = inform_file("E2EHOST", 0x0A0B0C0D);
  EXPECT_EQ(send(kAgent, 108041, {"@" + inform}), "1");
  EXPECT_EQ(send(kAgent, 108040, {"@" + inform}), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_a->output(), 108040).empty(); }, Ms(10000)))
      << console_a->output();
  proto::InformRecord notice;
  ASSERT_TRUE(proto::decode_inform(peer_messages(console_a->output(), 108040).front(), &notice));
  EXPECT_EQ(notice.machine.name, "E2EHOST");

  // The client list: 8060 answered 1 once the reply was taken; the reply names the
  // packed file, which the console fetches through the file transfer and decodes.
  ASSERT_EQ(send(kConsoleA, 8060), "1");
  const std::string remote = peer_message_text(console_a->output(), 8060);
  EXPECT_TRUE(is_console_file(remote, home_, "machines.dat.xtmp")) << remote;
  const std::string local = tmp_.sub("machines.dat.xtmp");
  const ToolResult got = run_tool(bin_path("vrqft"), {"get", addr_text(kServer), remote, local, "--local-port", "7301"},
                                  machines_.env(kConsoleA), Ms(20000));
  ASSERT_EQ(got.exit_code, 0) << got.output;
  fs::create_directories(tmp_.sub("unpacked"));
  ASSERT_EQ(PackageExtract(local, tmp_.sub("unpacked")), 1);
  const auto list = read_file(tmp_.sub("unpacked/machines.dat"));
  ASSERT_TRUE(list);
  size_t trailing = 0;
  const auto machines = proto::decode_machine_file(*list, &trailing);
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0].name, "E2EHOST");
  EXPECT_EQ(machines[0].machine_id, 0x0A0B0C0Du);
  EXPECT_EQ(machines[0].ipv4, kAgent);
  EXPECT_GT(machines[0].countdown, 0);

  // A scheduled task: the server fetches the console's task file from the
  // console's machine through its file transfer, stores it under the new task id
  // and tells the console 9010 {task id, result}.
  const std::string console_dir = tmp_.sub("consoleA");
  fs::create_directories(console_dir);
  const std::string task_text = "[Root]\nName\t= e2e task\nParent\t= null\n";
  ASSERT_TRUE(write_file_atomic(console_dir + "/new.tsk", task_text));
  auto console_qft = machines_.serve_files(kConsoleA, console_dir, {{kServer}});
  ASSERT_TRUE(console_qft);
  proto::SchedEventRecord event;
  event.day = 1;
  event.month = 1;
  event.year = 2030;
  event.hour = 12;
  event.kind = 1;
  event.flags = 0xC01;
  event.name = "e2e";
  ByteWriter w;
  proto::encode_head(w, event);
  w.cstring(console_dir + "/new.tsk");
  const std::string create = tmp_.sub("create.bin");
  ASSERT_TRUE(write_file_atomic(create, w.data()));
  ASSERT_EQ(send(kConsoleA, 9010, {"@" + create}), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_a->output(), 9010).empty(); }, Ms(20000)))
      << console_a->output();
  const auto created = peer_messages(console_a->output(), 9010).front();
  EXPECT_EQ(to_hex(created.data(), created.size()), le32_hex(0x10000001) + le32_hex(0))
      << read_text(home_ + "/vrserver.log") << console_qft->output();
  EXPECT_EQ(read_text(home_ + "/Pending Tasks/10000001.tsk"), task_text);

  // A second console is refused, takes over on its retry, and A is told 8105
  // with B's address.
  auto console_b = machines_.listen(kConsoleB, 8300);
  ASSERT_TRUE(console_b);
  EXPECT_EQ(send(kConsoleB, 8100, {block_hex}), "9095");
  EXPECT_EQ(send(kConsoleB, 8100, {block_hex}), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_messages(console_a->output(), 8105).empty(); }, Ms(10000)))
      << console_a->output();
  const auto taken_over = peer_messages(console_a->output(), 8105).front();
  EXPECT_EQ(to_hex(taken_over.data(), taken_over.size()), le32_hex(kConsoleB));
  // A is no longer the console: its requests are refused.
  EXPECT_EQ(send(kConsoleA, 8060), "-1");

  // SIGTERM: the logged-in console gets 8104, the server ends cleanly and the
  // machine is in machines.dat.
  ASSERT_TRUE(server->signal(SIGTERM));
  const auto code = server->wait_exit(Ms(20000));
  ASSERT_TRUE(code.has_value()) << "vrserver did not stop";
  EXPECT_EQ(*code, 0) << server->output();
  EXPECT_EQ(peer_messages(console_b->output(), 8104).size(), 1u) << console_b->output();
  EXPECT_TRUE(peer_messages(console_a->output(), 8104).empty());
  const auto saved = read_file(home_ + "/machines.dat");
  ASSERT_TRUE(saved);
  const auto after = proto::decode_machine_file(*saved, &trailing);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].name, "E2EHOST");
  // The schedule and the task counter were saved.
  EXPECT_NE(read_text(home_ + "/vrserver.ini").find("CurrentTaskID\t= 268435457"), std::string::npos)
      << read_text(home_ + "/vrserver.ini");
  const auto sched_bytes = read_file(home_ + "/scheduler.dat");
  ASSERT_TRUE(sched_bytes);
  const auto events = proto::decode_sched_file(*sched_bytes, &trailing);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].task_id, 0x10000001u);
  EXPECT_EQ(events[0].name, "e2e");
  if (fs::exists(bin_path("vrdat"))) {
    const ToolResult dat = run_tool(bin_path("vrdat"), {"dump", home_ + "/machines.dat"});
    EXPECT_NE(dat.output.find("E2EHOST"), std::string::npos) << dat.output;
  }
  console_a->stop(Ms(5000));
  console_b->stop(Ms(5000));
  qft->stop(Ms(5000));
  console_qft->stop(Ms(5000));
}

}  // namespace
}  // namespace vr::e2e
