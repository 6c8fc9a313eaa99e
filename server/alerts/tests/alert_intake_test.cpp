// The intake of the agents' alerts: fetch, parse, confirm, count, retries.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/proto/alert_files.h"

#include "server/alerts/alert_intake.h"
#include "server/alerts/tests/alert_fixture.h"

namespace vr::alerts {
namespace {

namespace fs = std::filesystem;
using testing::AlertStoreFixture;
using testing::AlertText;

// Serves the "agent's" files from a map of remote path -> local file; records
// every message.
class FakeAgentLink final : public AlertIntakeLink {
 public:
  int32_t fetch(uint32_t agent, const std::string& remote, const std::string& local, std::stop_token) override {
    ++fetches;
    fetch_targets.push_back(local);
    if (fail) return -2;
    const auto data = read_file(remote);
    return data && write_file_atomic(local, *data) ? 0 : -1;
  }
  void confirm(uint32_t agent, const std::string& remote) override { sent.push_back({16001, agent, remote}); }
  void refuse(uint32_t agent, const std::string& remote) override { sent.push_back({15001, agent, remote}); }

  struct Msg {
    uint32_t id;
    uint32_t agent;
    std::string path;
    bool operator==(const Msg&) const = default;
  };
  bool fail = false;
  int fetches = 0;
  std::vector<std::string> fetch_targets;
  std::vector<Msg> sent;
};

class AlertIntakeTest : public AlertStoreFixture {
 protected:
  std::string agent_file(const std::string& name, const AlertText& t) {
    fs::create_directories(tmp_ / "agent");
    const std::string p = tmp_ / ("agent/" + name);
    EXPECT_TRUE(write_file_atomic(p, t.text()));
    return p;
  }
  void SetUp() override {
    AlertStoreFixture::SetUp();
    intake_ = std::make_unique<AlertIntake>(*store_, link_, clock_);
  }
  FakeAgentLink link_;
  std::unique_ptr<AlertIntake> intake_;
};

constexpr uint32_t kAgent = 0x7F760102u;

TEST_F(AlertIntakeTest, AValidAlertIsStoredConfirmedCountedAndAnnounced) {
  const std::string remote = agent_file("00000007.alert", AlertText{});
  AlertNotice n{remote, 0x0012AB34u, kAgent};
  ASSERT_EQ(intake_->FetchAlertFile(n), 1);
  EXPECT_TRUE(fs::exists(alerts_dir_ + "/00000000.alert"));
  EXPECT_EQ(link_.sent, (std::vector<FakeAgentLink::Msg>{{16001, kAgent, remote}}));
  const auto c = store_->Counts(0x0012AB34u);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->unread[2], 1u);
  ASSERT_EQ(console_.size(), 1u);
  EXPECT_EQ(console_[0], std::make_pair(0x0012AB34u, std::string("HOST-A")));
  ASSERT_EQ(valid_.size(), 1u);
  EXPECT_EQ(valid_[0].parsed.sender_ip, kAgent);
}

TEST_F(AlertIntakeTest, AnInvalidAlertIsConfirmedAndRefusedWithTheAgentsPathAndKeptUncounted) {
  AlertText severe;
  severe.level = "severe";
  const std::string remote = agent_file("00000002.alert", severe);
  ASSERT_EQ(intake_->FetchAlertFile(AlertNotice{remote, 0x0012AB34u, kAgent}), 1);
  EXPECT_EQ(link_.sent, (std::vector<FakeAgentLink::Msg>{{16001, kAgent, remote}, {15001, kAgent, remote}}));
  EXPECT_TRUE(fs::exists(alerts_dir_ + "/00000000.alert"));
  EXPECT_FALSE(store_->Counts(0x0012AB34u));
  EXPECT_TRUE(console_.empty());
  EXPECT_TRUE(valid_.empty());
}

// A deleted machine's notice is confirmed and nothing else: no fetch, no file,
// no count; it takes a place of its sender's share like any notice, so a peer
// claiming a deleted machine's id cannot queue more than its share.
TEST_F(AlertIntakeTest, ADeletedMachinesNoticeIsOnlyConfirmedWithinItsSendersShare) {
  const std::string remote = agent_file("00000004.alert", AlertText{});
  AlertNotice n{remote, 0x0012AB34u, kAgent};
  n.deleted_machine = true;
  ASSERT_EQ(intake_->FetchAlertFile(n), 1);
  EXPECT_EQ(link_.sent, (std::vector<FakeAgentLink::Msg>{{16001, kAgent, remote}}));
  EXPECT_EQ(link_.fetches, 0);
  EXPECT_FALSE(fs::exists(alerts_dir_ + "/00000000.alert"));
  EXPECT_FALSE(store_->Counts(0x0012AB34u));
  EXPECT_TRUE(console_.empty());

  AlertIntakeTiming small;
  small.max_per_sender = 2;
  AlertIntake intake(*store_, link_, clock_, small);
  EXPECT_EQ(intake.PushAlertNotice(1, remote, kAgent, true), 1);
  EXPECT_EQ(intake.PushAlertNotice(1, remote, kAgent, true), 1);
  EXPECT_EQ(intake.PushAlertNotice(1, remote, kAgent, true), 0);
  EXPECT_TRUE(intake.Step());
  EXPECT_EQ(intake.queued(), 1u);
  EXPECT_EQ(link_.fetches, 0);
}

// An alert belongs to the machine registered at its sender's address: a file
// naming another machine is neither kept, counted, announced nor mailed.
using SecurityAlertIntake = AlertIntakeTest;
TEST_F(SecurityAlertIntake, AnAlertNamingAnotherMachineIsRefusedAndNotKept) {
  const std::string remote = agent_file("00000003.alert", AlertText{});  // names 0012AB34
  ASSERT_EQ(intake_->FetchAlertFile(AlertNotice{remote, 0x0012AB35u, kAgent}), 1);
  EXPECT_EQ(link_.sent, (std::vector<FakeAgentLink::Msg>{{16001, kAgent, remote}, {15001, kAgent, remote}}));
  EXPECT_FALSE(fs::exists(alerts_dir_ + "/00000000.alert"));
  EXPECT_FALSE(store_->Counts(0x0012AB34u));
  EXPECT_FALSE(store_->Counts(0x0012AB35u));
  EXPECT_TRUE(console_.empty());
  EXPECT_TRUE(valid_.empty());
}

TEST_F(AlertIntakeTest, LevelFiveIsStoredButCountsInNoLevel) {
  AlertText five;
  five.level = "5";
  ASSERT_EQ(intake_->FetchAlertFile(AlertNotice{agent_file("a.alert", five), 0x0012AB34u, kAgent}), 1);
  const auto c = store_->Counts(0x0012AB34u);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->total[0] + c->total[1] + c->total[2], 0u);
  EXPECT_EQ(store_->PresenceMask(0x0012AB34u), 0u);
  EXPECT_EQ(valid_.at(0).mail_subject, "Virus found");
}

