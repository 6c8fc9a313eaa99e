// Garbage on the wire to the real server and agent: every message id of the
// catalogue with lengths from 0 to the largest, filled with random bytes, from a
// stranger and from a sender each program accepts (the logged-in console for
// the server, the server for the agent); then frames cut short, lengths beyond
// the largest, hellos that are not hellos and plain random bytes. Afterwards
// both still answer a well-formed message, and neither reported a sanitizer
// error. The seed is printed (VR_CRASH_SEED repeats a run).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_util.h"
#include "common/crypto/des_cbc.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "qcomm/qcomm.h"
#include "qcomm/tests/test_support.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"
#include "tests/e2e/robust/crash_support.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;
using qcomm::test::hello_bytes;
using qcomm::test::message_bytes;
using qcomm::test::RawClient;
using qcomm::test::operator+;

// This scenario's addresses: 127.115.<110..209>.x.
const LoopbackBlock kNet{115, static_cast<uint8_t>(110 + ::getpid() % 100)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgent = kNet.host(3);
const uint32_t kStranger = kNet.host(66);
const uint32_t kLateAgent = kNet.host(67);

// Data lengths: empty, one byte, short of every record, some records' own sizes
// (u32, task pair, group, event, machine, inform) and the largest a message may
// carry.
constexpr std::array<uint32_t, 9> kLengths = {0, 1, 3, 4, 8, 100, 312, 324, 65536};

// Messages an accepted console is not sent here: they would log it off, change
// the password or stop the server, which is what they are for.
const std::set<uint32_t> kNotFromTheConsole = {8100, 8103, 8110, 8922, 8925};

int32_t answer_everything(void*, uint32_t, uint32_t, uint32_t, uint32_t, const void*) { return 1; }

std::vector<uint32_t> catalogue_ids() {
  std::vector<uint32_t> ids;
  for (uint32_t id = 0; id < 200000; ++id) {
    if (proto::message_name(id) != "unknown") ids.push_back(id);
  }
  return ids;
}

struct Stream {
  const char* what;
  QcommHandle from;
  uint32_t to;
  uint32_t port;
  const std::set<uint32_t>* skip;
};

class WireGarbage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }
  TempDir tmp_{"vr_e2e_wire_garbage"};
};

