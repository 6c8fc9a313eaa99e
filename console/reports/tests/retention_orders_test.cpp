// The result-retention settings' orders against the scripted server: what the
// server's answers give, which settings are sent back and what is logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "console/reports/retention_orders.h"
#include "console/shell/core/testing/scripted_server_fixture.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::console::testing::ScriptedServerFixture;
using vr::console::testing::silent;

// Runs the loading and saving of the retention settings from tables, one row for each combination
// of server answers or chosen values. A row scripts the answers, notes the request counts, makes
// the call and compares how far the counts have grown, because they run on from row to row. The
// payloads sent are compared with words built here, and the outcome is looked up in the console's
// log.
std::vector<uint8_t> word(uint32_t w) {
  ByteWriter out(4);
  out.u32(w);
  return out.data();
}

class ConsoleStateRetentionOrders : public ScriptedServerFixture {
 protected:
  ConsoleStateRetentionOrders() { address_block_ = 207; }
};

TEST_F(ConsoleStateRetentionOrders, LoadGivesTheServersDaysAndFlagOrNothingWhenAQuestionFails) {
  const RetentionOrders orders(*ctx_, ui_);
  const struct {
    const char* what;
    // -1 stands for a failed question. A good answer holds the days and perhaps the delete flag:
    // 30 | kServerDeletesResults loads as 30 and true.
    int32_t days_answer;
    int32_t alert_answer;
    std::optional<RetentionValues> loaded;
    // The response days are asked first. If that fails, Load() stops and this is 0; otherwise the
    // alert days are asked once, even if that question then fails.
    int alert_questions;
  } cases[] = {
      {"the server deletes after 30 days", 30 | kServerDeletesResults, 7, RetentionValues{30, true, 7, true}, 1},
      {"the server keeps its files", 12, 0, RetentionValues{12, false, 0, true}, 1},
      {"no response-file days: the alert days are not asked", -1, 7, std::nullopt, 0},
      {"no alert days", 30, -1, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(proto::kMsgGetResultRetention, silent(c.days_answer));
    script(proto::kMsgGetAlertRetention, silent(c.alert_answer));
    const int before = count(proto::kMsgGetAlertRetention);
    EXPECT_EQ(orders.Load(), c.loaded);
    EXPECT_EQ(count(proto::kMsgGetAlertRetention), before + c.alert_questions);
  }
}

TEST_F(ConsoleStateRetentionOrders, SaveSendsTheResponseDaysOnlyWhenChangedAndTheAlertDaysAlways) {
  const RetentionOrders orders(*ctx_, ui_);
  // The state Save() compares with: 30 days, no deletion by the server, 7 alert days.
  const RetentionValues server{30, false, 7, true};
  const struct {
    const char* what;
    RetentionValues chosen;
    // The server's reply to the days word: 1 is logged as updated, 0 as FAILED.
    int32_t answer;
    std::vector<uint8_t> days_word;  // empty: no 20001
    const char* logged;
  } cases[] = {
      {"nothing changed", {30, false, 7, true}, 1, {}, nullptr},
      {"only the alert days", {30, false, 9, true}, 1, {}, nullptr},
      {"the days", {45, false, 7, true}, 1, word(45), "(Delete response files older than 45 days) updated"},
      {"the deletion flag", {30, true, 7, true}, 1, word(30 | kServerDeletesResults),
       "(Delete response files older than 30 days) updated"},
      {"refused", {60, true, 7, true}, 0, word(60 | kServerDeletesResults),
       "(Delete response files older than 60 days) FAILED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(proto::kMsgSetResultRetention, silent(c.answer));
    script(proto::kMsgSetAlertRetention, silent(1));
    const int days_before = count(proto::kMsgSetResultRetention);
    const int alerts_before = count(proto::kMsgSetAlertRetention);
    orders.Save(server, c.chosen);
    // A changed flag counts as a change too: 30 days with deletion switched on sends the word
    // although the number is the same.
    EXPECT_EQ(count(proto::kMsgSetResultRetention), days_before + (c.days_word.empty() ? 0 : 1));
    if (!c.days_word.empty()) {
      EXPECT_EQ(last_payload(proto::kMsgSetResultRetention), c.days_word);
    }
    EXPECT_EQ(count(proto::kMsgSetAlertRetention), alerts_before + 1);
    EXPECT_EQ(last_payload(proto::kMsgSetAlertRetention), word(static_cast<uint32_t>(c.chosen.alert_days)));
    // The whole log is searched, but the rows use 45, 30 and 60 days, so an earlier row's line
    // cannot satisfy a later one.
    if (c.logged != nullptr) {
      EXPECT_NE(log_text().find(c.logged), std::string::npos) << log_text();
    }
  }
}

}  // namespace
