// A client's status report fetched through the scripted server: the server's
// statuses, the request's own failure codes, the caller's cancel, answers for
// other machines, and the report made safe to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/wait_until.h"
#include "common/packed/packed_file.h"
#include "console/shell/core/avs_report.h"
#include "console/shell/core/testing/scripted_server_fixture.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace std::chrono_literals;
using vr::console::testing::answer;
using vr::console::testing::Script;
using vr::console::testing::ScriptedServerFixture;
using vr::console::testing::silent;

std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// The head of a 31001 answer: machine id, status.
std::vector<uint8_t> head(uint32_t machine_id, uint32_t status) {
  auto v = le32(machine_id);
  const auto s = le32(status);
  v.insert(v.end(), s.begin(), s.end());
  return v;
}
std::string hex_id(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", id);
  return buf;
}

class AvsReportTest : public ScriptedServerFixture {
 protected:
  static RequestWaits waits() {
    RequestWaits w = short_waits();
    w.avs_pause_ms = 30;
    w.avs_wait_ms = 400;
    return w;
  }
  // A status package of machine `id` as the agent builds it: the list naming
  // `report_value` as [Dependencies] "0000" (no key when empty; no list at all
  // when `with_list` is false), and the files given.
  std::string avs_package(uint32_t id, const std::string& report_value,
                          const std::vector<std::pair<std::string, std::string>>& files, bool with_list = true) {
    const std::string dir = served_ + "/avs";
    std::filesystem::create_directories(dir);
    std::vector<std::string> members;
    if (with_list) {
      const std::string list = dir + "/" + hex_id(id) + "_avs.rsp";
      const std::string dependencies = report_value.empty() ? std::string() : "0000\t= " + report_value + "\n";
      EXPECT_TRUE(write_file_atomic(list, std::string_view("[Dependencies]\n" + dependencies)));
      members.push_back(list);
    }
    for (const auto& [name, text] : files) {
      EXPECT_TRUE(write_file_atomic(dir + "/" + name, std::string_view(text)));
      members.push_back(dir + "/" + name);
    }
    const std::string package = served_ + "/avs" + std::to_string(++packages_) + ".xip";
    std::FILE* stream = PackageOpen(package, kPackageNew);
    EXPECT_NE(stream, nullptr);
    for (const auto& m : members) EXPECT_EQ(PackageAddFile(stream, m), 1) << m;
    EXPECT_EQ(PackageClose(stream), 1);
    std::filesystem::remove_all(dir);
    return package;
  }
  std::string avs_folder(uint32_t id) { return ctx_->temp_folder() + hex_id(id) + "_avs/"; }
  // A 31001 answer sent to the console as the server would send it.
  void send_answer(uint32_t machine_id, uint32_t status, const std::string& package) {
    auto data = head(machine_id, status);
    data.insert(data.end(), package.begin(), package.end());
    data.push_back(0);
    (void)send_to_console(proto::kMsgAvsReport, data);
  }
  int packages_ = 0;
};

TEST(AvsReportName, TheReportKeepsItsOwnNameInsideItsFolder) {
  const struct {
    const char* value;
    const char* name;  // nullptr: refused
  } cases[] = {
      {"C:\\Program Files\\Vestrel\\report.htm", "report.htm"},
      {"C:report.htm", "report.htm"},  // a drive colon without a backslash
      {"/var/lib/vr/Temp/AvStats/report.htm", "report.htm"},
      {"report.htm", "report.htm"},  // a bare name stays as it is
      {"..\\..\\etc\\passwd", "passwd"},
      {"C:\\reports\\..", nullptr},
      {"..", nullptr},
      {".", nullptr},
      {"C:\\reports\\", nullptr},
      {"C:", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = AvsReportFileName(c.value);
    if (c.name == nullptr) {
      EXPECT_FALSE(got) << c.value;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c.name)) << c.value;
    }
  }
  EXPECT_EQ(RemoveImagesPrefix("<img src=\"Images\\a.gif\"><img src='IMAGES\\b.gif'> iMaGeS\\"),
            "<img src=\"a.gif\"><img src='b.gif'> ");
  EXPECT_EQ(RemoveImagesPrefix("images/ and images stay; imagesimages\\\\x"), "images/ and images stay; images\\x");
}

