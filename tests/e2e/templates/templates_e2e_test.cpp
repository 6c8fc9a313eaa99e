// Task templates and the clean-up settings end to end: a real vrserver and a
// real vragent, a console played by vrpeer (and "vrqft serve" for the files of
// its machine). The console's catalogue request brings it a package with the
// catalogue and the bitmaps; a template import makes the agent export its
// templates, which the server unpacks into its own "Task Templates"; copies,
// copy numbers and the clean-up ages go through the server's dispatcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/ini/ini_tree.h"
#include "common/packed/packed_file.h"
#include "common/proto/messages.h"
#include "common/proto/template_payloads.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/machines.h"

namespace vr::e2e {
namespace {

namespace fs = std::filesystem;

// This scenario's addresses: 127.117.<1..100>.x; the third part follows the
// process id, as another build tree may run the scenario at the same moment.
const LoopbackBlock kNet{117, static_cast<uint8_t>(1 + ::getpid() % 100)};
const uint32_t kServer = kNet.host(1);
const uint32_t kConsole = kNet.host(2);
const uint32_t kAgent = kNet.host(3);

class TemplatesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bin_dir().empty()) << "VR_BIN_DIR is not set";
    home_ = tmp_.sub("server");
    templates_ = home_ + "/Task Templates";
    fs::create_directories(templates_);
    put(templates_ + "/Local.tsi",
        "[Task]\nName\t= Local\nIcon_bmp\t= local_icon.bmp\nList_bmp\t= local_list.bmp\n[Script]\nName\t= Local scan\n");
    put(templates_ + "/local_icon.bmp", "local icon");
    put(templates_ + "/local_list.bmp", "local list");
  }

  void put(const std::string& path, const std::string& text) { ASSERT_TRUE(write_file_atomic(path, text)); }

  std::string send(uint32_t from, uint32_t id, std::vector<std::string> items = {}) {
    return machines_.send_to_server(from, kServer, id, items);
  }

  // Starts the server and waits for its "started" line (one more than before:
  // the log keeps the lines of an earlier run).
  void start_server() {
    server_ = machines_.start_server(kServer, home_);
    ASSERT_TRUE(server_);
  }
  void start_console() {
    console_.reset();  // a listener of an earlier run holds the port
    console_ = machines_.listen(kConsole, 8300);
    ASSERT_TRUE(console_);
    ASSERT_EQ(send(kConsole, proto::kMsgConsoleLogin, {console_login_item()}), "1");
  }
  std::string server_log() const { return read_text(home_ + "/vrserver.log"); }

  TempDir tmp_{"vr_e2e_templates"};
  Machines machines_{tmp_};
  std::string home_, templates_;
  std::unique_ptr<Process> server_, console_;
};

TEST_F(TemplatesE2E, CatalogueReachesTheConsoleAndAnAgentExportsItsTemplates) {
  // The agent's machine and its templates (one bitmap it names is missing).
  const std::string agent_home = tmp_.sub("agent");
  fs::create_directories(agent_home + "/Task Templates");
  put(agent_home + "/vragent.ini", "[LocalData]\nKVTServ\t= " + addr_text(kServer) + "\n");
  put(agent_home + "/Task Templates/Export.tsi",
      "[Task]\nName\t= Exported\nIcon_bmp\t= exp.bmp\nList_bmp\t= exp_list.bmp\nContext_bmp\t= gone.bmp\n"
      "[Script]\nName\t= From the agent\n");
  put(agent_home + "/Task Templates/exp.bmp", "agent icon");
  put(agent_home + "/Task Templates/exp_list.bmp", "agent list");
  const ToolResult id = run_tool(bin_path("vrproduct-sim"), {"identity", "--root", machines_.root(kAgent), "--hostname",
                                                             "TPL-AGENT", "--machine-id", "e2e-tpl"});
  ASSERT_EQ(id.exit_code, 0) << id.output;

  ASSERT_NO_FATAL_FAILURE(start_server());
  auto agent = machines_.start("vragent", {"debug"}, kAgent, {{"VR_HOME", agent_home}, {"VR_SYSTEMCTL", ""}});
  ASSERT_TRUE(agent);
  uint32_t agent_id = 0;
  ASSERT_TRUE(wait_until([&] {
    auto ini = IniTreeDb::Load(agent_home + "/vragent.ini");
    return ini && ini->GetValue("LocalData", "ID", agent_id, "%08X") == 1 && agent_id != 0;
  }, Ms(15000))) << agent->output();
  ASSERT_NO_FATAL_FAILURE(start_console());

  // 8182: the catalogue comes as a package holding it and the bitmaps it lists.
  ASSERT_EQ(send(kConsole, proto::kMsgGetTaskTemplates), "1");
  ASSERT_TRUE(wait_until([&] { return !peer_message_text(console_->output(), proto::kMsgGetTaskTemplates).empty(); },
                         Ms(10000))) << console_->output() << server_log();
  const std::string package = peer_message_text(console_->output(), proto::kMsgGetTaskTemplates);
  EXPECT_TRUE(is_console_file(package, home_, "taskstemplates.dat.xtmp")) << package;
  std::vector<PackedMemberInfo> members;
  ASSERT_EQ(PackageList(package, &members), 1);
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.header.name);
  EXPECT_EQ(names, (std::vector<std::string>{"taskstemplates.dat", "local_icon.bmp", "local_list.bmp"}));
  const std::string unpacked = tmp_.sub("unpacked");
  fs::create_directories(unpacked);
  ASSERT_EQ(PackageExtract(package, unpacked), 1);
  auto catalogue = IniTreeDb::Load(unpacked + "/taskstemplates.dat");
  ASSERT_TRUE(catalogue);
  std::string file_name;
  EXPECT_EQ(catalogue->GetValue("Template0", "FileName", file_name), 1);
  EXPECT_EQ(file_name, templates_ + "/Local.tsi");

  // 8183: the console names the agent in a request file on its own machine; the
  // server fetches it and tells the agent, which answers with 8184.
  const std::string console_dir = tmp_.sub("console");
  fs::create_directories(console_dir);
  char clients[64];
  std::snprintf(clients, sizeof clients, "[Clients]\n0000\t= %08X\n", agent_id);
  put(console_dir + "/import.itt", clients);
  auto console_qft = machines_.serve_files(kConsole, console_dir, {{kServer}});
  ASSERT_TRUE(console_qft);
  ASSERT_EQ(send(kConsole, proto::kMsgRequestImportTaskTemplates, {"strz:" + console_dir + "/import.itt"}), "1");
  EXPECT_TRUE(wait_until([&] {
    return read_text(templates_ + "/Export.tsi").find("From the agent") != std::string::npos &&
           read_text(templates_ + "/exp.bmp") == "agent icon" && read_text(templates_ + "/exp_list.bmp") == "agent list";
  }, Ms(20000))) << server_log() << read_text(agent_home + "/vragent.log");
  EXPECT_NE(read_text(agent_home + "/vragent.log").find("templates offered to the server"), std::string::npos);
  EXPECT_TRUE(read_text(templates_ + "/gone.bmp").empty());
}

