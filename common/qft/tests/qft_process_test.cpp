// QFT between two simulated machines in two processes: the test starts
// "vrqft serve" on 127.61.6.2 and fetches from 127.61.6.3 (and a stranger .4).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/base/ipv4.h"
#include "common/packed/tests/test_dir.h"
#include "common/base/bytes.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm_test_hooks.h"

// Runs fetches end to end over loopback addresses. The fixture spawns the server process, told to
// accept kClient alone, and opens the requester's endpoint in the test process; SetUp then fetches
// a probe file until that succeeds, so each test starts against a server that answers. The tests
// write files, fetch them and check the copies, one of them with a filter on the client endpoint
// that drops a piece. TearDown closes the client, then expects the server to exit with status 0 on
// SIGTERM.
extern char** environ;

namespace vr {
namespace {

using testing::TestDir;
using testing::random_bytes;
using testing::write_bytes;

constexpr uint32_t ip(uint32_t d) { return (127u << 24) | (61u << 16) | (6u << 8) | d; }
// Goes to the server through its environment and to each QcommOpenOn here; both sides need the
// same value to meet.
constexpr uint32_t kOffset = 32000;
constexpr uint32_t kServer = ip(2);
constexpr uint32_t kClient = ip(3);
constexpr uint32_t kStranger = ip(4);

// Same bytes, compared in chunks (files of 100 MiB).
bool same_file(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    // A read that hits the end sets the fail bit but still reports its bytes in gcount, and the
    // next one reports 0. A file of 2041 bytes thus takes two rounds: 2041 bytes compared, then 0
    // on both sides, which returns true.
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    if (fa.gcount() == 0) return true;
  }
}

class QftTwoMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "served");
    std::filesystem::create_directories(dir / "root");
    write_bytes(dir / "served/probe", {1});
    const char* bin = std::getenv("VR_BIN_DIR");
    // A failed ASSERT here skips the test body but not TearDown, which is why child and client
    // start at values TearDown can recognise as unset.
    ASSERT_NE(bin, nullptr);
    std::string exe = std::string(bin) + "/vrqft";
    std::vector<std::string> args = {exe, "serve", dir / "served", "--accept", format_ipv4(kClient)};
    std::vector<std::string> env = {"VR_MACHINE_ADDR=" + format_ipv4(kServer),
                                    "VR_QCOMM_PORT_OFFSET=" + std::to_string(kOffset),
                                    "VR_MACHINE_ROOT=" + (dir / "root"), "VR_HOME=" + (dir / "root")};
    // Inherited VR_ variables are dropped so that the caller's settings cannot compete with the
    // ones set above; the rest of the environment is passed on.
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.rfind("VR_", 0) != 0) env.push_back(s);
    }
    // These hold pointers into the strings of args and env, so both vectors must be complete
    // first: growing one later could move its strings.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    client = QcommOpenOn(kClient, 7001, kOffset);
    ASSERT_NE(client, nullptr);
    // Ready when the probe file arrives (deadline 20 s).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (qft_getfile(client, kServer, dir / "served/probe", dir / "probe", nullptr, nullptr) != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "vrqft serve did not come up";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void TearDown() override {
    if (client) QcommClose(client);
    // The guard matters: kill with pid -1 would signal every process this user may signal.
    if (child > 0) {
      kill(child, SIGTERM);
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "vrqft serve ended badly";
    }
  }

  TestDir dir;
  pid_t child = -1;
  QcommHandle client = nullptr;
};

TEST_F(QftTwoMachines, FilesOfEverySizeArriveIdentical) {
  // 65280 is 32 times 2040, so the list covers an empty file, one full piece, one full block, a
  // single byte past each, and a long run of blocks.
  const std::vector<size_t> sizes = {0, 2040, 2041, 65280, 65281, 100u << 20};
  for (size_t size : sizes) {
    std::string name = "f" + std::to_string(size);
    write_bytes(dir / ("served/" + name), random_bytes(size, uint32_t(size)));
    ASSERT_EQ(qft_getfile(client, kServer, dir / ("served/" + name), dir / name, nullptr, nullptr), 0)
        << "size " << size;
    EXPECT_EQ(std::filesystem::file_size(dir / name), size);
    EXPECT_TRUE(same_file(dir / ("served/" + name), dir / name)) << "size " << size;
  }
}

// Counts the pieces arriving at the requester and loses piece 5 of block 2 once.
struct LosePieceFive {
  std::mutex mu;
  std::map<std::pair<uint32_t, uint32_t>, int> seen;  // (block, index) -> arrivals
  bool lost = false;
  static int32_t filter(void* ctx, uint32_t, uint32_t, uint32_t id, uint32_t length, const void* data) {
    auto* self = static_cast<LosePieceFive*>(ctx);
    if (id != kQftMsgPiece || length < 8) return QCOMM_TEST_DELIVER;
    ByteReader rd(data, length);
    rd.u32();
    uint32_t word = rd.u32();
    // The high half is the block and the low half the index: 0x00020005 gives {2, 5}.
    std::pair<uint32_t, uint32_t> key{word >> 16, word & 0xFFFF};
    std::lock_guard lock(self->mu);
    // Counted before the drop is decided, so the swallowed arrival counts too and piece 5 of block
    // 2 ends at 2.
    ++self->seen[key];
    if (key == std::make_pair(2u, 5u) && !self->lost) {
      self->lost = true;
      return QCOMM_TEST_SWALLOW;
    }
    return QCOMM_TEST_DELIVER;
  }
};

TEST_F(QftTwoMachines, LostPieceIsFetchedAgainAlone) {
  const size_t size = 3 * kQftBlockSize;
  write_bytes(dir / "served/three", random_bytes(size, 99));
  LosePieceFive log;
  ASSERT_EQ(qcomm_test_set_drop_filter(client, &LosePieceFive::filter, &log), 0);
  int32_t rc = qft_getfile(client, kServer, dir / "served/three", dir / "three", nullptr, nullptr);
  // Removed before the ASSERT can return, because the filter points at log on this stack while the
  // client stays open until TearDown.
  qcomm_test_set_drop_filter(client, nullptr, nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(same_file(dir / "served/three", dir / "three"));
  std::lock_guard lock(log.mu);
  EXPECT_TRUE(log.lost);
  for (uint32_t b = 1; b <= 3; ++b)
    for (uint32_t i = 0; i < 32; ++i)
      EXPECT_EQ(log.seen[std::make_pair(b, i)], b == 2 && i == 5 ? 2 : 1) << "block " << b << " piece " << i;
  // Three blocks of 32 pieces; a piece with any other block or index would have added a key.
  EXPECT_EQ(log.seen.size(), 96u);
}

TEST_F(QftTwoMachines, OutsidePathsAndStrangersAreRefused) {
  write_bytes(dir / "outside", {1, 2});
  EXPECT_EQ(qft_getfile(client, kServer, dir / "outside", dir / "got", nullptr, nullptr), kQftFailed);
  // Begins with the served folder's path but resolves to the file beside it, so a plain prefix
  // comparison would let it through.
  EXPECT_EQ(qft_getfile(client, kServer, dir / "served/../outside", dir / "got", nullptr, nullptr),
            kQftFailed);
  QcommHandle stranger = QcommOpenOn(kStranger, 7001, kOffset);
  ASSERT_NE(stranger, nullptr);
  EXPECT_LT(qft_getfile(stranger, kServer, dir / "served/probe", dir / "got", nullptr, nullptr), 0);
  QcommClose(stranger);
  EXPECT_FALSE(std::filesystem::exists(dir / "got"));
}

}  // namespace
}  // namespace vr
