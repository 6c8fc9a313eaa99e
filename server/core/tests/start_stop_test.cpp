// Start failures stop what was started and save nothing that was not loaded; the
// stop waits for the workers that are still running.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "common/base/file_util.h"
#include "common/proto/machine_records.h"
#include "qcomm/qcomm.h"
#include "server/core/server.h"

namespace vr::server {
namespace {

namespace fs = std::filesystem;

// Each test case runs in a process of its own, in parallel with the others: its
// own address in 127.62.0.0/16, chosen from its name and its process id (another
// build tree on the machine may run the same case at the same moment).
uint32_t test_addr() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const size_t h = std::hash<std::string>{}(std::string(info->name()) + "/" + std::to_string(::getpid()));
  return (127u << 24) | (62u << 16) | ((1 + static_cast<uint32_t>(h % 250)) << 8) |
         (1 + static_cast<uint32_t>((h / 250) % 250));
}

class StartStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vr_startstop_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  ServerConfig config() const {
    ServerConfig cfg;
    cfg.env.home = dir_.string();
    cfg.env.machine_addr = test_addr();
    cfg.join_limit = std::chrono::milliseconds(2000);
    return cfg;
  }
  fs::path dir_;
};

TEST_F(StartStopTest, RegisterThatCannotBeLoadedSavesNothingElse) {
  proto::GroupRecord g;
  g.name = "Lab";
  g.group_id = 7;
  const auto group_bytes = proto::encode_group(g);
  ASSERT_TRUE(write_file_atomic((dir_ / "groups.dat").string(), group_bytes));
  fs::create_directories(dir_ / "machines.dat");  // exists, cannot be read as a file

  Server server(config());
  EXPECT_EQ(server.ServerStart(), kStartNoRegister);
  server.ServerStop();
  EXPECT_EQ(read_file((dir_ / "groups.dat").string()).value_or(std::vector<uint8_t>{}), group_bytes);
  for (const char* f : {"groups.dat.bak", "avstats.dat", "activetasks.sav", "scheduler.dat"}) {
    EXPECT_FALSE(fs::exists(dir_ / f)) << f;
  }
}

TEST_F(StartStopTest, EndpointThatCannotBeOpenedEndsTheStart) {
  QcommHandle taken = QcommOpenOn(test_addr(), 8200, 0);
  ASSERT_NE(taken, nullptr);
  Server server(config());
  EXPECT_EQ(server.ServerStart(), kStartNoEndpoint);
  EXPECT_TRUE(server.stop_flag());
  EXPECT_EQ(server.ServerStop(), 0);  // a second stop does nothing
  (void)QcommClose(taken);
}

TEST_F(StartStopTest, StopWaitsForRunningWorkers) {
  Server server(config());
  ASSERT_EQ(server.ServerStart(), kStartOk);
  std::atomic<bool> started{false}, finished{false};
  ASSERT_TRUE(server.workers().start("test worker", [&](std::stop_token st) {
    started = true;
    while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Work that still uses the server after the stop was asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.log("VRSERVER: test worker ends");
    finished = true;
  }));
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.ServerRequestStop();
  EXPECT_EQ(server.ServerWaitForStop(), 0);
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(server.workers().start("late", [](std::stop_token) {}));
  EXPECT_NE(read_text_file((dir_ / "vrserver.log").string()).value_or("").find("test worker ends"),
            std::string::npos);
}

}  // namespace
}  // namespace vr::server
