// The register's door for agents' reports: a machine moves only when nothing
// answers at its registered address (the real agent that moved is taken, a
// stranger claiming a machine that answers at home is not), at most once in the
// hold; new machines within the bounds of an address and of the minute; the
// questions bounded per machine, per sender and in all; the books bounded.
// Driven by a fake clock and a fake question, with the questions run when the
// test says.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/register/register_gate.h"
#include "server/register/tests/register_fixture.h"

namespace vr::server {
namespace {

using Outcome = RegisterGate::Outcome;

constexpr uint32_t addr(uint32_t x) { return 0x7FC80100u | x; }  // 127.200.1.x
constexpr uint32_t kAlphaHome = addr(10), kBravoHome = addr(11), kCharlieHome = addr(12);
constexpr uint32_t kStranger = addr(50), kStranger2 = addr(51), kStranger3 = addr(52);
constexpr uint32_t kAlpha = 0x0000A1FA, kBravo = 0x0000B2A0;

class StrangerGuardRegisterGate : public testing::RegisterTest {
 protected:
  // The gate over a register, with the limits of the test.
  void make_gate(RegisterLimits limits) {
    reg_ = std::make_unique<MachineRegister>(dir_, clock_, &events_);
    gate_ = std::make_unique<RegisterGate>(
        *reg_, clock_, limits,
        [this](uint32_t at) {
          asked_.push_back(at);
          return there_[at];
        },
        [this](std::function<void()> work) {
          if (!runner_works_) return false;
          pending_.push_back(std::move(work));
          return true;
        },
        [this](std::string_view line) { log_.emplace_back(line); });
  }
  // Machines registered as their agents' first reports from home put them.
  void seed(const MachineRecord& m) { ASSERT_EQ(reg_->AddOrUpdateMachine(m), 1); }

