// The server's fetch lanes: admissions and turns as a table of steps, and a
// waiting fetch that begins at its turn or ends at its stop.
#include "server/core/fetch_lanes.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace vr::server {
namespace {

using Lane = FetchLanes::Lane;
constexpr uint32_t kA = 0x7F0A0001, kB = 0x7F0A0002, kC = 0x7F0A0003, kD = 0x7F0A0004, kE = 0x7F0A0005,
                   kConsole = 0x7F0A0009;

// Each step acts on a ticket kept by name, so one table can follow several fetches through
// admission, turn and end. Admission and running are separate limits: a ticket may be admitted and
// still be told to wait, and a later step tries it again.
TEST(StrangerGuardFetchLanes, AdmissionsAndTurnsKeepEachMachineToItselfAndTheConsoleApart) {
  enum Op { kAdmit, kBegin, kEnd };
  struct Step {
    Op op;
    const char* ticket;
    uint32_t peer;  // kAdmit
    Lane lane;      // kAdmit
    bool expect;    // kAdmit: admitted; kBegin: begun
    const char* why;
  };
  // The order matters, as each step builds on the counts left before it. With a1, a2, b1 and c1
  // admitted the lane holds 4, so d1 is refused; a1 and b1 run, so c1 finds 2 running. After a1
  // ends c1 takes its place, and a2 must wait for b1 to end although its own machine is idle.
  const Step steps[] = {
      {kAdmit, "a1", kA, Lane::kMachines, true, "a machine's fetch"},
      {kBegin, "a1", 0, Lane::kMachines, true, "nothing runs for it"},
      {kAdmit, "a2", kA, Lane::kMachines, true, "a second fetch for the same machine is admitted"},
      {kBegin, "a2", 0, Lane::kMachines, false, "but waits: one fetch at a time per machine"},
      {kAdmit, "b1", kB, Lane::kMachines, true, "another machine"},
      {kBegin, "b1", 0, Lane::kMachines, true, "runs beside the first"},
      {kAdmit, "c1", kC, Lane::kMachines, true, "a third machine"},
      {kBegin, "c1", 0, Lane::kMachines, false, "waits: the machines run their most at once"},
      {kAdmit, "d1", kD, Lane::kMachines, false, "refused: the machines' lane admitted its most"},
      {kAdmit, "k1", kConsole, Lane::kConsole, true, "the console, however full the machines' lane"},
      {kBegin, "k1", 0, Lane::kMachines, true, "begins at once beside the machines"},
      {kAdmit, "k2", kConsole, Lane::kConsole, true, "a second fetch for the console"},
      {kBegin, "k2", 0, Lane::kMachines, false, "waits for the console's first"},
      {kAdmit, "k3", kConsole, Lane::kConsole, false, "refused: the console's lane admitted its most"},
      {kEnd, "k1", 0, Lane::kMachines, false, ""},
      {kBegin, "k2", 0, Lane::kMachines, true, "the console's next fetch begins"},
      {kEnd, "a1", 0, Lane::kMachines, false, ""},
      {kBegin, "c1", 0, Lane::kMachines, true, "a place among the running is free"},
      {kBegin, "a2", 0, Lane::kMachines, false, "the machines run their most again"},
      {kEnd, "b1", 0, Lane::kMachines, false, ""},
      {kBegin, "a2", 0, Lane::kMachines, true, "the machine's next fetch begins"},
      {kAdmit, "d1", kD, Lane::kMachines, true, "admitted again once fetches ended"},
  };
  FetchLanes lanes({/*max_running=*/2, /*max_admitted=*/4, /*console_admitted=*/2});
  // Declared after lanes so that the tickets, which give their places back when destroyed, go
  // first, even when an ASSERT returns early.
  std::map<std::string, std::optional<FetchLanes::Ticket>> tickets;
  for (const Step& s : steps) {
    switch (s.op) {
      case kAdmit: {
        auto t = lanes.admit(s.peer, s.lane);
        EXPECT_EQ(t.has_value(), s.expect) << s.ticket << ": " << s.why;
        // A refused admission stores nothing, which lets d1 be admitted under the same name later.
        if (t) tickets[s.ticket].emplace(std::move(*t));
        break;
      }
      case kBegin:
        // An unknown name yields an empty optional here, so a mistake in the table stops the test
        // before the dereference below.
        ASSERT_TRUE(tickets[s.ticket]) << s.ticket;
        EXPECT_EQ(lanes.try_begin(*tickets[s.ticket]), s.expect) << s.ticket << ": " << s.why;
        // The ticket's own view must agree with the answer; a refused begin leaves it waiting and
        // usable.
        EXPECT_EQ(tickets[s.ticket]->running(), s.expect) << s.ticket;
        break;
      case kEnd:
        // Destroying the ticket is what ends the fetch.
        tickets.erase(s.ticket);
        break;
    }
  }
  EXPECT_EQ(lanes.running(Lane::kMachines), 2u);  // c1, a2
  EXPECT_EQ(lanes.admitted(Lane::kMachines), 3u);  // c1, a2, d1
  EXPECT_EQ(lanes.running(Lane::kConsole), 1u);   // k2
  tickets.clear();
  EXPECT_EQ(lanes.admitted(Lane::kMachines) + lanes.admitted(Lane::kConsole), 0u);
  EXPECT_EQ(lanes.running(Lane::kMachines) + lanes.running(Lane::kConsole), 0u);

  // One machine holds at most kMaxPerPeer admissions, whatever room its lane has.
  FetchLanes roomy({64, 64, 16});
  // The tickets must stay alive, or each admission would be given back before the next.
  std::vector<FetchLanes::Ticket> held;
  for (size_t i = 0; i < FetchLanes::kMaxPerPeer; ++i) {
    auto t = roomy.admit(kE, Lane::kMachines);
    ASSERT_TRUE(t) << i;
    held.push_back(std::move(*t));
  }
  // The pair tells the two limits apart: kE is refused while kA still finds room in the same lane.
  EXPECT_FALSE(roomy.admit(kE, Lane::kMachines));
  EXPECT_TRUE(roomy.admit(kA, Lane::kMachines));
}

// A fetch waiting for its machine's turn begins when the running one ends, and
// one whose stop is asked ends without beginning and gives its place back.
TEST(StrangerGuardFetchLanes, AWaitingFetchBeginsAtItsTurnOrEndsAtItsStop) {
  // Four may run at once, so only the rule of one fetch per machine can hold the second one back.
  FetchLanes lanes({4, 8, 4});
  auto running = lanes.admit(kA, Lane::kMachines);
  ASSERT_TRUE(running && lanes.try_begin(*running));
  auto next = lanes.admit(kA, Lane::kMachines);
  ASSERT_TRUE(next);
  // The launch policy is needed: a deferred call would not start until get(), and the loop below
  // would spin forever. The empty stop token can never ask for a stop.
  auto begun = std::async(std::launch::async, [&] { return lanes.wait_begin(*next, {}); });
  while (lanes.waiting() == 0) std::this_thread::yield();
  EXPECT_FALSE(next->running());
  // This must come before get(), which would otherwise block on a turn that never comes.
  running.reset();  // the running fetch ends
  EXPECT_TRUE(begun.get());
  EXPECT_TRUE(next->running());

  std::stop_source stop;
  // next is still running for this machine, so the stop is the only thing that can end this wait.
  auto stopped = lanes.admit(kA, Lane::kMachines);
  ASSERT_TRUE(stopped);
  auto ended = std::async(std::launch::async, [&] { return lanes.wait_begin(*stopped, stop.get_token()); });
  while (lanes.waiting() == 0) std::this_thread::yield();
  stop.request_stop();
  EXPECT_FALSE(ended.get());
  EXPECT_FALSE(stopped->running());
  stopped.reset();
  next.reset();
  EXPECT_EQ(lanes.admitted(Lane::kMachines), 0u);
  EXPECT_EQ(lanes.running(Lane::kMachines), 0u);
}

}  // namespace
}  // namespace vr::server
