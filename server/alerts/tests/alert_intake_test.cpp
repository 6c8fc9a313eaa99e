// The intake of the agents' alerts: fetch, parse, confirm, count, retries.
#include <gtest/gtest.h>

#include <filesystem>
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

TEST_F(AlertIntakeTest, AFailedItemGoesBehindTheOthersAndThenHoldsTheFrontUntilDue) {
  const std::string remote = agent_file("b.alert", AlertText{});
  ASSERT_EQ(intake_->PushAlertNotice(0x0012AB34u, "/agent/a.alert", kAgent), 1);
  ASSERT_EQ(intake_->PushAlertNotice(0x0012AB34u, remote, kAgent), 1);
  link_.fail = true;
  EXPECT_TRUE(intake_->Step());  // the first fails and goes behind the second
  link_.fail = false;
  EXPECT_TRUE(intake_->Step());
  EXPECT_EQ(link_.sent, (std::vector<FakeAgentLink::Msg>{{16001, kAgent, remote}}));
  ASSERT_EQ(intake_->PushAlertNotice(0x0012AB34u, remote, kAgent), 1);
  EXPECT_FALSE(intake_->Step());  // the failed one is not due and the new one waits behind it
  EXPECT_EQ(intake_->queued(), 2u);
  clock_.advance_seconds(61);
  EXPECT_TRUE(intake_->Step());  // the failing one again, back behind the new one
  EXPECT_TRUE(intake_->Step());
  EXPECT_EQ(link_.sent.size(), 2u);
  EXPECT_EQ(intake_->queued(), 1u);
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
  fast.pass_pause = std::chrono::milliseconds(5);
  fast.step_pause = std::chrono::milliseconds(1);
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