  static MachineRecord report(const std::string& name, uint32_t id, uint32_t from) {
    return machine(name, id, from);
  }
  // Admit: the outcome when decided at once; nothing while a question waits.
  std::optional<Outcome> admit(const MachineRecord& r, uint32_t sender) {
    const size_t before = outcomes_.size();
    gate_->Admit(r, sender, [this](Outcome o) {
      ++done_calls_;
      outcomes_.push_back(o);
    });
    if (outcomes_.size() == before) return std::nullopt;
    const Outcome o = outcomes_.back();
    outcomes_.pop_back();
    return o;
  }
  // Runs the questions asked so far; their outcomes in order.
  std::vector<Outcome> run_questions() {
    outcomes_.clear();
    std::deque<std::function<void()>> now;
    now.swap(pending_);
    for (auto& w : now) w();
    return outcomes_;
  }
  uint32_t address_of(uint32_t id) const { return reg_->GetMachineIpById(id); }
  size_t log_lines(const std::string& part) const {
    size_t n = 0;
    for (const auto& l : log_) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  std::unique_ptr<MachineRegister> reg_;
  std::unique_ptr<RegisterGate> gate_;
  std::map<uint32_t, bool> there_;  // addresses where an agent answers
  std::vector<uint32_t> asked_;
  std::deque<std::function<void()>> pending_;
  std::vector<Outcome> outcomes_;  // of questions, until taken
  bool runner_works_ = true;
  int done_calls_ = 0;
  std::vector<std::string> log_;
};

// One report after the other, each question answered before the next report.
struct MoveStep {
  const char* what;
  uint64_t after_ms;             // the clock moves on first
  std::map<uint32_t, bool> there;  // changes of who answers where
  MachineRecord report;
  uint32_t sender;
  Outcome want;
  std::optional<uint32_t> asked;  // the address asked, or no question
  uint32_t machine;              // this machine's address afterwards...
  uint32_t want_at;              // ...is this
};

TEST_F(StrangerGuardRegisterGate, AMachineMovesOnlyWhenNothingAnswersAtItsRegisteredAddress) {
  RegisterLimits limits;
  limits.move_hold_ms = 5 * 60 * 1000;
  limits.sender_check_gap_ms = 5000;
  make_gate(limits);
  seed(machine("ALPHA", kAlpha, kAlphaHome));
  seed(machine("BRAVO", kBravo, kBravoHome));
  seed(machine("CHARLIE", 0, kCharlieHome));  // an older agent's machine: no id
  ASSERT_EQ(reg_->AddMachineEntry("ECHO", "", 0, 0), 1);  // network building: no address yet
  there_ = {{kAlphaHome, true}, {kBravoHome, true}, {kCharlieHome, false}};
  const uint32_t kAlphaNew = addr(20), kAlphaNewer = addr(30);
  const std::vector<MoveStep> steps = {
      {"a stranger claims ALPHA's id while ALPHA answers at home", 0, {}, report("ALPHA", kAlpha, kStranger),
       kStranger, Outcome::kRefused, kAlphaHome, kAlpha, kAlphaHome},
      {"the same stranger 0.2 s later: no new question", 200, {}, report("ALPHA", kAlpha, kStranger), kStranger,
       Outcome::kRefused, std::nullopt, kAlpha, kAlphaHome},
      {"the same stranger after its gap: asked again, refused again", 5000, {}, report("ALPHA", kAlpha, kStranger),
       kStranger, Outcome::kRefused, kAlphaHome, kAlpha, kAlphaHome},
      {"ALPHA by its name under a new id", 0, {}, report("alpha", 0xEEEE, kStranger2), kStranger2,
       Outcome::kRefused, kAlphaHome, kAlpha, kAlphaHome},
      {"ALPHA by its name without an id", 0, {}, report("ALPHA", 0, kStranger3), kStranger3, Outcome::kRefused,
       kAlphaHome, kAlpha, kAlphaHome},
      {"ALPHA reports from home: no question", 0, {}, report("ALPHA", kAlpha, kAlphaHome), kAlphaHome,
       Outcome::kTaken, std::nullopt, kAlpha, kAlphaHome},
      {"ALPHA stopped at home and reports from its new address: taken", 1000, {{kAlphaHome, false}},
       report("ALPHA", kAlpha, kAlphaNew), kAlphaNew, Outcome::kMoved, kAlphaHome, kAlpha, kAlphaNew},
      {"a stranger claims ALPHA right after its move: held, no question", 6000, {}, report("ALPHA", kAlpha, kStranger),
       kStranger, Outcome::kRefused, std::nullopt, kAlpha, kAlphaNew},
      {"ALPHA moves again within the hold", 60000, {{kAlphaNew, false}}, report("ALPHA", kAlpha, kAlphaNewer),
       kAlphaNewer, Outcome::kRefused, std::nullopt, kAlpha, kAlphaNew},
      {"after the hold the stranger is asked about, and ALPHA answers at its new address", 5 * 60 * 1000,
       {{kAlphaNew, true}}, report("ALPHA", kAlpha, kStranger), kStranger, Outcome::kRefused, kAlphaNew, kAlpha,
       kAlphaNew},
      {"a new machine registers at BRAVO's address", 0, {}, report("DELTA", 0xD, kBravoHome), kBravoHome,
       Outcome::kTaken, std::nullopt, 0xD, kBravoHome},
      {"BRAVO reports from elsewhere; the answer at home is the new machine's", 0, {}, report("BRAVO", kBravo, addr(21)),
       addr(21), Outcome::kMoved, kBravoHome, kBravo, addr(21)},
      {"CHARLIE's agent (no id) reports from elsewhere; nothing at home", 0, {}, report("CHARLIE", 0, addr(22)),
       addr(22), Outcome::kMoved, kCharlieHome, 0, addr(22)},
      {"ECHO's agent takes the machine without an address: nothing to ask", 0, {}, report("ECHO", 0xEC, addr(23)),
       addr(23), Outcome::kMoved, std::nullopt, 0xEC, addr(23)},
  };
  for (const MoveStep& s : steps) {
    clock_.advance_ms(s.after_ms);
    for (const auto& [at, answers] : s.there) there_[at] = answers;
    asked_.clear();
    std::optional<Outcome> got = admit(s.report, s.sender);
    if (!got) {
      const auto later = run_questions();
      ASSERT_EQ(later.size(), 1u) << s.what;
      got = later[0];
    }
    EXPECT_EQ(*got, s.want) << s.what;
    EXPECT_EQ(asked_, s.asked ? std::vector<uint32_t>{*s.asked} : std::vector<uint32_t>{}) << s.what;
    const auto stored = s.machine != 0 ? reg_->FindMachineById(s.machine) : reg_->FindMachineByName("CHARLIE");
    ASSERT_TRUE(stored) << s.what;
    EXPECT_EQ(stored->ipv4, s.want_at) << s.what;
  }
  // Nothing was added or dropped by the claims: the four machines and DELTA.
  EXPECT_EQ(reg_->Machines().size(), 5u);
  EXPECT_EQ(reg_->FindMachineById(kAlpha)->name, "ALPHA");
  EXPECT_FALSE(reg_->FindMachineById(0xEEEE));
  // Moves and refusals are logged, at most one line per sender and minute.
  EXPECT_EQ(log_lines("machine 0000A1FA \"ALPHA\" from 127.200.1.10 to 127.200.1.20: moved"), 1u);
  EXPECT_EQ(log_lines("to 127.200.1.50 refused"), 2u);  // six minutes apart
  EXPECT_EQ(log_lines("refused: it answers at its registered address"), 4u);
  EXPECT_EQ(log_lines("refused: it moved a short while ago"), 1u);  // the stranger's was held back
  EXPECT_EQ(done_calls_, static_cast<int>(steps.size()));
}

// New machines: at most four at an address (deleted ones do not count), at
// most the minute's rate from everywhere, the bucket filling evenly again; a
// machine already registered keeps reporting whatever the bounds.
TEST_F(StrangerGuardRegisterGate, NewMachinesWithinTheAddressAndTheMinute) {
  RegisterLimits limits;
  limits.machines_per_address = 4;
  limits.new_machines_per_minute = 10;
  make_gate(limits);
  struct Step {
    const char* what;
    uint64_t after_ms;
    uint32_t from;
    int count;  // new machines sent, one after the other
    int taken;  // of them taken
  };
  const std::vector<Step> steps = {
      {"four from one address", 0, kStranger, 4, 4},
      {"a fifth from that address", 0, kStranger, 3, 0},
      {"four from another address, eight of the minute's ten", 0, kStranger2, 4, 4},
      {"the rate is used up", 0, kStranger3, 4, 2},
      {"six seconds give one back", 6000, addr(60), 2, 1},
      {"a minute's gap fills the bucket, no more", 10 * 60000, addr(61), 4, 4},
      {"four more of them", 0, addr(62), 4, 4},
      {"the bucket holds ten", 0, addr(63), 4, 2},
  };
  uint32_t next_id = 0x100;
  for (const Step& s : steps) {
    clock_.advance_ms(s.after_ms);
    int taken = 0;
    for (int i = 0; i < s.count; ++i, ++next_id) {
      const auto got = admit(report("NEW-" + std::to_string(next_id), next_id, s.from), s.from);
      ASSERT_TRUE(got) << s.what;  // decided at once
      taken += *got == Outcome::kTaken ? 1 : 0;
    }
    EXPECT_EQ(taken, s.taken) << s.what;
  }
  EXPECT_EQ(reg_->Machines().size(), 21u);
  // A registered machine reports on at a full address and past the rate.
  EXPECT_EQ(admit(report("NEW-256", 0x100, kStranger), kStranger), Outcome::kTaken);
  // A machine the console deleted no longer holds its place.
  ASSERT_EQ(reg_->SetMachineDeletedById(0x100, 1), 1);
  clock_.advance_ms(60000);
  EXPECT_EQ(admit(report("AFTER-DELETE", 0x900, kStranger), kStranger), Outcome::kTaken);
  EXPECT_EQ(admit(report("ONE-TOO-MANY", 0x901, kStranger), kStranger), Outcome::kRefused);
  // No machine may move onto a full address either.
  seed(machine("FOXTROT", 0xF, addr(70)));
  there_[addr(70)] = false;
  EXPECT_EQ(admit(report("FOXTROT", 0xF, kStranger), kStranger), Outcome::kRefused);
  EXPECT_TRUE(asked_.empty());
  // One line per sender and minute: the third address's two refusals, one line.
  EXPECT_EQ(log_lines("from 127.200.1.52 refused: more new machines than the register takes in a minute"), 1u);
  EXPECT_EQ(log_lines("from 127.200.1.50 refused: its address holds the most machines"), 2u);  // minutes apart
  // The line held back is counted in a line of its own, once.
  gate_->flush_held_back(true);
  EXPECT_EQ(log_lines("VRSERVER: 1 more refused new machines from 127.200.1.52 held back since the last line"), 1u);

  // Without a rate (the operator's 0), only the address bound holds.
  gate_->guard().set_new_machines_per_minute(0);
  int taken = 0;
  for (uint32_t a = 100; a < 125; ++a) {
    for (uint32_t k = 0; k < 5; ++k, ++next_id) {
      taken += admit(report("FLEET-" + std::to_string(next_id), next_id, addr(a)), addr(a)) == Outcome::kTaken;
    }
  }
  EXPECT_EQ(taken, 25 * 4);
}

// The questions: one at a time per machine and per sender, at most
// max_checks in all, and a question that cannot be started refuses the move
// and closes its books.
TEST_F(StrangerGuardRegisterGate, QuestionsAreBoundedPerMachinePerSenderAndInAll) {
  RegisterLimits limits;
  limits.max_checks = 2;
  limits.sender_check_gap_ms = 0;
  make_gate(limits);
  seed(machine("ALPHA", kAlpha, kAlphaHome));
  seed(machine("BRAVO", kBravo, kBravoHome));
  seed(machine("CHARLIE", 0xC, kCharlieHome));
  there_ = {{kAlphaHome, true}, {kBravoHome, false}, {kCharlieHome, false}};
  struct Step {
    const char* what;
    MachineRecord report;
    uint32_t sender;
    std::optional<Outcome> now;  // decided at once, or asked
  };
  const std::vector<Step> steps = {
      {"ALPHA claimed: asked", report("ALPHA", kAlpha, kStranger), kStranger, std::nullopt},
      {"ALPHA claimed by another while asked", report("ALPHA", kAlpha, kStranger2), kStranger2, Outcome::kRefused},
      {"the first sender claims BRAVO while its question runs", report("BRAVO", kBravo, kStranger), kStranger,
       Outcome::kRefused},
      {"BRAVO's agent from its new address: asked", report("BRAVO", kBravo, addr(21)), addr(21), std::nullopt},
      {"CHARLIE's agent: two questions run already", report("CHARLIE", 0xC, addr(22)), addr(22), Outcome::kRefused},
  };
  for (const Step& s : steps) EXPECT_EQ(admit(s.report, s.sender), s.now) << s.what;
  EXPECT_EQ(run_questions(), (std::vector<Outcome>{Outcome::kRefused, Outcome::kMoved}));
  EXPECT_EQ(address_of(kAlpha), kAlphaHome);
  EXPECT_EQ(address_of(kBravo), addr(21));
  // With the questions over, CHARLIE's agent is asked about and moves.
  EXPECT_EQ(admit(report("CHARLIE", 0xC, addr(22)), addr(22)), std::nullopt);
  EXPECT_EQ(run_questions(), std::vector<Outcome>{Outcome::kMoved});

  // No worker: refused at once, and the next report is asked about again.
  runner_works_ = false;
  there_[kAlphaHome] = false;
  EXPECT_EQ(admit(report("ALPHA", kAlpha, addr(20)), addr(20)), Outcome::kRefused);
  EXPECT_EQ(log_lines("refused: its registered address cannot be asked now"), 1u);
  runner_works_ = true;
  EXPECT_EQ(admit(report("ALPHA", kAlpha, addr(25)), addr(25)), std::nullopt);
  // Meanwhile the console puts ALPHA elsewhere: the answer is about an
  // address it left, and the move does not undo the console's.
  ASSERT_EQ(reg_->AddOrUpdateMachine(machine("ALPHA", kAlpha, addr(40))), 1);
  EXPECT_EQ(run_questions(), std::vector<Outcome>{Outcome::kRefused});
  EXPECT_EQ(address_of(kAlpha), addr(40));
  EXPECT_EQ(log_lines("refused: it moved while it was asked"), 1u);
  EXPECT_EQ(done_calls_, 8);
}

// The books of the guard forget what is over: senders whose gap passed and
// machines whose hold ended, however many came and went.
TEST_F(StrangerGuardRegisterGate, TheBooksStayBounded) {
  FakeClock clock;
  RegisterLimits limits;
  limits.max_checks = 1000;
  RegisterGuard guard(clock, limits);
  for (uint32_t round = 0; round < 20; ++round) {
    for (uint32_t i = 0; i < 1000; ++i) {
      const uint32_t sender = 0x7F000000u + round * 1000 + i;
      const uint64_t key = uint64_t{round} * 1000 + i;
      ASSERT_EQ(guard.begin_move(key, sender, 0), RegisterGuard::Verdict::kAllowed) << round << " " << i;
      guard.end_move(key, sender, true);
    }
    clock.advance_ms(limits.move_hold_ms + limits.sender_check_gap_ms);
  }
  EXPECT_LT(guard.known_senders(), 4000u);
  EXPECT_LT(guard.held_machines(), 4000u);
}

}  // namespace
}  // namespace vr::server
