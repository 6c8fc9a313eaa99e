// A receiving process near its open-file limit: connections from many addresses
// that send a hello and nothing more, or a message and then nothing, fill the
// descriptors it may give to connections; a sender that comes after them is
// still answered at once (a silent connection, else an idle one, gives up its
// place), and the receiver keeps its reserve.
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qcomm/qcomm.h"
#include "qcomm/src/admission.h"
#include "qcomm/tests/test_support.h"
#include "tests/e2e/harness/harness.h"

namespace vr::qcomm::test {
namespace {

namespace fs = std::filesystem;
using e2e::Ms;

constexpr int kLimit = 200;  // the receiver's open-file limit
constexpr int kAddresses = 30;
constexpr int kPerAddress = 10;  // 300 connections: more than the limit

int open_descriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Raises this process's soft limit for the clients; false when the hard limit
// is too low for the test.
bool room_for_clients() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_max < 3 * kAddresses * kPerAddress) return false;
  rl.rlim_cur = rl.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// vrpeer listening on an address's port 8100 and answering 1, under an
// open-file limit of kLimit.
class QcommFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(e2e::bin_dir().empty()) << "VR_BIN_DIR is not set";
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
    if (!room_for_clients()) GTEST_SKIP() << "descriptor limit too low";
  }

  // `sweep_every_ms`: the receiver's sweep period (0: the library's own),
  // with a "sweep N" line after each sweep.
  void start_receiver(uint32_t addr, const char* name, uint32_t sweep_every_ms = 0) {
    tmp_ = std::make_unique<e2e::TempDir>(name);
    const std::string limit = "--nofile=" + std::to_string(kLimit) + ":" + std::to_string(kLimit);
    std::vector<std::string> args{limit, "--", e2e::bin_path("vrpeer"), "listen", "8100", "--answer", "1",
                                  "--timeout", "60"};
    if (sweep_every_ms != 0) {
      args.push_back("--sweep-every");
      args.push_back(std::to_string(sweep_every_ms));
    }
    receiver_ = e2e::Process::start({"/usr/bin/prlimit",
                                     args,
                                     {{"VR_MACHINE_ADDR", e2e::addr_text(addr)}},
                                     tmp_->path(),
                                     tmp_->sub("listen.out")});
    ASSERT_TRUE(receiver_);
    ASSERT_TRUE(e2e::wait_for_text(receiver_->output_path(), "listening", Ms(10000))) << receiver_->output();
    port_ = static_cast<uint16_t>(e2e::real_port(8100));
  }

  // Waits until the receiver made a sweep that began after this call: the
  // one after the next to be reported (the receiver reports sweep n before it
  // arms sweep n + 1).
  bool wait_for_a_later_sweep() {
    const std::string out = receiver_->output();
    const size_t at = out.rfind("\nsweep ");
    const uint64_t last = at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + 7, nullptr, 10);
    const std::string line = "\nsweep " + std::to_string(last + 2) + "\n";
    return e2e::wait_for_text(receiver_->output_path(), line, Ms(10000));
  }

  std::unique_ptr<e2e::TempDir> tmp_;
  std::unique_ptr<e2e::Process> receiver_;
  uint16_t port_ = 0;
};

TEST_F(QcommFlood, SilentConnectionsNearTheDescriptorLimitLeaveRoomForSenders) {
  const uint32_t R = ip(127, 115, 2, 1);
  ASSERT_NO_FATAL_FAILURE(start_receiver(R, "qcomm_flood"));
  auto& receiver = receiver_;
  const uint16_t port = port_;

  // The flood: every connection sends its hello, none a message.
  const auto hello = hello_bytes(0x4D4F4351, 1, 0, 8300);
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int a = 0; a < kAddresses; ++a) {
    for (int i = 0; i < kPerAddress; ++i) {
      flood.push_back(std::make_unique<RawClient>(ip(127, 115, 3, 10 + static_cast<uint32_t>(a)), R, port));
      if (flood.back()->connected()) (void)flood.back()->write(hello);
    }
  }
  // Senders right after it, well within the time a silent connection is given:
  // each is answered, none waits for the flood to time out.
  for (uint32_t s = 0; s < 5; ++s) {
    QcommHandle sender = QcommOpenOn(ip(127, 115, 4, 1 + s), 8300, e2e::port_offset());
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(QcommSetTimeout(sender, 1, 3000), 0);
    EXPECT_EQ(QcommSend(sender, R, 8100, 16500, 0, nullptr), 1) << "sender " << s;
    QcommClose(sender);
  }
  EXPECT_TRUE(receiver->running()) << receiver->output();
  const int fds = open_descriptors(receiver->pid());
  EXPECT_LE(fds, static_cast<int>(Admission::for_limit(kLimit).budget) + 16)
      << "the receiver went into its reserve";
  EXPECT_GT(fds, kLimit / 2) << "the flood did not reach the receiver";
  flood.clear();
  const std::string out = receiver->output();
  EXPECT_EQ(e2e::peer_messages(out, 16500).size(), 5u) << out;
  receiver->stop(Ms(5000));
}

