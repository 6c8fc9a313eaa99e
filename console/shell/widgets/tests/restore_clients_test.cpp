// Restoring and deleting deleted clients: each chosen record goes to the
// server's side in order, and only the clients it took are logged.
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/testing/temp_dir.h"
#include "common/port/log_file.h"
#include "common/proto/machine_records.h"
#include "console/shell/widgets/restore_clients.h"

namespace vr::console {
namespace {

// Drives SendDeletedClients with a fake sender and a log file in a temporary directory, then
// checks the returned count, the orders received and the log text. Records built by client() reach
// the lambda from TestServer::Sender, which stores them and answers 1 or -1, and that answer
// decides whether a client is counted and logged. SetUp has to point the log at the file that
// log_text() reads back, since the two share nothing but that path.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// The server side of the sends: records every order, answers -1 for machine id
// 666, or `unreachable` (a qcomm failure) for every order when set.
struct TestServer {
  struct Seen {
    DeletedClientAction action;
    proto::MachineRecord record;
  };
  std::vector<Seen> seen;
  std::optional<int32_t> unreachable;

  DeletedClientSender Sender() {
    // The lambda keeps a pointer to this TestServer, so the server must outlive the sender. It
    // reads `unreachable` on each call, so a value set after Sender() still takes effect.
    return [this](DeletedClientAction action, const proto::MachineRecord& r) -> int32_t {
      // Returns before the push, so an order that fails this way leaves no trace in `seen`.
      if (unreachable) return *unreachable;
      seen.push_back({action, r});
      return r.machine_id != 666 ? 1 : -1;
    };
  }
};

class RestoreClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.set_path(dir_ / "kvtgui.log");
    log_.set_echo(false);
  }
  // Opens the file anew on each call. A file that does not exist gives an empty string, the same
  // as an empty log.
  std::string log_text() {
    std::ifstream in(dir_ / "kvtgui.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Declared before log_, so the log is destroyed first, while its directory object still exists.
  vr::testing::TempDir dir_{"restore"};
  LogFile log_;
  TestServer peer_;
};

proto::MachineRecord client(const char* name, uint32_t id, uint32_t address) {
  proto::MachineRecord r;
  r.name = name;
  r.machine_id = id;
  r.ipv4 = address;
  r.deleted = 1;
  r.os_name = "Linux";
  return r;
}

TEST_F(RestoreClientsTest, RestoreAndDeleteSendTheRecordsAndLogWhatWasTaken) {
  const std::vector<proto::MachineRecord> clients = {client("alpha", 1, ip(10, 0, 0, 5)),
                                                     client("refused", 666, ip(10, 0, 0, 6)),
                                                     client("gamma", 3, 0)};
  // The -1 for machine id 666 lowers the count to 2 but does not stop the loop: gamma, after it,
  // is still sent.
  EXPECT_EQ(SendDeletedClients(peer_.Sender(), DeletedClientAction::kRestore, clients, log_), 2);
  EXPECT_EQ(SendDeletedClients(peer_.Sender(), DeletedClientAction::kDeleteForGood, {clients[0]}, log_), 1);
  ASSERT_EQ(peer_.seen.size(), 4u);
  const DeletedClientAction actions[] = {DeletedClientAction::kRestore, DeletedClientAction::kRestore,
                                         DeletedClientAction::kRestore, DeletedClientAction::kDeleteForGood};
  const proto::MachineRecord sent[] = {clients[0], clients[1], clients[2], clients[0]};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(peer_.seen[i].action, actions[i]) << i;
    EXPECT_EQ(peer_.seen[i].record, sent[i]) << i;
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("Client alpha (10.0.0.5) was RESTORED from deleted state."), std::string::npos) << log;
  EXPECT_NE(log.find("Client gamma (0.0.0.0) was RESTORED from deleted state."), std::string::npos) << log;
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
  EXPECT_NE(log.find("Client alpha (10.0.0.5) was permanentely deleted."), std::string::npos) << log;
}

TEST_F(RestoreClientsTest, NamesAreNeverFormats) {
  // A name passed on as a printf format would have its %s and %n acted on; here it must come out
  // letter for letter.
  const auto line = DeletedClientLogLine(DeletedClientAction::kRestore, client("%s%n%x", 9, ip(1, 2, 3, 4)));
  EXPECT_EQ(line, QStringLiteral("Client %s%n%x (1.2.3.4) was RESTORED from deleted state."));
  EXPECT_EQ(SendDeletedClients(peer_.Sender(), DeletedClientAction::kRestore, {client("%s%n%x", 9, ip(1, 2, 3, 4))},
                               log_),
            1);
  EXPECT_NE(log_text().find("Client %s%n%x (1.2.3.4) was RESTORED"), std::string::npos);
}

TEST_F(RestoreClientsTest, AnUnreachableServerTakesNothing) {
  peer_.unreachable = -2;  // no answer from the server
  EXPECT_EQ(SendDeletedClients(peer_.Sender(), DeletedClientAction::kRestore, {client("alpha", 1, 1)}, log_), 0);
  EXPECT_TRUE(peer_.seen.empty());
  EXPECT_EQ(log_text(), "");
}

}  // namespace
}  // namespace vr::console
