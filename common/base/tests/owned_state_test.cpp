/*
 * Checks a value that is reached only through callbacks or copies: changes raise its version, an
 * update waits while another thread reads, and a nested request from the reading thread aborts.
 */
#include "common/base/owned_state.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vr {
namespace {

TEST(OwnedState, UpdatesMoveTheVersionReadsDoNot) {
  OwnedState<std::vector<int>> s({1, 2});
  EXPECT_EQ(s.version(), 0u);
  EXPECT_EQ(s.read([](const std::vector<int>& v) { return v.size(); }), 2u);
  EXPECT_EQ(s.snapshot(), (std::vector<int>{1, 2}));
  EXPECT_EQ(s.version(), 0u);
  s.update([](std::vector<int>& v) { v.push_back(3); });
  s.assign({7});
  EXPECT_EQ(s.version(), 2u);
  EXPECT_EQ(s.snapshot(), (std::vector<int>{7}));
}

TEST(OwnedState, AnUpdateWaitsForTheHolderAndIsApplied) {
  OwnedState<std::string> s("held");
  std::thread other;
  s.read([&](const std::string&) {
    // Started inside the read, so the value is surely held when the update asks. The join has to
    // wait until the read returns; in here it would deadlock.
    other = std::thread([&] { s.update([](std::string& v) { v = "changed"; }); });
    while (s.waiting() == 0) std::this_thread::yield();
    return 0;
  });
  other.join();
  EXPECT_EQ(s.waiting(), 0);
  EXPECT_EQ(s.snapshot(), "changed");
}

TEST(OwnedStateDeathTest, AskingAgainFromInsideAborts) {
  OwnedState<int> s(1);
  EXPECT_DEATH(s.read([&s](const int&) { return s.snapshot(); }), "already holds");
}

}  // namespace
}  // namespace vr
