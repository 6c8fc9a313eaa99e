// The shared state: answer slots, the bounded mutex wait, the worker set and
// the rule that turns a client's alert bits into its row's image.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/base/stop_waits.h"
#include "common/base/testing/temp_dir.h"
#include "common/base/testing/wait_until.h"
#include "console/shell/core/client_status.h"
#include "console/shell/core/console_context.h"

namespace {

using namespace vr::console;
using namespace std::chrono_literals;

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string text_of(const AnswerSlot::Bytes& bytes) {
  const auto* p = reinterpret_cast<const char*>(bytes.data());
  return std::string(p, strnlen(p, bytes.size()));
}

TEST(AnswerSlot, StoresWhatArrivedWithinTheFieldAndWakesOnlyAnOpenRequest) {
  AnswerSlot slot;
  const std::stop_token no_stop;
  auto now = [] { return std::chrono::steady_clock::now(); };
  // No request waits: the text is stored, nobody is woken.
  EXPECT_FALSE(slot.store_and_release(bytes_of("first.xtmp")));
  EXPECT_EQ(slot.text(), "first.xtmp");

  slot.open();
  EXPECT_EQ(slot.text(), "");  // a request forgets what came before it
  // A shorter answer replaces the longer one completely (nothing of it is left).
  EXPECT_TRUE(slot.store_and_release(bytes_of("b")));
  EXPECT_EQ(slot.text(), "b");
  const auto got = slot.wait(no_stop, now());
  ASSERT_TRUE(got);
  EXPECT_EQ(text_of(*got), "b");
  EXPECT_FALSE(slot.wait(no_stop, now()));  // one answer wakes one wait

  // Text without a NUL, longer than the field: cut to the field less its NUL.
  const std::string longer(700, 'x');
  EXPECT_TRUE(slot.store_and_release(bytes_of(longer)));
  EXPECT_EQ(slot.text(), std::string(kAnswerNameSize - 1, 'x'));
  // A smaller field (the 269-byte antivirus report answer).
  EXPECT_TRUE(slot.store_and_release(bytes_of(longer), 270));
  EXPECT_EQ(slot.text(), std::string(269, 'x'));
  EXPECT_EQ(slot.bytes()[269], 0);

  // The requester gave up: the next answer only overwrites the name.
  slot.close();
  EXPECT_FALSE(slot.store_and_release(bytes_of("late")));
  EXPECT_FALSE(slot.release());
  EXPECT_EQ(slot.text(), "late");
  EXPECT_FALSE(slot.wait(no_stop, now()));
}

// A request's wait on its answer slot ends with the answer when it came before
// or during the wait, ends at once (no answer) when the request's stop or the
// console's closing comes, and never ends with the late answer of a request
// that had given up. The waits' own limit is far off: only the event ends them.
TEST(ConsoleStateAnswerSlot, TheWaitEndsWithItsAnswerOrAtOnceOnStopAndNeverWithALateAnswer) {
  enum class Step {
    kAnswerBeforeWait,
    kAnswerWhileWaiting,
    kReleaseWhileWaiting,
    kStopBeforeWait,
    kStopWhileWaiting,
    kClosingBeforeWait,
    kClosingWhileWaiting,
    kLateAnswerOfEarlierRequest,
  };
  const struct {
    const char* what;
    Step step;
    std::optional<std::string> got;  // the answer the wait ended with; nullopt: none
  } cases[] = {
      {"an answer before the wait", Step::kAnswerBeforeWait, "mine.xtmp"},
      {"an answer while it waits", Step::kAnswerWhileWaiting, "mine.xtmp"},
      {"a release without text while it waits", Step::kReleaseWhileWaiting, ""},
      {"a stop before the wait", Step::kStopBeforeWait, std::nullopt},
      {"a stop while it waits", Step::kStopWhileWaiting, std::nullopt},
      {"the console closing before the wait", Step::kClosingBeforeWait, std::nullopt},
      {"the console closing while it waits", Step::kClosingWhileWaiting, std::nullopt},
      {"a late answer of a request that timed out, then its own", Step::kLateAnswerOfEarlierRequest, "mine.xtmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerSlot slot;
    ClosingFlag closing;
    std::stop_source stop;
    if (c.step == Step::kLateAnswerOfEarlierRequest) {
      slot.open();
      EXPECT_FALSE(slot.wait(stop.get_token(), std::chrono::steady_clock::now()));  // timed out
      slot.close();
      EXPECT_FALSE(slot.store_and_release(bytes_of("late.xtmp")));
    }
    slot.open();
    if (c.step == Step::kAnswerBeforeWait) {
      EXPECT_TRUE(slot.store_and_release(bytes_of("mine.xtmp")));
    }
    if (c.step == Step::kStopBeforeWait) stop.request_stop();
    if (c.step == Step::kClosingBeforeWait) closing.set(true);
    std::optional<std::string> got;
    std::thread waiter([&] {
      const vr::AnyStop either(stop.get_token(), closing.token());
      const auto answer = slot.wait(either.token(), std::chrono::steady_clock::now() + 60s);
      if (answer) got = text_of(*answer);
    });
    // The events that come while it waits.
    switch (c.step) {
      case Step::kAnswerWhileWaiting:
      case Step::kReleaseWhileWaiting:
      case Step::kStopWhileWaiting:
      case Step::kClosingWhileWaiting:
      case Step::kLateAnswerOfEarlierRequest:
        ASSERT_TRUE(vr::testing::wait_until([&] { return slot.waits_begun() == 1; }, 10s)) << c.what;
        break;
      default: break;
    }
    switch (c.step) {
      case Step::kAnswerWhileWaiting:
      case Step::kLateAnswerOfEarlierRequest: EXPECT_TRUE(slot.store_and_release(bytes_of("mine.xtmp"))); break;
      case Step::kReleaseWhileWaiting: EXPECT_TRUE(slot.release()); break;
      case Step::kStopWhileWaiting: stop.request_stop(); break;
      case Step::kClosingWhileWaiting: closing.set(true); break;
      default: break;
    }
    waiter.join();
    EXPECT_EQ(got, c.got);
    slot.close();
  }
}

TEST(ConsoleStateClosingFlag, SettingItStopsItsTokenAndClearingItGivesAFreshOne) {
  ClosingFlag closing;
  const std::stop_token before = closing.token();
  EXPECT_FALSE(closing.load());
  EXPECT_FALSE(before.stop_requested());
  closing.set(true);
  EXPECT_TRUE(closing.load());
  EXPECT_TRUE(before.stop_requested());
  EXPECT_TRUE(closing.token().stop_requested());  // a wait that starts now ends at once
  closing.set(false);  // the close was taken back
  EXPECT_FALSE(closing.load());
  EXPECT_FALSE(closing.token().stop_requested());
  closing.set(false);  // clearing twice keeps the fresh token
  const std::stop_token after = closing.token();
  closing.set(true);
  EXPECT_TRUE(after.stop_requested());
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
