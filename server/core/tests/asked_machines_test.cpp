// The machines asked for an answer: each answer uses up one request, within
// the time allowed after the last request; nobody else is taken.
#include <gtest/gtest.h>

#include <cstdint>

#include "server/core/asked_machines.h"

namespace vr::server {
namespace {

constexpr uint64_t kTime = 1000;  // ms allowed for the answers
constexpr uint32_t kAgent = 0x7F0A0003, kOther = 0x7F0A0009;

TEST(ClientCommandsAskedMachines, AnswersAreTakenOncePerRequestWithinTheirTime) {
  struct Step {
    const char* what;
    bool ask;        // expect() at `now` before the answer
    uint32_t from;   // who answers (0: nobody answers in this step)
    uint64_t now;
    bool taken;
  } steps[] = {
      {"not asked", false, kAgent, 0, false},
      {"asked", true, kAgent, 10, true},
      {"its one request used", false, kAgent, 20, false},
      {"another machine while the agent is asked", true, kOther, 30, false},
      {"the agent, asked before the other tried", false, kAgent, 40, true},
      {"asked twice: the first request", true, 0, 50, false},
      {"asked twice: the second request and the first answer", true, kAgent, 60, true},
      {"asked twice: the second answer", false, kAgent, 70, true},
      {"asked twice: no third", false, kAgent, 80, false},
      {"asked once more", true, 0, 100, false},
      {"asked, answered too late", false, kAgent, 100 + kTime, false},
      {"the late answer used the request", false, kAgent, 100 + kTime + 1, false},
      {"asked again later, answered in time", true, kAgent, 5000, true},
  };
  AskedMachines asked(kTime);
  for (const Step& s : steps) {
    if (s.ask) asked.expect(kAgent, s.now);
    if (s.from == 0) continue;
    EXPECT_EQ(asked.take(s.from, s.now), s.taken) << s.what;
  }
}

TEST(ClientCommandsAskedMachines, RequestsOverTheirTimeStartAfreshAndAreBounded) {
  AskedMachines asked(kTime);
  // Two requests whose time ran out, then one more: one answer, not three.
  asked.expect(kAgent, 0);
  asked.expect(kAgent, 10);
  asked.expect(kAgent, 10 + kTime);
  EXPECT_TRUE(asked.take(kAgent, 20 + kTime));
  EXPECT_FALSE(asked.take(kAgent, 30 + kTime));
  // A machine asked very often may answer at most kMaxAsksPerMachine times.
  for (uint32_t i = 0; i < 3 * AskedMachines::kMaxAsksPerMachine; ++i) asked.expect(kOther, 100);
  uint32_t answers = 0;
  while (asked.take(kOther, 200)) ++answers;
  EXPECT_EQ(answers, AskedMachines::kMaxAsksPerMachine);
}

}  // namespace
}  // namespace vr::server
