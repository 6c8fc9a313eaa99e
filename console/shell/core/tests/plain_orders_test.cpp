// The requester's plain orders against the scripted server: each sends its one
// message, whose payload reads back with common/proto as the server reads it,
// and hands back the server's status as it came; an order that cannot be coded
// sends nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/proto/machine_records.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
#include "common/proto/template_payloads.h"
#include "console/shell/core/testing/scripted_server_fixture.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::console::testing::ScriptedServerFixture;
using vr::console::testing::silent;

class ConsoleStatePlainOrders : public ScriptedServerFixture {
 protected:
  // gtest runs this constructor after the base's and before SetUp, so the value is in place by the
  // time SetUp runs.
  ConsoleStatePlainOrders() { address_block_ = 209; }
};

// The fields are given distinct values, the deletion mark included, so that one lost or swapped in
// coding makes the decoded record differ.
proto::MachineRecord Machine() {
  proto::MachineRecord r;
  r.machine_id = 0x2A;
  r.group_id = 3;
  r.name = "PC-42";
  r.ipv4 = 0x0A000002;
  r.os_name = "Linux";
  r.deleted = 1;
  return r;
}

proto::GroupRecord Group() {
  proto::GroupRecord g;
  g.group_id = 5;
  g.name = "Lab";
  g.description = "the lab's machines";
  return g;
}

// What the server reads from a payload: the decoded value compared with the
// one the order was given.
using Check = std::function<void(const std::vector<uint8_t>&)>;

// The expected record is captured by copy, because the check is kept in the table and runs long
// after this function has returned. The same holds for the helpers below. The lambda returns void,
// which ASSERT_TRUE requires; a failed one leaves the check and not the whole test.
Check IsMachine(const proto::MachineRecord& expected) {
  return [expected](const std::vector<uint8_t>& data) {
    proto::MachineRecord r;
    ASSERT_TRUE(proto::decode_machine(data, &r));
    // Comparing the decoded record alone would not show extra bytes after it, so the length is
    // checked as well.
    EXPECT_EQ(data.size(), proto::MachineRecord::kSize);
    EXPECT_EQ(r, expected);
  };
}

Check IsGroup(const proto::GroupRecord& expected) {
  return [expected](const std::vector<uint8_t>& data) {
    proto::GroupRecord g;
    ASSERT_TRUE(proto::decode_group(data, &g));
    EXPECT_EQ(g, expected);
  };
}

Check IsWord(uint32_t expected) {
  return [expected](const std::vector<uint8_t>& data) {
    uint32_t v = 0;
    ASSERT_TRUE(proto::decode_u32(data, &v));
    // The word must fill the payload exactly: four bytes, with nothing after them.
    EXPECT_EQ(data.size(), 4u);
    EXPECT_EQ(v, expected);
  };
}

Check IsText(const std::string& expected) {
  return [expected](const std::vector<uint8_t>& data) {
    std::string text;
    ASSERT_TRUE(proto::decode_path(data, 4096, &text));
    EXPECT_EQ(text, expected);
    // back() on an empty vector is undefined, so this check has to stop the lambda before the next
    // line.
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data.back(), 0);  // the server reads up to the NUL
  };
}

Check IsPair(const proto::TaskPair& expected) {
  return [expected](const std::vector<uint8_t>& data) {
    proto::TaskPair p;
    ASSERT_TRUE(proto::decode_task_pair(data, &p));
    EXPECT_EQ(p, expected);
  };
}

// The width of the length field is a parameter because the two orders that use this layout differ
// in it. Decoding with the other order's width would read the wrong bytes as the length.
Check IsNames(const proto::TemplateNameRequest& expected, size_t digits) {
  return [expected, digits](const std::vector<uint8_t>& data) {
    EXPECT_EQ(proto::decode_template_name_request(data, digits), expected);
  };
}

// For orders that are nothing but their message id: a payload of any length is a failure.
Check IsEmpty() {
  return [](const std::vector<uint8_t>& data) { EXPECT_TRUE(data.empty()); };
}