TEST_F(TemplatesE2E, CopiesAndCleanUpSettingsThroughTheDispatcher) {
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start_console());
  const std::string local = templates_ + "/Local.tsi";

  // Copy numbers and a copy.
  EXPECT_EQ(send(kConsole, proto::kMsgTaskTemplateNextCopy, {"strz:" + local}), "1");
  const auto copy = proto::encode_template_name_request({local, "Local (Copy 1)"}, proto::kTemplateCopyDigits, true);
  EXPECT_EQ(send(kConsole, proto::kMsgTaskTemplateCopy, {"hex:" + to_hex(copy.data(), copy.size())}), "1");
  EXPECT_TRUE(fs::exists(templates_ + "/Local_1.tsi"));
  EXPECT_EQ(read_text(templates_ + "/local_icon_1.bmp"), "local icon");
  EXPECT_EQ(send(kConsole, proto::kMsgTaskTemplateNextCopy, {"strz:" + local}), "2");
  EXPECT_EQ(send(kConsole, proto::kMsgTaskTemplateNextCopy, {"strz:" + home_ + "/vrserver.ini"}), "-1");

  // The clean-up ages: stored in vrserver.ini and read again at the next start.
  EXPECT_EQ(send(kConsole, proto::kMsgGetResultRetention), "0");
  EXPECT_EQ(send(kConsole, proto::kMsgSetResultRetention, {"u32:9"}), "1");
  EXPECT_EQ(send(kConsole, proto::kMsgSetResultRetention, {"u32:4294967295"}), "1");  // -1 becomes 0
  EXPECT_EQ(send(kConsole, proto::kMsgGetResultRetention), "0");
  EXPECT_EQ(send(kConsole, proto::kMsgSetResultRetention, {"u32:16391"}), "1");
  EXPECT_EQ(send(kConsole, proto::kMsgSetAlertRetention, {"u32:30"}), "1");
  EXPECT_EQ(send(kConsole, proto::kMsgSetAlertRetention, {"u16:30"}), "0");  // not a u32
  EXPECT_EQ(send(kAgent, proto::kMsgSetResultRetention, {"u32:1"}), "-1");   // not the console
  EXPECT_EQ(send(kConsole, proto::kMsgGetResultRetention), "16391");
  EXPECT_EQ(send(kConsole, proto::kMsgGetAlertRetention), "30");
  EXPECT_NE(read_text(home_ + "/vrserver.ini").find("Days\t= 16391"), std::string::npos);
  EXPECT_EQ(send(kConsole, proto::kMsgExportHasReports), "0");

  EXPECT_EQ(server_->stop(Ms(15000)), 0);
  ASSERT_NO_FATAL_FAILURE(start_server());
  ASSERT_NO_FATAL_FAILURE(start_console());
  EXPECT_EQ(send(kConsole, proto::kMsgGetResultRetention), "16391");
  EXPECT_EQ(send(kConsole, proto::kMsgGetAlertRetention), "30");
}

}  // namespace
}  // namespace vr::e2e
