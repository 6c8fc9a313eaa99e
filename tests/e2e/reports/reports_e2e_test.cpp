// Reports end to end: a server whose "Task Results" holds a template's results,
// and a console played by vrpeer on a machine of its own whose agent serves the
// console's files (the report request and the delete list). The console orders
// a report, follows the maker's messages and unpacks the packed report; a
// second order of the same name is refused; a template without a valid result
// gives the failure counters; the folder list comes back as an ".rfl" that
// vrdat lists; a delete list with one missing report counts 2 of 3; a folder is
// renamed, a report moved out of it, "default" emptied and the folder deleted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/packed/packed_file.h"
#include "common/proto/report_records.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// The block varies with the process id, so runs from two build trees do not meet.
const LoopbackBlock kNet{120, static_cast<uint8_t>(1 + ::getpid() % 200)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);

std::string result_file(const std::string& machine, const std::string& id, const std::string& date,
                        const std::string& status, const std::string& template_name = "Run a script") {
  return "[General]\nMachine_ID = " + id + "\nMachine_IP = 127.120.9.9\nMachine_name = \"" + machine +
         "\"\nTemplate = \"" + template_name + "\"\nDescription = \"Run Program Report\"\nTime = 10:00:00\nDate = " +
         date + "\nStatus = \"" + status + "\"\n\n[Run]\nName = \"Task Status\"\nType = string\n" +
         "Value = Successful  (Code 0)\n";
}

std::vector<uint32_t> words(const std::vector<uint8_t>& data) {
  ByteReader r(data);
  std::vector<uint32_t> out;
  while (r.remaining() >= 4) out.push_back(r.u32());
  return out;
}

class ReportsE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set"; }

  std::string send(uint32_t id, std::vector<std::string> items = {}) {
    return machines_.send_to_server(kConsole, kServer, id, items);
  }
  // Waits until the console has had `count` messages `id`.
  bool wait_for(uint32_t id, size_t count = 1) {
    return wait_until([&] { return peer_messages(console_->output(), id).size() >= count; }, Ms(30000));
  }
  // The packed file named by the last message `id`, unpacked into `folder`.
  void unpack_last(uint32_t id, const std::string& folder) {
    const auto all = peer_messages(console_->output(), id);
    ASSERT_FALSE(all.empty());
    const std::string path(all.back().begin(), std::find(all.back().begin(), all.back().end(), 0));
    fs::create_directories(folder);
    ASSERT_EQ(PackageExtract(path, folder), 1) << path;
  }

  TempDir tmp_{"vr_e2e_reports"};
  Machines machines_{tmp_};
  std::unique_ptr<Process> console_;
};

