// The server's offer of updates (50003) answered with the user's choice
// (50004), and the background fetch that tells the GUI thread, against the
// scripted server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "console/shell/core/testing/scripted_server_fixture.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace std::chrono_literals;
using vr::console::testing::ScriptedServerFixture;
using vr::console::testing::silent;

std::vector<uint8_t> text(const std::string& s) { return vr::console::testing::text_with_nul(s); }

class UpdateListTest : public ScriptedServerFixture {
 protected:
  // Waits until the scripted server has `n` messages of `id`.
  bool wait_count(uint32_t id, int n) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The count is read before the clock, so messages that are already there succeed at once. More
    // than `n` also counts as success; a caller that needs an exact number must check it itself.
    while (count(id) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // The Temp files whose names begin with `prefix`.
  std::vector<std::string> temp_files(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(ctx_->temp_folder())) {
      // rfind with position 0 can match only at the start of the name, so "updatelst_" finds both
      // the list and the choice files but no name that merely contains it.
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(UpdateListTest, TheOfferedListIsShownAndTheChoiceGoesBackInAFileOfItsOwn) {
  const std::string list = served_ + "/updates.ini";
  ASSERT_TRUE(write_file_atomic(list, std::string_view("[General]\nUpdateProdsNum\t= 2\n[Product0]\n"
                                                       "ProductUpdate\t= engine\n")));
  script(proto::kMsgLiveUpdateList, silent(1));
  ui_.update_choice = std::vector<std::string>{"engine", "signatures 2"};
  // The offer reaches the dispatcher, which takes it and runs the request on a worker.
  EXPECT_EQ(send_to_console(proto::kMsgLiveStatus, text(list)), 1);
  // The dispatcher has only taken the offer so far. The answer is the last thing the worker sends,
  // after the dialog has closed and the list is removed, so the checks below need no further wait.
  ASSERT_TRUE(wait_count(proto::kMsgLiveUpdateList, 1));
  ASSERT_TRUE(ui_.has("ask-update-list|" + ctx_->temp_folder() + "updatelst_s"));
  // The fetched list was what the dialog showed; it does not stay.
  EXPECT_NE(ui_.shown_update_list().find("ProductUpdate\t= engine"), std::string::npos);
  EXPECT_TRUE(temp_files("updatelst_s").empty());

  const auto sent = last_payload(proto::kMsgLiveUpdateList);
  ASSERT_GT(sent.size(), 1u);
  // The payload is the path of the choice file followed by one zero byte, which is cut off before
  // the path is used.
  ASSERT_EQ(sent.back(), 0);
  const std::string answer(sent.begin(), sent.end() - 1);
  EXPECT_EQ(answer.rfind(ctx_->temp_folder() + "updatelst_c", 0), 0u) << answer;
  // The file is saved before its name is sent, so it can be read as soon as the message is here.
  // Two choices give UpdateProdsNum = 2 with the sections Product0 and Product1.
  auto chosen = IniTreeDb::Load(answer);
  ASSERT_TRUE(chosen);
  int32_t n = 0;
  std::string first, second;
  ASSERT_EQ(chosen->GetValue("General", "UpdateProdsNum", n, "%d"), 1);
  ASSERT_EQ(chosen->GetValue("Product0", "ProductUpdate", first), 1);
  ASSERT_EQ(chosen->GetValue("Product1", "ProductUpdate", second), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(first, "engine");
  EXPECT_EQ(second, "signatures 2");
}

TEST_F(UpdateListTest, CancelAFailedFetchOrAnUnwritableChoiceAnswerWithoutData) {
  const std::string list = served_ + "/updates.ini";
  ASSERT_TRUE(write_file_atomic(list, std::string_view("[General]\nUpdateProdsNum\t= 0\n")));
  script(proto::kMsgLiveUpdateList, silent(1));
  // Called directly on this thread, so each result is complete when the call returns and no
  // waiting is needed.
  ServerRequests req(*ctx_, ui_, short_waits());
  const struct {
    const char* what;
    std::string remote;
    std::optional<std::vector<std::string>> choice;
    bool dialog;
  } cases[] = {
      {"cancel", list, std::nullopt, true},
      {"no such list", served_ + "/none.ini", std::vector<std::string>{"x"}, false},
      {"no name at all", "", std::vector<std::string>{"x"}, false},
      {"a name that cannot be stored", list, std::vector<std::string>{"two\nlines"}, true},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the dialog line of an earlier case would still be found.
    ui_.clear();
    ui_.update_choice = c.choice;
    EXPECT_EQ(req.RequestUpdateList(c.remote), 0);
    EXPECT_EQ(ui_.has("ask-update-list|"), c.dialog);
    // Each case must add exactly one message: the server gets an answer even when there is nothing
    // to tell it.
    EXPECT_EQ(count(proto::kMsgLiveUpdateList), ++sent);
    EXPECT_TRUE(last_payload(proto::kMsgLiveUpdateList).empty());
  }
  // Covers both kinds of file over all four cases. It stands before the next request, whose choice
  // file is written successfully and stays in Temp.
  EXPECT_TRUE(temp_files("updatelst_").empty());
  // The server does not take the answer.
  script(proto::kMsgLiveUpdateList, silent(-1));
  ui_.update_choice = std::vector<std::string>{"engine"};
  // The choice itself was stored; -1 comes only from the send that was not accepted.
  EXPECT_EQ(req.RequestUpdateList(list), -1);
}

TEST_F(UpdateListTest, ABackgroundFetchTellsTheReceiverOnTheGuiThreadAndATooSlowOneGivesMinusTwo) {
  const std::string remote = served_ + "/alert.txt";
  ASSERT_TRUE(write_file_atomic(remote, std::string_view("background")));
  // The receiver may run on another thread than this one, so `got` is touched only under this
  // lock.
  std::mutex m;
  std::vector<std::pair<std::string, int32_t>> got;
  auto receiver = [&](const std::string& local, int32_t result) {
    std::lock_guard<std::mutex> l(m);
    got.emplace_back(local, result);
  };
  const std::string local = ctx_->temp_folder() + "alert.copy";
  ASSERT_EQ(GetFileAsync(*ctx_, ui_, remote, local, receiver), 1);
  ASSERT_TRUE(ui_.wait_for("gui-call"));
  {
    std::lock_guard<std::mutex> l(m);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(local, int32_t{0}));
  }
  EXPECT_EQ(read_text_file(local).value_or(""), "background");

  // A file that is not there: the fetch's own failure.
  ui_.clear();
  // Every fetch here has a target name of its own, so a file that appears can be matched to its
  // call.
  ASSERT_EQ(GetFileAsync(*ctx_, ui_, served_ + "/none.txt", local + "2", receiver), 1);
  ASSERT_TRUE(ui_.wait_for("gui-call"));
  {
    std::lock_guard<std::mutex> l(m);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_LT(got[1].second, 0);
    // -2 is kept for a fetch that ran out of time, so a failure of the fetch itself must be
    // another negative value.
    EXPECT_NE(got[1].second, -2);
  }

  // A fetch that has not ended in time (this thread holds the fetches' lock,
  // so it waits): -2, and nothing more when it ends later.
  ui_.clear();
  std::unique_lock<vr::StoppableMutex> held(ctx_->getfile_lock);
  // The last argument is the time allowed, kept small because the fetch cannot get past the lock
  // held here.
  ASSERT_EQ(GetFileAsync(*ctx_, ui_, remote, local + "3", receiver, 100), 1);
  const bool told = ui_.wait_for("gui-call");
  // Released before `told` is asserted, so the fetch can go on whatever the outcome; the wait for
  // its file below depends on that.
  held.unlock();
  ASSERT_TRUE(told);
  {
    std::lock_guard<std::mutex> l(m);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], std::make_pair(local + "3", int32_t{-2}));
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Waits for the late fetch to finish its work. The loop also ends at the deadline, so the check
  // after it decides.
  while (!std::filesystem::exists(local + "3") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(std::filesystem::exists(local + "3"));
  std::lock_guard<std::mutex> l(m);
  // Means something only because the file has arrived: the late fetch did run to its result, yet
  // added no fourth entry.
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