TEST_F(AlertIntakeTest, AnAlreadyPresentNumberIsSkippedNotConfirmedUnfetched) {
  put("00000000.alert", "old");
  const std::string remote = agent_file("x.alert", AlertText{});
  ASSERT_EQ(intake_->FetchAlertFile(AlertNotice{remote, 1, kAgent}), 1);
  EXPECT_EQ(link_.fetch_targets, std::vector<std::string>{alerts_dir_ + "/00000001.alert"});
  EXPECT_EQ(read_text_file(alerts_dir_ + "/00000000.alert").value_or(""), "old");
}

TEST_F(AlertIntakeTest, AFailingFetchIsTriedElevenTimesAtLeast61SecondsApartThenDropped) {
  link_.fail = true;
  ASSERT_EQ(intake_->PushAlertNotice(1, "/agent/Alerts/00000000.alert", kAgent), 1);
  EXPECT_TRUE(intake_->Step());  // a new item is due at once
  EXPECT_EQ(link_.fetches, 1);
  for (int attempt = 2; attempt <= 11; ++attempt) {
    clock_.advance_seconds(60);
    EXPECT_FALSE(intake_->Step());
    EXPECT_EQ(link_.fetches, attempt - 1);
    clock_.advance_seconds(1);
    EXPECT_TRUE(intake_->Step());
    EXPECT_EQ(link_.fetches, attempt);
  }
  EXPECT_EQ(intake_->queued(), 1u);
  clock_.advance_seconds(61);
  EXPECT_TRUE(intake_->Step());  // dropped without a twelfth try
  EXPECT_EQ(link_.fetches, 11);
  EXPECT_EQ(intake_->queued(), 0u);
  EXPECT_TRUE(link_.sent.empty());
  // Every failed try used up its number.
  EXPECT_EQ(proto::peek_alert_number(alerts_dir_), 10u);
}