TEST_F(ReportsE2E, AConsoleOrdersAReportAndManagesTheReportFolder) {
  const std::string home = tmp_.sub("server");
  const std::string results = home + "/Task Results/Run a script";
  const std::string broken = home + "/Task Results/Broken";
  fs::create_directories(results);
  fs::create_directories(broken);
  ASSERT_TRUE(write_file_atomic(results + "/0000000100000a01.rsp", result_file("ROAD-1", "0000A001", "03/04/2007", "finished")));
  ASSERT_TRUE(write_file_atomic(results + "/0000000100000a02.rsp", result_file("ROAD-2", "0000A002", "03/05/2007", "finished")));
  ASSERT_TRUE(write_file_atomic(results + "/0000000100000a03.rsp", result_file("ROAD-3", "0000A003", "03/06/2007", "finished")));
  ASSERT_TRUE(write_file_atomic(results + "/0000000200000a03.rsp", result_file("ROAD-3", "0000A003", "03/07/2007", "running")));
  ASSERT_TRUE(write_file_atomic(broken + "/a.rsp", result_file("ROAD-1", "0000A001", "03/04/2007", "running", "Broken")));
  ASSERT_TRUE(write_file_atomic(broken + "/b.rsp", result_file("ROAD-1", "0000A001", "03/04/2007", "finished", "Other")));

  auto server = machines_.start_server(kServer, home);
  ASSERT_TRUE(server);
  EXPECT_TRUE(fs::is_directory(home + "/Task Results/report"));

  // The console's machine: its agent serves the console's files to the server.
  const std::string agent_home = tmp_.sub("console-agent");
  fs::create_directories(agent_home + "/console");
  ASSERT_TRUE(write_file_atomic(agent_home + "/vragent.ini", "[LocalData]\nKVTServ\t= " + addr_text(kServer) +
                                                                 "\nInformInterval\t= 2\n"));
  auto agent = machines_.start("vragent", {"debug"}, kConsole, {{"VR_HOME", agent_home}, {"VR_SYSTEMCTL", ""}});
  ASSERT_TRUE(agent);
  ASSERT_TRUE(wait_for_port(kConsole, real_port(700), Ms(15000)));
  console_ = machines_.start("vrpeer", {"listen", "8300"}, kConsole);
  ASSERT_TRUE(console_);
  ASSERT_TRUE(wait_for_port(kConsole, real_port(8300), Ms(10000)));
  ASSERT_EQ(send(8100, {console_login_item()}), "1");

  // The report request, written as the console's wizard writes it.
  const std::string job = agent_home + "/console/report.maker";
  auto vrdat = run_tool(bin_path("vrdat"), {"report-job", job, "--name", "march.rep", "--template", "Run a script",
                                            "--start", "03/01/2007 00:00:00", "--end", "03/31/2007 23:59:59",
                                            "--description", "March"});
  ASSERT_EQ(vrdat.exit_code, 0) << vrdat.output;
  ASSERT_EQ(send(10079, {"strz:" + job}), "1");
  ASSERT_TRUE(wait_for(10078)) << console_->output() << read_text(home + "/vrserver.log");
  for (uint32_t id : {10080u, 10082u, 10083u, 10084u}) {
    EXPECT_EQ(peer_messages(console_->output(), id).size(), 1u) << id;
  }
  const auto progress = peer_messages(console_->output(), 10081);
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(words(progress.back())[0], 4u);
  EXPECT_EQ(words(progress.back())[1], 4u);
  EXPECT_EQ(words(peer_messages(console_->output(), 10082)[0]), (std::vector<uint32_t>{4, 3}));
  unpack_last(10084, tmp_.sub("download"));
  const std::string report = read_text(tmp_.sub("download/march.rep"));
  EXPECT_NE(report.find("Template = \"Run a script\"\nDescription = \"March\"\nTotalFiles = 4\nTotalValid = 3\n"
                        "InvalidFormat = 0\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("[ReportSection]\nRun = \"Task Status\"\n"), std::string::npos) << report;
  for (const char* section : {"[Run.ROAD-1]\n03042007100000 = \"Successful  (Code 0)\"\n",
                              "[Run.ROAD-2]\n03052007100000 = ", "[Run.ROAD-3]\n03062007100000 = "}) {
    EXPECT_NE(report.find(section), std::string::npos) << section << "\n" << report;
  }
  const std::string saved = home + "/Task Results/report/march.rep";
  EXPECT_EQ(read_text(saved), report);

  // The same name again: refused, the report is unchanged.
  ASSERT_EQ(send(10079, {"strz:" + job}), "1");
  ASSERT_TRUE(wait_for(10095)) << console_->output();
  EXPECT_EQ(read_text(saved), report);

  // A template whose results all fail their checks: the counters, no file.
  ASSERT_EQ(run_tool(bin_path("vrdat"), {"report-job", job, "--name", "broken.rep", "--template", "Broken"}).exit_code, 0);
  ASSERT_EQ(send(10079, {"strz:" + job}), "1");
  ASSERT_TRUE(wait_for(10090)) << console_->output();
  // TotalFiles, TotalValid, then codes 10, 11, 12, 13, 16, 17, 14, 15, 18.
  EXPECT_EQ(words(peer_messages(console_->output(), 10090)[0]),
            (std::vector<uint32_t>{2, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(fs::exists(home + "/Task Results/report/broken.rep"));
  EXPECT_EQ(send(10099, {"strz:march.rep"}), "1");
  EXPECT_EQ(send(10099, {"strz:broken.rep"}), "0");

  // A folder and two more reports, then the folder list.
  ASSERT_EQ(send(10074, {"strz:old"}), "1");
  fs::copy_file(saved, home + "/Task Results/report/a.rep");
  fs::copy_file(saved, home + "/Task Results/report/old/b.rep");
  ASSERT_EQ(send(10070), "1");
  ASSERT_TRUE(wait_for(10071)) << console_->output();
  unpack_last(10071, tmp_.sub("list"));
  std::string rfl;
  for (const auto& e : fs::directory_iterator(tmp_.sub("list"))) rfl = e.path().string();
  ASSERT_EQ(fs::path(rfl).extension(), ".rfl");
  vrdat = run_tool(bin_path("vrdat"), {"dump", rfl});
  EXPECT_EQ(vrdat.exit_code, 0);
  EXPECT_NE(vrdat.output.find("#\tkind\tname\n0\t+\tdefault\n1\t-\ta.rep\n2\t-\tmarch.rep\n3\t+\told\n4\t-\tb.rep\n"),
            std::string::npos)
      << vrdat.output;

  // Delete three reports of which one is missing.
  const size_t refreshes = peer_messages(console_->output(), 10078).size();
  const std::string list = agent_home + "/console/repdel.tmp";
  ASSERT_TRUE(write_file_atomic(list, proto::encode_report_name_list({"a.rep", "old/b.rep", "missing.rep"})));
  ASSERT_EQ(send(10093, {"strz:" + list}), "1");
  ASSERT_TRUE(wait_for(10065)) << console_->output();
  EXPECT_EQ(peer_message_text(console_->output(), 10065), "Delete report file(s) : 2/3 file(s) deleted.");
  EXPECT_EQ(peer_messages(console_->output(), 10078).size(), refreshes + 1);
  EXPECT_FALSE(fs::exists(home + "/Task Results/report/a.rep"));
  EXPECT_TRUE(fs::exists(saved));

  // Rename the folder, move a report out of it, empty "default", delete the folder.
  ByteWriter rename;
  rename.fixed_text("old", 65);
  rename.fixed_text("older", 66);
  ASSERT_EQ(send(10075, {"hex:" + to_hex(rename.data().data(), rename.size())}), "1");
  ASSERT_TRUE(fs::is_directory(home + "/Task Results/report/older"));
  fs::copy_file(saved, home + "/Task Results/report/older/c.rep");
  const std::string moves = agent_home + "/console/repmov.tmp";
  ASSERT_TRUE(write_file_atomic(moves, proto::encode_report_name_list({"default", "older/c.rep"})));
  ASSERT_EQ(send(10094, {"strz:" + moves}), "1");
  ASSERT_TRUE(wait_for(10065, 2)) << console_->output();
  ASSERT_EQ(send(10077, {"strz:default"}), "1");
  ASSERT_TRUE(wait_for(10065, 3)) << console_->output();
  ASSERT_EQ(send(10076, {"strz:older"}), "1");
  ASSERT_TRUE(wait_for(10065, 4)) << console_->output();
  std::vector<std::string> lines;
  for (const auto& data : peer_messages(console_->output(), 10065)) {
    lines.emplace_back(data.begin(), std::find(data.begin(), data.end(), 0));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Delete report file(s) : 2/3 file(s) deleted.",
                                             "Move report file(s) : 1/1 file(s) moved.",
                                             "Empty folder report : 2/2 file(s) deleted.",
                                             "Delete folder older : 0 file(s) deleted."}));
  EXPECT_TRUE(peer_messages(console_->output(), 10097).empty());
  EXPECT_TRUE(fs::is_empty(home + "/Task Results/report"));

  EXPECT_EQ(agent->stop(Ms(20000)), 0);
  EXPECT_EQ(server->stop(Ms(20000)), 0) << server->output();
  console_->stop(Ms(5000));
}

}  // namespace
}  // namespace vr::e2e