bool sanitizer_report(const std::string& text) {
  return text.find("AddressSanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos ||
         text.find("LeakSanitizer") != std::string::npos;
}

TEST_F(WireGarbage, ServerAndAgentStillAnswerAfterEveryKindOfGarbage) {
  const uint32_t seed = crash_seed();
  std::printf("wire garbage: seed %u (VR_CRASH_SEED=%u repeats it)\n", seed, seed);
  std::mt19937 rng(seed);

  const std::string home = tmp_.sub("server");
  fs::create_directories(home);
  auto server = Machines(tmp_).start_server(kServer, home);
  ASSERT_TRUE(server);
  auto agent = start_agent_machine(tmp_, kAgent, kServer, "garbage");
  ASSERT_TRUE(agent);
  ASSERT_TRUE(wait_until([&] { return agent_stored_id(agent_home_of(tmp_, kAgent)) != 0; }, Ms(20000)))
      << read_text(home + "/vrserver.log");

  QcommHandle console = QcommOpenOn(kConsole, 8300, port_offset());
  QcommHandle as_server = QcommOpenOn(kServer, 8301, port_offset());
  QcommHandle stranger = QcommOpenOn(kStranger, 8300, port_offset());
  ASSERT_TRUE(console && as_server && stranger);
  // Each answers what the programs send back (8160 to the server, the server's
  // notices to the console), as the real peers do.
  for (QcommHandle h : {console, as_server, stranger}) {
    ASSERT_GE(QcommSetCallback(h, answer_everything, nullptr), QCOMM_RELEASED_WAIT);
    ASSERT_EQ(QcommSetTimeout(h, 1, 3000), 0);
  }
  const auto login = crypto::EncryptPassword("");
  ASSERT_EQ(QcommSend(console, kServer, 8200, 8100, static_cast<uint32_t>(login.size()), login.data()), 1);

  // Every id with every length: four streams, each in two halves at once.
  const auto ids = catalogue_ids();
  ASSERT_GT(ids.size(), 100u);
  const std::set<uint32_t> none;
  const std::vector<Stream> streams = {{"console to server", console, kServer, 8200, &kNotFromTheConsole},
                                       {"stranger to server", stranger, kServer, 8200, &none},
                                       {"server to agent", as_server, kAgent, 8100, &none},
                                       {"stranger to agent", stranger, kAgent, 8100, &none}};
  std::vector<std::vector<uint8_t>> fill;
  for (uint32_t length : kLengths) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    fill.push_back(std::move(bytes));
  }
  std::atomic<size_t> sent{0};
  std::mutex mu;
  std::vector<std::string> timed_out;
  auto send_half = [&](const Stream& s, size_t half) {
    for (size_t i = half; i < ids.size(); i += 2) {
      const uint32_t id = ids[i];
      if (s.skip->count(id)) continue;
      for (const auto& data : fill) {
        const auto began = std::chrono::steady_clock::now();
        const int32_t r = QcommSend(s.from, s.to, s.port, id, static_cast<uint32_t>(data.size()), data.data());
        ++sent;
        const auto took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - began).count();
        if (r == QCOMM_TIMEOUT || took > 500) {
          std::lock_guard lock(mu);
          timed_out.push_back(std::string(s.what) + " " + std::to_string(id) + "/" + std::to_string(data.size()) +
                              " " + std::to_string(r) + " " + std::to_string(took) + " ms");
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (const Stream& s : streams) {
    for (size_t half = 0; half < 2; ++half) threads.emplace_back(send_half, s, half);
  }
  for (auto& t : threads) t.join();
  for (const auto& t : timed_out) std::printf("slow: %s\n", t.c_str());

  // Broken frames, from the stranger's address and an accepted one.
  const auto hello = hello_bytes(0x4D4F4351, 1, 0, 8300);
  std::vector<uint8_t> random_bytes(3000);
  for (auto& b : random_bytes) b = static_cast<uint8_t>(rng());
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> broken = {
      {"random bytes", random_bytes},
      {"text", {'G', 'E', 'T', ' ', '/', '\r', '\n', '\r', '\n'}},
      {"hello cut short", std::vector<uint8_t>(hello.begin(), hello.begin() + 7)},
      {"frame cut short", hello + std::vector<uint8_t>{0x51, 0x4D, 1, 0, 5, 0}},
      {"data cut short", hello + message_bytes(0x4D51, 1, 1, 8060, {1, 2, 3}, 1000)},
      {"length beyond the largest", hello + message_bytes(0x4D51, 1, 1, 8060, {}, 65537)},
      {"length of 4 GiB", hello + message_bytes(0x4D51, 1, 1, 108041, {}, 0xFFFFFFFFu)},
      {"wrong marker", hello + message_bytes(0x1234, 1, 1, 8060, {}, 0)},
      {"unknown kind", hello + message_bytes(0x4D51, 7, 1, 8060, {}, 0)},
      {"random after a hello", hello + random_bytes},
  };
  size_t broken_sent = 0;
  for (const uint32_t from : {kStranger, kConsole}) {
    for (const auto& [target, port] : {std::pair{kServer, 8200u}, std::pair{kAgent, 8100u}}) {
      for (const auto& [what, bytes] : broken) {
        RawClient raw(from, target, static_cast<uint16_t>(real_port(port)));
        ASSERT_TRUE(raw.connected()) << what;
        (void)raw.write(bytes);
        (void)raw.read(64, 20);
        ++broken_sent;
      }
    }
  }
  std::printf("wire garbage: %zu messages (%zu slow), %zu broken connections\n", sent.load(), timed_out.size(),
              broken_sent);

  // Both still answer: a new agent registers, the agent answers its server.
  QcommHandle late = QcommOpenOn(kLateAgent, 8100, port_offset());
  ASSERT_NE(late, nullptr);
  proto::InformRecord inform;
  inform.kind = proto::kInformKindFull;
  inform.machine.name = "LATE";
  inform.machine.machine_id = 0x4C415445;
  inform.machine.os_name = "Linux test";
  const auto inform_data = proto::encode_inform(inform);
  EXPECT_EQ(QcommSend(late, kServer, 8200, 108041, static_cast<uint32_t>(inform_data.size()), inform_data.data()), 1);
  const uint8_t loopback[4] = {0x01, 0x00, 0x00, 0x7F};
  EXPECT_EQ(QcommSend(as_server, kAgent, 8100, 8030, sizeof loopback, loopback), 1);
  EXPECT_TRUE(server->running()) << server->output();
  EXPECT_TRUE(agent->running()) << agent->output();
  EXPECT_FALSE(sanitizer_report(server->output())) << server->output();
  EXPECT_FALSE(sanitizer_report(agent->output())) << agent->output();

  for (QcommHandle h : {late, console, as_server, stranger}) QcommClose(h);
  EXPECT_EQ(agent->stop(Ms(20000)), 0) << agent->output();
  EXPECT_EQ(server->stop(Ms(20000)), 0) << server->output();
  EXPECT_FALSE(sanitizer_report(server->output())) << server->output();
  EXPECT_FALSE(sanitizer_report(agent->output())) << agent->output();
}

}  // namespace
}  // namespace vr::e2e