TEST_F(AvsReportTest, AFreshOrCachedReportIsUnpackedBesideItsPicturesAndRefersToThemByName) {
  const uint32_t id = 0x00C0FFEE;
  const std::string package = avs_package(
      id, "C:\\Program Files\\Vestrel\\Reports\\status.htm",
      {{"status.htm", "<img src=\"Images\\shield.gif\"><img src=\"images\\x.gif\">"}, {"shield.gif", "GIF"}});
  for (uint32_t status : {0u, 3u}) {
    SCOPED_TRACE(status);
    script(proto::kMsgAvsReport, answer(package, 0, head(id, status)));
    ServerRequests req(*ctx_, ui_, waits());
    std::string path;
    EXPECT_EQ(req.RequestAvsReportFile(id, &path), static_cast<int>(status));
    EXPECT_EQ(path, avs_folder(id) + "status.htm");
    EXPECT_EQ(read_text_file(path).value_or(""), "<img src=\"shield.gif\"><img src=\"x.gif\">");
    EXPECT_EQ(read_text_file(avs_folder(id) + "shield.gif").value_or(""), "GIF");
    EXPECT_EQ(last_payload(proto::kMsgAvsReport), le32(id));
  }
  // The fetched package does not stay in the temp folder, and the report was
  // written back without leaving a temporary file beside it.
  for (const auto& e : std::filesystem::directory_iterator(ctx_->temp_folder())) {
    EXPECT_NE(e.path().extension(), ".xtmp") << e.path();
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(avs_folder(id))) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{hex_id(id) + "_avs.rsp", "shield.gif", "status.htm"}));
}

TEST_F(AvsReportTest, EachFailureGivesItsCodeWithAnEmptyPath) {
  const uint32_t id = 7;
  ASSERT_TRUE(write_file_atomic(served_ + "/junk.xip", std::string_view("this is not a package")));
  // A report of an earlier fetch is not taken for the one a new package lacks.
  const std::string earlier = avs_package(id, "C:\\r\\gone.htm", {{"gone.htm", "earlier"}});
  script(proto::kMsgAvsReport, answer(earlier, 0, head(id, 0)));
  {
    ServerRequests req(*ctx_, ui_, waits());
    std::string path;
    ASSERT_EQ(req.RequestAvsReportFile(id, &path), 0);
  }
  const struct {
    const char* what;
    Script script;
    int result;
  } cases[] = {
      {"server: not available", answer("", 0, head(id, 1)), 1},
      {"server: no answer from the client", answer("", 0, head(id, 2)), 2},
      {"server: its fetch failed", answer("", 0, head(id, 4)), 4},
      {"send refused", silent(-1), kAvsSendFailed},
      {"no answer", silent(1), kAvsTimedOut},
      {"no package there", answer(served_ + "/missing.xip", 0, head(id, 0)), kAvsFetchFailed},
      {"no path in the answer", answer("", 0, head(id, 0)), kAvsFetchFailed},
      {"not a package", answer(served_ + "/junk.xip", 0, head(id, 0)), kAvsUnpackFailed},
      {"no list", answer(avs_package(id, "", {{"r.htm", "x"}}, false), 0, head(id, 3)), kAvsNoList},
      {"no report name", answer(avs_package(id, "", {}), 0, head(id, 0)), kAvsNoReportName},
      {"a name leading out", answer(avs_package(id, "C:\\x\\..", {}), 0, head(id, 0)), kAvsBadReportName},
      {"a folder for a name", answer(avs_package(id, "C:\\x\\", {}), 0, head(id, 0)), kAvsBadReportName},
      {"report not in the package", answer(avs_package(id, "C:\\r\\gone.htm", {}), 0, head(id, 0)),
       kAvsNoReport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(proto::kMsgAvsReport, c.script);
    ServerRequests req(*ctx_, ui_, waits());
    std::string path = "stale";
    EXPECT_EQ(req.RequestAvsReportFile(id, &path), c.result);
    EXPECT_EQ(path, "");
  }
  EXPECT_FALSE(std::filesystem::exists(avs_folder(id) + "gone.htm"));
}

TEST_F(AvsReportTest, ACancelInThePauseSendsNothing) {
  // A pause far longer than any run: only the cancel can end it.
  RequestWaits w = waits();
  w.avs_pause_ms = 600000;
  {
    std::stop_source cancel;
    cancel.request_stop();  // before the request
    ServerRequests req(*ctx_, ui_, w, cancel.get_token());
    std::string path = "stale";
    EXPECT_EQ(req.RequestAvsReportFile(5, &path), kAvsCancelled);
    EXPECT_EQ(path, "");
  }
  // While the pause runs (or before it, the request thread being slow):
  // the request ends then.
  std::stop_source cancel;
  ServerRequests req(*ctx_, ui_, w, cancel.get_token());
  std::string path = "stale";
  auto result = std::async(std::launch::async, [&] { return req.RequestAvsReportFile(5, &path); });
  cancel.request_stop();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), kAvsCancelled);
  EXPECT_EQ(path, "");
  // The console's closing ends the pause as well.
  ServerRequests closing_req(*ctx_, ui_, w);
  auto closed = std::async(std::launch::async, [&] { return closing_req.RequestAvsReportFile(5, &path); });
  ctx_->closing.set(true);
  ASSERT_EQ(closed.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(closed.get(), kAvsCancelled);
  ctx_->closing.set(false);
  EXPECT_EQ(count(proto::kMsgAvsReport), 0);
}

