// vragent.ini shared by threads: no writer loses another's key.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "common/ini/agent_ini.h"
#include "common/base/file_util.h"

namespace vr {
namespace {

// Four threads write 100 distinct keys through two AgentIni objects that share one ini path and
// one lock path, and the finished file must hold each key as well as the line it started with. The
// end of the test covers reads that yield no number and an update after the file is gone.
TEST(AgentIni, ConcurrentWritersKeepEveryKey) {
  const std::string dir = ::testing::TempDir() + "/vr_agent_ini_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(write_file_atomic(dir + "/vragent.ini", std::string_view("[LocalData]\nKVTServ\t= 127.1.2.3\n")));
  AgentIni ini(dir + "/vragent.ini", dir + "/vragent.ini.lock");
  // Another AgentIni on the same file plays a second process (it shares only the flock).
  AgentIni other(dir + "/vragent.ini", dir + "/vragent.ini.lock");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      AgentIni& mine = t % 2 == 0 ? ini : other;
      for (int i = 0; i < 25; ++i) {
        const std::string key = "K" + std::to_string(t) + "_" + std::to_string(i);
        // Threads 0 and 2 use one object, 1 and 3 the other, so both kinds of contention occur.
        // K0_0 to K3_24 never collide, so a missing key means one writer saved over another's
        // change.
        ASSERT_EQ(mine.update([&](IniTreeDb& tree) { return tree.SetValue("Threads", key, i, "%d") == 1; }), 1);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(ini.read_int("Threads", ("K" + std::to_string(t) + "_" + std::to_string(i)).c_str()),
                std::optional<int32_t>(i));
    }
  }
  EXPECT_EQ(ini.read_text("LocalData", "KVTServ"), std::optional<std::string>("127.1.2.3"));
  ASSERT_EQ(ini.update([](IniTreeDb& t) { return t.SetValue("LocalData", "Word", std::string_view("abc")) == 1; }), 1);
  EXPECT_FALSE(ini.read_int("LocalData", "Word")) << "a text that does not scan is not a number";
  EXPECT_FALSE(ini.read_int("LocalData", "Missing"));
  std::filesystem::remove_all(dir);
  // The callback would report success, so the -1 comes from the load.
  EXPECT_EQ(ini.update([](IniTreeDb&) { return true; }), -1) << "a missing file cannot be loaded";
}

}  // namespace
}  // namespace vr
