// The Alerts page's orders and the detail pane's fetches, without widgets,
// against the scripted server: what each order sends and which alerts come
// back as taken; which fetches the detail loader makes and what it leaves in
// the console's folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "console/alerts/alert_details.h"
#include "console/alerts/alert_orders.h"
#include "console/shell/core/testing/scripted_server_fixture.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::console::testing::answer;
using vr::console::testing::ScriptedServerFixture;
using vr::console::testing::silent;

// Runs the orders and the detail loader directly against a server whose answers are scripted per
// message id. Each test scripts an id, makes the call, then checks the result together with the
// fixture's request count and last payload for that id. Counts add up within a test, so repeated
// cases compare with a count taken just before the call. Handlers and callbacks share their
// vectors with the test body under a local mutex, and the loader tests also look at the files left
// in the temp and results folders.
class ConsoleStateAlertOrders : public ScriptedServerFixture {
 protected:
  ConsoleStateAlertOrders() { address_block_ = 207; }
};

TEST_F(ConsoleStateAlertOrders, EachOrderAsksOncePerAlertInTheirOrderAndKeepsTheOnesTheServerTook) {
  const std::vector<std::string> paths = {"/s/Alerts/0000000A.alert", "/s/Alerts/0000000B.alert",
                                          "/s/Alerts/0000000C.alert"};
  const struct {
    const char* what;
    AlertOrder order;
    uint32_t id;
  } cases[] = {{"mark read", AlertOrder::kMarkRead, proto::kMsgAlertsMarkRead},
               {"mark unread", AlertOrder::kMarkUnread, proto::kMsgAlertsMarkUnread},
               {"delete", AlertOrder::kDelete, proto::kMsgAlertsDelete}};
  const AlertOrders orders(*ctx_, ui_, RequestWaits{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex m;
    std::vector<std::string> asked;
    // status_of decides the status per request, so the middle path fails while its neighbours
    // succeed. A Send that stopped at the first refusal would lose paths[2] from both the result
    // and the list of requests.
    vr::console::testing::Script s = silent(1);
    // The server refuses the second alert (-2: a file it cannot load).
    s.status_of = [&](const std::vector<uint8_t>& data) {
      std::lock_guard<std::mutex> l(m);
      // The payload is read up to its first zero byte, so this counts on each order carrying its
      // path with a terminator.
      asked.emplace_back(reinterpret_cast<const char*>(data.data()));
      return asked.back() == paths[1] ? -2 : 1;
    };
    script(c.id, s);
    EXPECT_EQ(orders.Send(c.order, paths), (std::vector<std::string>{paths[0], paths[2]}));
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(asked, paths);
  }
  // No other order went out for them.
  EXPECT_EQ(count(proto::kMsgAlertsPurge), 0);
  // Three is the first case's three paths alone: the later mark unread and delete cases added no
  // mark read of their own.
  EXPECT_EQ(count(proto::kMsgAlertsMarkRead), 3);
}

TEST_F(ConsoleStateAlertOrders, DeleteAllIsTakenOnlyWhenTheServerAnswersOne) {
  const AlertOrders orders(*ctx_, ui_, RequestWaits{});
  const struct {
    int32_t answer;
    bool taken;
  } cases[] = {{1, true}, {0, false}, {-1, false}, {-2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    script(proto::kMsgAlertsPurge, silent(c.answer));
    const int before = count(proto::kMsgAlertsPurge);
    // Zero is not an error code, yet it does not count as taken either: of the four answers only 1
    // gives true.
    EXPECT_EQ(orders.DeleteAll(), c.taken);
    EXPECT_EQ(count(proto::kMsgAlertsPurge), before + 1);
    EXPECT_TRUE(last_payload(proto::kMsgAlertsPurge).empty());
  }
}

TEST_F(ConsoleStateAlertOrders, TheAlertFileArrivesWholeUnderItsNameOrNotAtAll) {
  const AlertDetailLoader loader(*ctx_, ui_, RequestWaits{});
  const std::string remote = served_ + "/Alerts/0000002A.alert";
  std::filesystem::create_directories(served_ + "/Alerts");
  ASSERT_TRUE(write_file_atomic(remote, std::string_view("[Alert]\nLine0001=disk full\n")));
  // Only the last part of the server's path is kept and put behind the temp folder; nothing is
  // transferred by this call.
  const auto local = loader.LocalAlertPath(remote);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(*local, ctx_->temp_folder() + "0000002A.alert");
  // A name the console does not give its files is refused.
  EXPECT_FALSE(loader.LocalAlertPath(served_ + "/Alerts/notes.txt").has_value());

  const struct {
    const char* what;
    std::string remote;
    std::string local;
    bool arrives;
  } cases[] = {{"served", remote, *local, true},
               {"not on the server", served_ + "/Alerts/0000002B.alert", ctx_->temp_folder() + "0000002B.alert",
                false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the previous case's recorded "gui-call", which would otherwise end the wait below
    // before this case's callback had run.
    ui_.clear();
    std::mutex m;
    std::vector<bool> told;
    // The return value only says that the fetch was started. It is true even for the file the
    // server lacks; that failure arrives later, as false in the callback.
    ASSERT_TRUE(loader.FetchAlert(c.remote, c.local, [&](bool fetched) {
      std::lock_guard<std::mutex> l(m);
      told.push_back(fetched);
    }));
    ASSERT_TRUE(ui_.wait_for("gui-call"));
    {
      std::lock_guard<std::mutex> l(m);
      EXPECT_EQ(told, std::vector<bool>{c.arrives});
    }
    EXPECT_EQ(std::filesystem::exists(c.local), c.arrives);
    // The copy in transfer never stays beside it.
    EXPECT_FALSE(std::filesystem::exists(c.local + ".part"));
  }
  EXPECT_EQ(read_text_file(*local).value_or(""), "[Alert]\nLine0001=disk full\n");
}

TEST_F(ConsoleStateAlertOrders, TheTaskResultIsFetchedOnlyWhenNoReadableCopyIsThere) {
  const AlertDetailLoader loader(*ctx_, ui_, RequestWaits{});
  const std::string result = "[General]\nDescription=\"Inventory\"\n";
  const auto local = loader.LocalResultPath("C:\\r\\0000000100000002.rsp");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(*local, ctx_->server_results_folder() + "0000000100000002.rsp");
  EXPECT_FALSE(loader.LocalResultPath("short.rsp").has_value());

  std::filesystem::create_directories(ctx_->server_results_folder());
  const std::string package =
      serve_file("r.xtmp", "0000000100000002.rsp", std::vector<uint8_t>(result.begin(), result.end()));
  const struct {
    const char* what;
    bool copy_there;
    vr::console::testing::Script server;
    int outcome;
    int requests;
  } cases[] = {
      {"a copy is there", true, silent(-1), kSummaryShown, 0},
      {"no copy, the server sends it", false, answer(package), kSummaryShown, 1},
      {"no copy, the server refuses", false, silent(-1), kSummaryNotTransferred, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Each case starts without a local copy. The error_code overload keeps an absent file from
    // throwing.
    std::filesystem::remove(*local, ec);
    if (c.copy_there) {
      ASSERT_TRUE(write_file_atomic(*local, std::string_view(result)));
    }
    // In the cached case the server is set to refuse, so a needless request would show in the
    // count.
    script(proto::kMsgGetTaskResults, c.server);
    const int before = count(proto::kMsgGetTaskResults);
    EXPECT_EQ(loader.FetchTaskResult(*local), c.outcome);
    EXPECT_EQ(count(proto::kMsgGetTaskResults), before + c.requests);
    if (c.requests > 0) {
      const auto name = last_payload(proto::kMsgGetTaskResults);
      // The request carries the bare file name, not the local path, plus its terminating zero: 20
      // characters and 1 make 21 bytes.
      EXPECT_EQ(std::string(name.begin(), name.end()), std::string("0000000100000002.rsp") + '\0');
    }
    EXPECT_EQ(std::filesystem::exists(*local), c.outcome == kSummaryShown);
  }
}

}  // namespace