// Connections that each had a message answered and then stay open (senders
// that keep their connection for later) fill the receiver's budget: a new
// sender takes the place of one of them, and a sender whose idle connection
// was taken sends again on a new one, its message taken once.
TEST_F(QcommFlood, IdleConnectionsGiveWayToNewSenders) {
  const uint32_t R = ip(127, 116, 220, 1);
  ASSERT_NO_FATAL_FAILURE(start_receiver(R, "qcomm_idle", 50));
  auto& receiver = receiver_;
  const uint16_t port = port_;

  // Endpoints closed however the test ends.
  struct Endpoints {
    std::vector<QcommHandle> all;
    ~Endpoints() {
      for (QcommHandle h : all) QcommClose(h);
    }
    QcommHandle open(uint32_t addr) {
      all.push_back(QcommOpenOn(addr, 8300, e2e::port_offset()));
      return all.back();
    }
  } endpoints;

  // A sender whose connection is idle longest.
  QcommHandle first = endpoints.open(ip(127, 116, 221, 1));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(QcommSetTimeout(first, 1, 3000), 0);
  ASSERT_EQ(QcommSend(first, R, 8100, 16500, 0, nullptr), 1);

  // Then connections with one message answered each, more than the budget.
  const auto hello = hello_bytes(0x4D4F4351, 1, 0, 8300);
  const auto message = message_bytes(0x4D51, 1, 1, 16501, {}, 0);
  std::vector<std::unique_ptr<RawClient>> idle;  // oldest first
  for (int a = 0; a < kAddresses; ++a) {
    for (int i = 0; i < kPerAddress; ++i) {
      auto c = std::make_unique<RawClient>(ip(127, 116, 222, 10 + static_cast<uint32_t>(a)), R, port);
      if (c->connected() && c->write(hello + message) && c->read(12, 3000) == reply_bytes(1, 1, 1)) {
        idle.push_back(std::move(c));
      }
    }
  }
  ASSERT_GE(idle.size(), 20u) << "the connections did not reach the receiver";
  ASSERT_GE(open_descriptors(receiver->pid()), static_cast<int>(Admission::for_limit(kLimit).reserve_from) - 8)
      << "the receiver's budget is not full";

  // Once a sweep of the receiver has seen them all idle, new senders are
  // answered, each in the place of an idle connection.
  ASSERT_TRUE(wait_for_a_later_sweep()) << receiver->output();
  constexpr uint32_t kNewSenders = 5;
  for (uint32_t s = 0; s < kNewSenders; ++s) {
    QcommHandle sender = endpoints.open(ip(127, 116, 223, 1 + s));
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(QcommSetTimeout(sender, 1, 3000), 0);
    EXPECT_EQ(QcommSend(sender, R, 8100, 16500, 0, nullptr), 1) << "sender " << s;
  }
  // Idle connections gave way for them (which ones is the admission's order,
  // tested on its own), not all of them.
  size_t closed = 0;
  for (auto& c : idle) closed += c->peer_closes_within(5) ? 1 : 0;
  EXPECT_GE(closed, 1u);
  EXPECT_LT(closed, idle.size());
  // The first sender still gets through, on its pooled connection or a new one.
  EXPECT_EQ(QcommSend(first, R, 8100, 16500, 0, nullptr), 1);

  EXPECT_TRUE(receiver->running()) << receiver->output();
  EXPECT_LE(open_descriptors(receiver->pid()), static_cast<int>(Admission::for_limit(kLimit).budget) + 16)
      << "the receiver went into its reserve";
  idle.clear();
  receiver->stop(Ms(5000));
  const std::string out = receiver->output();
  EXPECT_EQ(e2e::peer_messages(out, 16500).size(), kNewSenders + 2) << out;
}

}  // namespace
}  // namespace vr::qcomm::test