// Each row is one order with its message id and a check that decodes what was sent. Going through
// the decoder ties the console's coding to the reading side, so a change of layout on one side
// alone fails here.
TEST_F(ConsoleStatePlainOrders, EachOrderSendsItsMessageCodedAsTheServerReadsItAndGivesBackTheStatus) {
  ServerRequests req(*ctx_, ui_, short_waits());
  const proto::MachineRecord client = Machine();
  const proto::GroupRecord group = Group();
  // The names of calls and messages do not run in parallel: RequestDeleteClientForGood sends
  // kMsgRestoreClient, and both client deletions send kMsgMarkClientDeleted, one with the bare id
  // and one with the whole record. RequestExportCheck(0x20) sends 0, so the category is translated
  // and not passed on. A retention of 30 | 0x4000 does go out as given, with the extra bit still
  // set.
  const struct {
    const char* what;
    uint32_t id;
    std::function<int32_t()> call;
    Check check;
  } cases[] = {
      {"client deleted by id", proto::kMsgMarkClientDeleted, [&] { return req.RequestDeleteClientById(0x2A); },
       IsWord(0x2A)},
      {"client deleted by record", proto::kMsgMarkClientDeleted,
       [&] { return req.RequestDeleteClientRecord(client); }, IsMachine(client)},
      {"client joins a group", proto::kMsgClientJoinGroup, [&] { return req.RequestClientJoinGroup(client); },
       IsMachine(client)},
      {"client leaves its group", proto::kMsgClientLeaveGroup, [&] { return req.RequestClientLeaveGroup(client); },
       IsMachine(client)},
      {"new group", proto::kMsgAddGroup, [&] { return req.RequestNewGroup(group); }, IsGroup(group)},
      {"group deleted", proto::kMsgDeleteGroup, [&] { return req.RequestDeleteGroup(group); }, IsGroup(group)},
      {"group changed", proto::kMsgModifyGroup, [&] { return req.RequestModifyGroup(group); }, IsGroup(group)},
      {"deleted client restored", proto::kMsgRestoreDeletedClient,
       [&] { return req.RequestRestoreDeletedClient(client); }, IsMachine(client)},
      {"deleted client gone for good", proto::kMsgRestoreClient,
       [&] { return req.RequestDeleteClientForGood(client); }, IsMachine(client)},
      {"antivirus statistics", proto::kMsgGetAvStats, [&] { return req.RequestAvStats(); }, IsEmpty()},
      {"task stopped", proto::kMsgStopTask, [&] { return req.RequestStopTask({7, 0x2A}); }, IsPair({7, 0x2A})},
      {"task status", proto::kMsgQueryTaskStatus, [&] { return req.RequestTaskStatus({8, 0x2B}); },
       IsPair({8, 0x2B})},
      {"template deleted", proto::kMsgDeleteTaskTemplate, [&] { return req.RequestDeleteTaskTemplate("scan.tpl"); },
       IsText("scan.tpl")},
      {"template's next copy", proto::kMsgTaskTemplateNextCopy,
       [&] { return req.RequestTemplateCopyNumber("Task Templates/scan.tpl"); }, IsText("Task Templates/scan.tpl")},
      {"template copied", proto::kMsgTaskTemplateCopy,
       [&] { return req.RequestCopyTaskTemplate({"scan.tpl", "Scan (2)"}); },
       IsNames({"scan.tpl", "Scan (2)"}, proto::kTemplateCopyDigits)},
      {"template renamed", proto::kMsgTaskTemplateRename,
       [&] { return req.RequestRenameTaskTemplate({"scan.tpl", "Nightly scan"}); },
       IsNames({"scan.tpl", "Nightly scan"}, proto::kTemplateRenameDigits)},
      {"report name taken?", proto::kMsgReportFileExists, [&] { return req.RequestReportFileExists("Weekly.rep"); },
       IsText("Weekly.rep")},
      {"report made", proto::kMsgReportMake, [&] { return req.RequestMakeReport("/c/Temp/report.maker"); },
       IsText("/c/Temp/report.maker")},
      {"report folders scanned", proto::kMsgReportScanFolders, [&] { return req.RequestReportFolderScan(); },
       IsEmpty()},
      {"report folder made", proto::kMsgReportNewFolder, [&] { return req.RequestNewReportFolder("Audit"); },
       IsText("Audit")},
      {"report folder renamed", proto::kMsgReportRenameFolder,
       [&] { return req.RequestRenameReportFolder("Audit", std::string(64, 'c')); },
       [](const std::vector<uint8_t>& data) {
         proto::RenameFolder r;
         ASSERT_TRUE(proto::decode_rename_folder(data, &r));
         // The extra parentheses keep the commas inside the braces from being read as separators
         // of the macro's arguments. The 64-character folder name must come back whole.
         EXPECT_EQ(r, (proto::RenameFolder{"Audit", std::string(64, 'c')}));
       }},
      {"report folder deleted", proto::kMsgReportDeleteFolder, [&] { return req.RequestDeleteReportFolder("Old"); },
       IsText("Old")},
      {"report folder emptied", proto::kMsgReportEmptyFolder, [&] { return req.RequestEmptyReportFolder("Old"); },
       IsText("Old")},
      {"reports deleted", proto::kMsgReportDeleteFiles, [&] { return req.RequestDeleteReports("/c/Temp/repdel.tmp"); },
       IsText("/c/Temp/repdel.tmp")},
      {"reports moved", proto::kMsgReportMoveFiles, [&] { return req.RequestMoveReports("/c/Temp/repmov.tmp"); },
       IsText("/c/Temp/repmov.tmp")},
      {"result days asked", proto::kMsgGetResultRetention, [&] { return req.RequestResultRetention(); }, IsEmpty()},
      {"alert days asked", proto::kMsgGetAlertRetention, [&] { return req.RequestAlertRetention(); }, IsEmpty()},
      {"result days set", proto::kMsgSetResultRetention, [&] { return req.RequestSetResultRetention(30 | 0x4000); },
       IsWord(30 | 0x4000)},
      {"alert days set", proto::kMsgSetAlertRetention, [&] { return req.RequestSetAlertRetention(7); }, IsWord(7)},
      {"update settings file", proto::kMsgSetUpdateSettingsPath,
       [&] { return req.RequestSetUpdateSettings({"/c/Temp/didoro.ini", 1}); },
       [](const std::vector<uint8_t>& data) {
         proto::UpdateSettingsPath m;
         ASSERT_TRUE(proto::decode_update_settings_path(data, &m));
         // Both the path and the flag must survive the coding; the parentheses again shield the
         // commas from the macro.
         EXPECT_EQ(m, (proto::UpdateSettingsPath{"/c/Temp/didoro.ini", 1}));
       }},
      {"automatic updates on", proto::kMsgAutomaticUpdate, [&] { return req.RequestAutomaticUpdate(true); },
       IsWord(1)},
      {"automatic updates off", proto::kMsgAutomaticUpdate, [&] { return req.RequestAutomaticUpdate(false); },
       IsWord(0)},
      {"update check", proto::kMsgLiveCheckUpdate, [&] { return req.RequestUpdateCheck(); }, IsEmpty()},
      {"alerts to export?", proto::kMsgExportHasAlerts, [&] { return req.RequestExportCheck(0x20); }, IsWord(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The status comes back as the server gave it: taken, a value, refused.
    for (const int32_t status : {1, 37, -1}) {
      script(c.id, silent(status));
      // Taken anew for each call, because the count of an id keeps growing: every order runs three
      // times, and two ids are shared by two rows each.
      const int before = count(c.id);
      // These orders do not fold the status into yes or no. The value 37 has to come back as 37,
      // which a result reduced to 0 or 1 would lose.
      EXPECT_EQ(c.call(), status);
      // Stops here if nothing or more than one message was sent, since the last payload could then
      // belong to another call.
      ASSERT_EQ(count(c.id), before + 1);
      // Checked for the refused status too: what is sent does not depend on how the server takes
      // it.
      c.check(last_payload(c.id));
    }
  }
}

// The failure arises while the payload is being built, before any contact with the server, and has
// its own result, kNotCoded.
TEST_F(ConsoleStatePlainOrders, OrdersThatCannotBeCodedSendNothing) {
  ServerRequests req(*ctx_, ui_, short_waits());
  // A copy's name length has three digits, a rename's four.
  const std::string too_long_for_copy(1000, 'n');
  // Each name is the shortest that overflows its field: 1000 needs four digits where three fit, up
  // to 999, and 10000 needs five where four fit, up to 9999.
  const std::string too_long_for_rename(10000, 'n');
  const struct {
    const char* what;
    uint32_t id;
    std::function<int32_t()> call;
  } cases[] = {
      {"copy named past its length field", proto::kMsgTaskTemplateCopy,
       [&] { return req.RequestCopyTaskTemplate({"scan.tpl", too_long_for_copy}); }},
      {"rename named past its length field", proto::kMsgTaskTemplateRename,
       [&] { return req.RequestRenameTaskTemplate({"scan.tpl", too_long_for_rename}); }},
      {"a backup category the server is not asked about", 0, [&] { return req.RequestExportCheck(0x8); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), kNotCoded);
  }
  // Looks at every message the server got and not at a single id, so an order sent under an
  // unexpected id would be noticed too.
  EXPECT_TRUE(received().empty());
}

}  // namespace
