// Restoring and deleting deleted clients against a test server endpoint: the
// messages carry the 324-byte machine record, taken clients are logged.
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/testing/temp_dir.h"
#include "common/port/log_file.h"
#include "common/proto/machine_records.h"
#include "console/shell/widgets/restore_clients.h"

namespace vr::console {
namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// The server side: records every message, answers -1 for machine id 666.
struct TestServer {
  struct Seen {
    uint32_t id;
    std::vector<uint8_t> data;
  };
  std::mutex mu;
  std::vector<Seen> seen;

  static int32_t on_message(void* context, uint32_t, uint32_t, uint32_t id, uint32_t length,
                            const void* data) {
    auto* self = static_cast<TestServer*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> copy(bytes, bytes + length);
    proto::MachineRecord r;
    const bool ok = proto::decode_machine(copy, &r);
    std::lock_guard lock(self->mu);
    self->seen.push_back({id, std::move(copy)});
    return ok && r.machine_id != 666 ? 1 : -1;
  }
};

class RestoreClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint32_t block = static_cast<uint32_t>(::getpid()) % 200 + 20;
    server_addr_ = ip(127, 128, block, 1);
    server_ = QcommOpenOn(server_addr_, kServerPort, 0);
    ASSERT_NE(server_, nullptr);
    ASSERT_EQ(QcommSetCallback(server_, &TestServer::on_message, &peer_), -3);
    console_ = QcommOpenOn(ip(127, 128, block, 2), 0, 0);
    ASSERT_NE(console_, nullptr);
    log_.set_path(dir_ / "kvtgui.log");
    log_.set_echo(false);
  }
  void TearDown() override {
    if (console_) QcommClose(console_);
    if (server_) QcommClose(server_);
  }
  std::string log_text() {
    std::ifstream in(dir_ / "kvtgui.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  vr::testing::TempDir dir_{"restore"};
  LogFile log_;
  TestServer peer_;
  uint32_t server_addr_ = 0;
  QcommHandle server_ = nullptr;
  QcommHandle console_ = nullptr;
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
  EXPECT_EQ(SendDeletedClients(console_, server_addr_, DeletedClientAction::kRestore, clients, log_), 2);
  EXPECT_EQ(SendDeletedClients(console_, server_addr_, DeletedClientAction::kDeleteForGood,
                               {clients[0]}, log_), 1);
  {
    std::lock_guard lock(peer_.mu);
    ASSERT_EQ(peer_.seen.size(), 4u);
    const uint32_t ids[] = {8138, 8138, 8138, 8121};
    const proto::MachineRecord sent[] = {clients[0], clients[1], clients[2], clients[0]};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(peer_.seen[i].id, ids[i]) << i;
      ASSERT_EQ(peer_.seen[i].data.size(), 324u) << i;
      proto::MachineRecord r;
      ASSERT_TRUE(proto::decode_machine(peer_.seen[i].data, &r));
      EXPECT_EQ(r, sent[i]) << i;
    }
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("Client alpha (10.0.0.5) was RESTORED from deleted state."), std::string::npos) << log;
  EXPECT_NE(log.find("Client gamma (0.0.0.0) was RESTORED from deleted state."), std::string::npos) << log;
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
  EXPECT_NE(log.find("Client alpha (10.0.0.5) was permanentely deleted."), std::string::npos) << log;
}

TEST_F(RestoreClientsTest, NamesAreNeverFormats) {
  const auto line = DeletedClientLogLine(DeletedClientAction::kRestore, client("%s%n%x", 9, ip(1, 2, 3, 4)));
  EXPECT_EQ(line, QStringLiteral("Client %s%n%x (1.2.3.4) was RESTORED from deleted state."));
  EXPECT_EQ(SendDeletedClients(console_, server_addr_, DeletedClientAction::kRestore,
                               {client("%s%n%x", 9, ip(1, 2, 3, 4))}, log_), 1);
  EXPECT_NE(log_text().find("Client %s%n%x (1.2.3.4) was RESTORED"), std::string::npos);
}

TEST_F(RestoreClientsTest, AnUnreachableServerTakesNothing) {
  QcommClose(server_);
  server_ = nullptr;
  EXPECT_EQ(SendDeletedClients(console_, server_addr_, DeletedClientAction::kRestore,
                               {client("alpha", 1, 1)}, log_), 0);
  EXPECT_EQ(log_text(), "");
}

}  // namespace
}  // namespace vr::console
