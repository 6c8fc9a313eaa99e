// The dispatcher's fetches of files named for "Temp".
#include <gtest/gtest.h>

#include "server/core/tests/dispatcher_fixture.h"

namespace vr::server {
namespace {

using testing::ConsoleMode;
using testing::DispatcherTest;
namespace fs = std::filesystem;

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
    return vr::testing::wait_until([&] { return fetched(i) && server_->workers().running() == 0; },
                                   std::chrono::seconds(10));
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
