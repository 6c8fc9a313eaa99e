// Who may send each id the dispatcher takes.
#include <gtest/gtest.h>

#include "server/core/tests/dispatcher_fixture.h"

namespace vr::server {
namespace {

using testing::ConsoleMode;
using testing::DispatcherTest;
namespace fs = std::filesystem;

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
  forget();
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
  // The start-up alert scan tells a logged-in console it ended with an empty
  // 8092; on a busy machine that comes after the login. A stranger's message
  // that reached the console would carry a machine.
  for (const auto& m : console_messages()) {
    if (m.id == proto::kMsgClientsChanged && m.data.empty()) continue;
    ADD_FAILURE() << m.id << " reached the console";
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
