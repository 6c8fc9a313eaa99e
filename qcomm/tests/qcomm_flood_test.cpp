// A receiving process near its open-file limit: connections from many addresses
// that send a hello and nothing more fill the descriptors it may give to
// connections; a sender that comes after them is still answered at once (a
// silent connection gives up its place), and the receiver keeps its reserve.
#include <sys/resource.h>

#include <filesystem>
#include <memory>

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

TEST(QcommFlood, SilentConnectionsNearTheDescriptorLimitLeaveRoomForSenders) {
  ASSERT_FALSE(e2e::bin_dir().empty()) << "VR_BIN_DIR is not set";
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_max < 3 * kAddresses * kPerAddress) GTEST_SKIP() << "descriptor limit too low";
  rl.rlim_cur = rl.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);

  const uint32_t R = ip(127, 115, 2, 1);
  e2e::TempDir tmp("qcomm_flood");
  const std::string limit = "--nofile=" + std::to_string(kLimit) + ":" + std::to_string(kLimit);
  auto receiver = e2e::Process::start({"/usr/bin/prlimit",
                                       {limit, "--", e2e::bin_path("vrpeer"), "listen", "8100", "--answer", "1",
                                        "--timeout", "60"},
                                       {{"VR_MACHINE_ADDR", e2e::addr_text(R)}},
                                       tmp.path(),
                                       tmp.sub("listen.out")});
  ASSERT_TRUE(receiver);
  ASSERT_TRUE(e2e::wait_for_text(receiver->output_path(), "listening", Ms(10000))) << receiver->output();
  const uint16_t port = static_cast<uint16_t>(e2e::real_port(8100));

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

}  // namespace
}  // namespace vr::qcomm::test