TEST_F(AlertIntakeTest, AFailedItemGoesBehindTheOthersAndIsPassedOverUntilDue) {
  const std::string remote = agent_file("b.alert", AlertText{});
  ASSERT_EQ(intake_->PushAlertNotice(0x0012AB34u, "/agent/a.alert", kAgent), 1);
  ASSERT_EQ(intake_->PushAlertNotice(0x0012AB34u, remote, kAgent), 1);
  link_.fail = true;
  EXPECT_TRUE(intake_->Step());  // the first fails and goes behind the second
  link_.fail = false;
  EXPECT_TRUE(intake_->Step());
  EXPECT_EQ(link_.sent, (std::vector<FakeAgentLink::Msg>{{16001, kAgent, remote}}));
  ASSERT_EQ(intake_->PushAlertNotice(0x0012AB34u, remote, kAgent), 1);
  EXPECT_TRUE(intake_->Step());  // the failed one is not due: the new one goes first
  EXPECT_EQ(link_.sent.size(), 2u);
  EXPECT_FALSE(intake_->Step());
  EXPECT_EQ(intake_->queued(), 1u);
  clock_.advance_seconds(61);
  link_.fail = true;
  EXPECT_TRUE(intake_->Step());  // the failing one again
  EXPECT_EQ(link_.fetches, 4);
  EXPECT_EQ(intake_->queued(), 1u);
}

// The queue is bounded in all and per sender; a refused notice is announced
// again later by its agent, and a finished one makes room.
TEST_F(SecurityAlertIntake, TheQueueIsBoundedPerSenderAndInAll) {
  AlertIntakeTiming small;
  small.max_queued = 5;
  small.max_per_sender = 3;
  AlertIntake intake(*store_, link_, clock_, small);
  constexpr uint32_t a = 0x7F760103u, b = 0x7F760104u, c = 0x7F760105u;
  const struct {
    uint32_t sender;
    int queued;
  } pushes[] = {{a, 1}, {a, 1}, {a, 1}, {a, 0}, {b, 1}, {b, 1}, {c, 0}, {b, 0}};
  for (const auto& p : pushes) EXPECT_EQ(intake.PushAlertNotice(1, "/agent/x.alert", p.sender), p.queued) << p.sender;
  EXPECT_EQ(intake.queued(), 5u);
  link_.fail = false;
  EXPECT_TRUE(intake.Step());  // a's first goes (the file is missing: it stays queued to retry)
  EXPECT_EQ(intake.queued(), 5u);
  const std::string remote = agent_file("ok.alert", AlertText{});
  // A finished notice leaves room for its sender and the others.
  AlertIntake roomy(*store_, link_, clock_, small);
  ASSERT_EQ(roomy.PushAlertNotice(0x0012AB34u, remote, a), 1);
  ASSERT_EQ(roomy.PushAlertNotice(0x0012AB34u, remote, a), 1);
  ASSERT_EQ(roomy.PushAlertNotice(0x0012AB34u, remote, a), 1);
  EXPECT_EQ(roomy.PushAlertNotice(0x0012AB34u, remote, a), 0);
  EXPECT_TRUE(roomy.Step());
  EXPECT_EQ(roomy.queued(), 2u);
  EXPECT_EQ(roomy.PushAlertNotice(0x0012AB34u, remote, a), 1);
}

// A link whose fetches from one sender hang until released: a peer that never
// answers holds up one fetcher and none of the other senders' alerts.
class HangingLink final : public AlertIntakeLink {
 public:
  explicit HangingLink(uint32_t hanging) : hanging_(hanging) {}
  int32_t fetch(uint32_t agent, const std::string& remote, const std::string& local, std::stop_token st) override {
    if (agent == hanging_) {
      std::unique_lock lock(mu_);
      ++waiting_;
      most_at_once_ = std::max(most_at_once_, waiting_);
      cv_.wait(lock, st, [this] { return released_; });
      --waiting_;
      return -2;
    }
    const auto data = read_file(remote);
    return data && write_file_atomic(local, *data) ? 0 : -1;
  }
  void confirm(uint32_t agent, const std::string&) override {
    {
      std::lock_guard lock(mu_);
      confirmed_.push_back(agent);
    }
    cv_.notify_all();
  }
  // Waits until `n` alerts were confirmed; false at the limit.
  bool wait_confirmed(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return confirmed_.size() >= n; });
  }
  void refuse(uint32_t, const std::string&) override {}
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  std::vector<uint32_t> confirmed() {
    std::lock_guard lock(mu_);
    return confirmed_;
  }
  int most_at_once() {
    std::lock_guard lock(mu_);
    return most_at_once_;
  }

 private:
  const uint32_t hanging_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool released_ = false;
  int waiting_ = 0, most_at_once_ = 0;
  std::vector<uint32_t> confirmed_;
};

