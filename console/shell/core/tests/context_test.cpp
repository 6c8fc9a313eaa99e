// The shared state: answer slots, the bounded mutex wait, the worker set and
// the rule that turns a client's alert bits into its row's image.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/base/testing/temp_dir.h"
#include "common/port/sync.h"
#include "console/shell/core/client_status.h"
#include "console/shell/core/console_context.h"

namespace {

using namespace vr::console;
using namespace std::chrono_literals;

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(AnswerSlot, StoresWhatArrivedWithinTheFieldAndReleasesOnlyAWaitingRequest) {
  AnswerSlot slot;
  // No request waits: the text is stored, nothing is released.
  EXPECT_FALSE(slot.store_and_release(bytes_of("first.xtmp")));
  EXPECT_EQ(slot.text(), "first.xtmp");

  QSemHolder* sem = q_sem_create("ConsoleTestSem", 0, 10);
  ASSERT_NE(sem, nullptr);
  slot.set_semaphore(sem);
  // A shorter answer replaces the longer one completely (nothing of it is left).
  EXPECT_TRUE(slot.store_and_release(bytes_of("b")));
  EXPECT_EQ(slot.text(), "b");
  EXPECT_EQ(q_sem_wait(sem, 100), 0);
  EXPECT_NE(q_sem_wait(sem, 10), 0);  // released exactly once

  // Text without a NUL, longer than the field: cut to the field less its NUL.
  const std::string longer(700, 'x');
  EXPECT_TRUE(slot.store_and_release(bytes_of(longer)));
  EXPECT_EQ(slot.text(), std::string(kAnswerNameSize - 1, 'x'));
  // A smaller field (the 269-byte antivirus report answer).
  EXPECT_TRUE(slot.store_and_release(bytes_of(longer), 270));
  EXPECT_EQ(slot.text(), std::string(269, 'x'));
  EXPECT_EQ(slot.bytes()[269], 0);

  // The requester gave up: the next answer only overwrites the name.
  EXPECT_EQ(slot.take_semaphore(), sem);
  EXPECT_EQ(q_sem_close(sem), 0);
  EXPECT_FALSE(slot.store_and_release(bytes_of("late")));
  EXPECT_FALSE(slot.release());
  EXPECT_EQ(slot.text(), "late");
}

TEST(ConsoleContextTest, FoldersAndAnswerNames) {
  vr::testing::TempDir dir("console_ctx");
  ConsoleContext ctx(dir.path());
  EXPECT_EQ(ctx.program_folder(), dir.path() + "/");
  EXPECT_EQ(ctx.log_path(), dir.path() + "/kvtgui.log");
  EXPECT_EQ(ctx.temp_folder(), dir.path() + "/Temp/");
  EXPECT_EQ(ctx.results_folder(), dir.path() + "/Task Results/");
  EXPECT_EQ(ctx.templates_folder(), dir.path() + "/Task Templates/");
  EXPECT_EQ(ctx.pending_folder(), dir.path() + "/Pending Tasks/");
  EXPECT_EQ(ctx.ini_path(), dir.path() + "/vrconsole.ini");
  EXPECT_EQ(ctx.connection.load(), kNotConnected);
  EXPECT_STREQ(request_semaphore_name(RequestKind::kClients), "RequestClientsSem");
  EXPECT_STREQ(request_semaphore_name(RequestKind::kSetAlertsEmail), "RequestAlertsSetEmailFileSem");
}

TEST(ClientAvImage, BitsCountdownAndTheTwoRulesForNoBit) {
  struct Case {
    uint32_t bits;
    int32_t countdown;
    int notice, poll;  // UpdateClientAvIcon, RefreshClientAvIcon
  } cases[] = {
      {8, 5, 3, 3},       {16, 5, 4, 4}, {32, 5, 5, 5},         {8 | 16 | 32, 5, 3, 3},
      {16 | 32, 1, 4, 4}, {8, 0, 6, 6},  {16, -3, 7, 7},        {32, 0, 8, 8},
      {0, 5, -1, 0},      {0, 0, -1, 1}, {1 | 2 | 4, 5, -1, 0}, {1, -1, -1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_av_image(c.bits, c.countdown, false), c.notice) << c.bits << " " << c.countdown;
    EXPECT_EQ(client_av_image(c.bits, c.countdown, true), c.poll) << c.bits << " " << c.countdown;
  }
}

}  // namespace