TEST_F(AvsReportTest, AnotherMachinesAnswerKeepsItWaitingAndACancelWhileWaitingEndsIt) {
  const std::string mine = avs_package(5, "r.htm", {{"r.htm", "ok"}});
  const std::string other = avs_package(6, "r.htm", {{"r.htm", "other"}});
  // The other machine's answer comes once the request waits; this machine's
  // once the request has looked at that one and waits again.
  script(proto::kMsgAvsReport, held(answer(other, 0, head(6, 0))));
  RequestWaits w = waits();
  w.avs_wait_ms = 600000;  // only an answer or the cancel ends a wait
  std::stop_source cancel;
  ServerRequests req(*ctx_, ui_, w, cancel.get_token());
  std::string path;
  AnswerSlot& slot = ctx_->answer(RequestKind::kAvsReport);
  auto result = std::async(std::launch::async, [&] { return req.RequestAvsReportFile(5, &path); });
  ASSERT_TRUE(vr::testing::wait_until([&] { return slot.waits_begun() == 1; }, 30s));
  ASSERT_EQ(send_held(), 1);
  ASSERT_TRUE(vr::testing::wait_until([&] { return slot.waits_begun() == 2; }, 30s));
  send_answer(5, 0, mine);
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(path, avs_folder(5) + "r.htm");
  EXPECT_EQ(read_text_file(path).value_or(""), "ok");
  EXPECT_FALSE(std::filesystem::exists(avs_folder(6)));

  script(proto::kMsgAvsReport, silent(1));
  auto cancelled = std::async(std::launch::async, [&] { return req.RequestAvsReportFile(5, &path); });
  ASSERT_TRUE(vr::testing::wait_until([&] { return count(proto::kMsgAvsReport) == 2; }, 30s));
  cancel.request_stop();
  ASSERT_EQ(cancelled.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(cancelled.get(), kAvsCancelled);
  EXPECT_EQ(path, "");
  EXPECT_EQ(count(proto::kMsgAvsReport), 2);
}

TEST_F(AvsReportTest, ALateAnswerAfterATimeOutDoesNotHarmTheNextRequest) {
  const uint32_t id = 9;
  const std::string late = avs_package(id, "r.htm", {{"r.htm", "late"}});
  script(proto::kMsgAvsReport, held(answer(late, 0, head(id, 0))));
  ServerRequests req(*ctx_, ui_, waits());
  std::string path;
  EXPECT_EQ(req.RequestAvsReportFile(id, &path), kAvsTimedOut);
  ASSERT_EQ(send_held(), 1);  // the answer comes after the request gave up
  EXPECT_FALSE(std::filesystem::exists(avs_folder(id) + "r.htm"));
  // A request that gets no answer does not take the late one.
  script(proto::kMsgAvsReport, silent(1));
  EXPECT_EQ(req.RequestAvsReportFile(id, &path), kAvsTimedOut);
  EXPECT_EQ(path, "");
  // The next answered request gets its own report.
  script(proto::kMsgAvsReport, answer(avs_package(id, "r.htm", {{"r.htm", "fresh"}}), 0, head(id, 3)));
  EXPECT_EQ(req.RequestAvsReportFile(id, &path), 3);
  EXPECT_EQ(read_text_file(path).value_or(""), "fresh");
}

}  // namespace