TEST_F(SecurityAlertIntake, ASilentPeerHoldsUpNoOtherSender) {
  constexpr uint32_t silent = 0x7F760109u;
  HangingLink link(silent);
  AlertIntakeTiming fast;
  fast.retry_check = std::chrono::milliseconds(5);
  fast.fetchers = 3;
  AlertIntake intake(*store_, link, clock_, fast);
  ASSERT_TRUE(intake.start());
  for (int i = 0; i < 12; ++i) ASSERT_EQ(intake.PushAlertNotice(7, "/silent/" + std::to_string(i), silent), 1);
  const std::string remote = agent_file("real.alert", AlertText{});
  ASSERT_EQ(intake.PushAlertNotice(0x0012AB34u, remote, kAgent), 1);
  bool taken = false;
  for (int i = 0; i < 1000 && !taken; ++i) {
    taken = !link.confirmed().empty();
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(taken) << "the real alert waited on the silent peer";
  EXPECT_EQ(link.confirmed(), std::vector<uint32_t>{kAgent});
  EXPECT_EQ(link.most_at_once(), 1) << "one fetch per sender at a time";
  link.release();
  intake.stop();
}

// A fetcher with nothing to do sleeps until a notice comes, not until a pass
// ends: each notice is fetched as soon as it is queued, with the fetchers'
// check for due retries set far beyond the test's limit.
using ServerCostAlertIntake = AlertIntakeTest;
TEST_F(ServerCostAlertIntake, ANoticeIsFetchedAsSoonAsItIsQueued) {
  HangingLink link(0);  // no sender hangs
  AlertIntakeTiming idle;
  idle.retry_check = std::chrono::hours(1);
  idle.fetchers = 2;
  AlertIntake intake(*store_, link, clock_, idle);
  ASSERT_TRUE(intake.start());
  const std::string remote = agent_file("d.alert", AlertText{});
  const uint32_t senders[] = {kAgent, kAgent + 1, kAgent};
  for (size_t i = 0; i < std::size(senders); ++i) {
    // The second notice of kAgent comes after its first was taken in, while
    // the fetchers sleep.
    ASSERT_EQ(intake.PushAlertNotice(0x0012AB34u, remote, senders[i]), 1) << i;
    EXPECT_TRUE(link.wait_confirmed(i + 1, std::chrono::seconds(20))) << "notice " << i << " waited for a pass";
  }
  EXPECT_EQ(link.confirmed(), (std::vector<uint32_t>{kAgent, kAgent + 1, kAgent}));
  intake.stop();
  EXPECT_EQ(intake.queued(), 0u);
}

TEST_F(AlertIntakeTest, NoticesWithoutAUsablePathAreRefused) {
  EXPECT_EQ(intake_->PushAlertNotice(1, "", kAgent), 0);
  EXPECT_EQ(intake_->PushAlertNotice(1, std::string(520, 'a'), kAgent), 0);
  EXPECT_EQ(intake_->PushAlertNotice(1, std::string(519, 'a'), kAgent), 1);
  EXPECT_EQ(intake_->queued(), 1u);
}

TEST_F(AlertIntakeTest, TheThreadTakesInQueuedNoticesAndStops) {
  const std::string remote = agent_file("c.alert", AlertText{});
  AlertIntakeTiming fast;
  fast.retry_check = std::chrono::milliseconds(5);
  AlertIntake intake(*store_, link_, clock_, fast);
  ASSERT_TRUE(intake.start());
  ASSERT_EQ(intake.PushAlertNotice(0x0012AB34u, remote, kAgent), 1);
  for (int i = 0; i < 500 && intake.queued() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  intake.stop();
  EXPECT_EQ(intake.queued(), 0u);
  EXPECT_TRUE(fs::exists(alerts_dir_ + "/00000000.alert"));
}

}  // namespace
}  // namespace vr::alerts
