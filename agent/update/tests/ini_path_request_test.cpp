// Tests of the update-ini path request: answers taken only by the request that
// waits for them, one request at a time, time-outs and refused answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/update/ini_path_request.h"
#include "common/base/testing/wait_until.h"
#include "qcomm/qcomm.h"

namespace vr::agent::update {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> bytes_of(const std::string& text, bool nul = true) {
  std::vector<uint8_t> b(text.begin(), text.end());
  if (nul) b.push_back(0);
  return b;
}

TEST(IniPathAnswer, LengthAndTerminatorChecked) {
  const std::string longest(kMaxIniPathChars, 'a');
  const struct {
    const char* what;
    std::vector<uint8_t> data;
    std::optional<std::string> path;
  } cases[] = {
      {"terminated", bytes_of("/p/live.ini"), "/p/live.ini"},
      {"filling the data", bytes_of("/p/live.ini", false), "/p/live.ini"},
      {"NUL padding after the path", [] { auto b = bytes_of("/p"); b.resize(64, 0); return b; }(), "/p"},
      {"the longest path", bytes_of(longest), longest},
      {"one character too long", bytes_of(longest + "a"), std::nullopt},
      {"empty", bytes_of(""), std::nullopt},
      {"no data", {}, std::nullopt},
      {"bytes after the terminator", [] { auto b = bytes_of("/p"); b.push_back('x'); return b; }(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ini_path_answer(c.data), c.path) << c.what;
  }
}

// A product service stand-in: every request is answered from another thread
// with "/svc/<n>.ini" (n counting requests from 1) after `delay`, unless
// silent; or, held, when the test calls answer_held.
class FakeService {
 public:
  enum Mode { kAnswers, kSilent, kHeld };
  explicit FakeService(std::chrono::milliseconds delay, Mode mode = kAnswers) : delay_(delay), mode_(mode) {}
  ~FakeService() {
    for (auto& t : answers_) t.join();
  }
  void attach(IniPathRequester* r) { requester_ = r; }
  int32_t send() {
    const int n = ++requests_;
    std::lock_guard lock(mu_);
    if (mode_ == kHeld) {
      held_.push_back(n);
    } else if (mode_ == kAnswers) {
      answers_.emplace_back([this, n] {
        std::this_thread::sleep_for(delay_);
        taken_ += requester_->on_answer(answer(n)) ? 1 : 0;
      });
    }
    return 1;
  }
  // Sends the held answers now, on this thread; how many the requester took.
  int answer_held() {
    std::vector<int> held;
    {
      std::lock_guard lock(mu_);
      held.swap(held_);
    }
    int taken = 0;
    for (const int n : held) taken += requester_->on_answer(answer(n)) ? 1 : 0;
    return taken;
  }
  int requests() const { return requests_; }
  int taken() const { return taken_; }

 private:
  static std::vector<uint8_t> answer(int n) { return bytes_of("/svc/" + std::to_string(n) + ".ini"); }

  std::chrono::milliseconds delay_;
  Mode mode_;
  IniPathRequester* requester_ = nullptr;
  std::atomic<int> requests_{0};
  std::atomic<int> taken_{0};
  std::mutex mu_;
  std::vector<std::thread> answers_;  // guarded by mu_
  std::vector<int> held_;             // guarded by mu_
};

TEST(IniPathRequester, AnsweredRequestNotSentAndSilentService) {
  {
    FakeService svc(10ms);
    IniPathRequester r([&] { return svc.send(); }, 2000ms);
    svc.attach(&r);
    std::string path;
    EXPECT_EQ(r.Request(&path), IniPathRequester::Result::kOk);
    EXPECT_EQ(path, "/svc/1.ini");
  }
  {
    IniPathRequester r([] { return int32_t{QCOMM_UNREACHABLE}; }, 2000ms);
    std::string path = "kept";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(r.Request(&path), IniPathRequester::Result::kNotSent);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms) << "a request that was not sent does not wait";
    EXPECT_EQ(path, "kept");
  }
  {
    FakeService svc(0ms, FakeService::kSilent);
    IniPathRequester r([&] { return svc.send(); }, 100ms);
    svc.attach(&r);
    EXPECT_EQ(r.GetLocalUpdateIniPath(), std::nullopt);
  }
}

TEST(IniPathRequester, AnswerWithoutAWaitingRequestIsDropped) {
  // The service answers after the requester gave up: that answer must not be
  // the next request's.
  FakeService svc(0ms, FakeService::kHeld);
  IniPathRequester r([&] { return svc.send(); }, 100ms);
  svc.attach(&r);
  EXPECT_EQ(r.GetLocalUpdateIniPath(), std::nullopt);
  EXPECT_EQ(svc.requests(), 1);
  EXPECT_EQ(svc.answer_held(), 0);  // the late answer of request 1
  EXPECT_FALSE(r.on_answer(bytes_of("/stray.ini")));
}

TEST(IniPathRequester, ConcurrentRequestsEachGetTheirOwnAnswer) {
  FakeService svc(50ms);
  IniPathRequester r([&] { return svc.send(); }, 3000ms);
  svc.attach(&r);
  constexpr int kRequesters = 4;
  std::vector<std::string> got(kRequesters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequesters; ++i) {
    threads.emplace_back([&, i] { got[i] = r.GetLocalUpdateIniPath().value_or("(none)"); });
  }
  for (auto& t : threads) t.join();
  const std::set<std::string> distinct(got.begin(), got.end());
  const std::set<std::string> expected = {"/svc/1.ini", "/svc/2.ini", "/svc/3.ini", "/svc/4.ini"};
  EXPECT_EQ(distinct, expected);
  EXPECT_EQ(svc.requests(), kRequesters);
}

TEST(IniPathRequester, StopEndsTheWait) {
  FakeService svc(0ms, FakeService::kSilent);
  IniPathRequester r([&] { return svc.send(); }, 60000ms);
  std::stop_source stop;
  std::thread stopper([&] {
    // Once the request was sent (it may already wait, or be about to).
    EXPECT_TRUE(vr::testing::wait_until([&] { return svc.requests() == 1; }, 10000ms));
    stop.request_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(r.GetLocalUpdateIniPath(stop.get_token()), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10000ms);
  stopper.join();
}

}  // namespace
}  // namespace vr::agent::update
