// The new-task wizard without its pages: the event head sent with 9010 and read
// back, the summary's texts and clock warning, the target sections of the task
// file, the run's own copies, and the console's log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/ini/ini_tree.h"
#include "common/proto/payloads.h"
#include "console/tasks/new_task_record.h"
#include "console/tasks/new_task_run.h"
#include "console/tasks/new_task_targets.h"
#include "console/tasks/tests/new_task_test_records.h"

namespace {

using namespace vr;
using namespace vr::console;
using vr::console::testing::target_machine;

// Fills a date or time field that has no value, as when the picker it came from was invalid.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Valid pickers at 24 December 2026, 13:14:15. The expected texts and fields below spell these
// values out, so changing them here breaks several tests. Repetition position 0 yields kind 1.
ScheduleInput scheduled_input(const std::string& name, int repetition = 0) {
  ScheduleInput in;
  in.scheduled = true;
  in.repetition = repetition;
  in.name = name;
  in.date = {true, 24, 12, 2026};
  in.time = {true, 13, 14, 15};
  return in;
}

// Binary mode keeps line ends as they are, so comparisons are byte for byte. A file that can't be
// opened reads as an empty string.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Day stands in for the whole date and hour for the whole time; the remaining picker fields are
// checked once after the loop.
struct RecordCase {
  const char* what;
  ScheduleInput input;
  uint32_t kind, flags;
  std::string name, description;
  uint32_t day, hour;
};

// Each input is built into a record, checked field by field, then encoded and decoded again, so a
// field that is built well but lost on the way also fails.
TEST(NewTaskWizardRecord, FieldsFollowTheScheduleInput) {
  ScheduleInput immediate;
  immediate.name = "Scan";
  immediate.date = {true, 3, 4, 2027};
  immediate.time = {true, 5, 6, 7};
  // Position 7 gives kind 8, and run_when_online adds 0x20 to it, hence the expected 0x28.
  ScheduleInput weekly = scheduled_input("Weekly scan", 7);
  weekly.run_when_online = true;
  // Only the valid marks are cleared; the numbers from scheduled_input stay in place. The kNone
  // results therefore have to come from the marks.
  ScheduleInput no_pickers = scheduled_input("x");
  no_pickers.date.valid = false;
  no_pickers.time.valid = false;
  // Both kinds of line break, with and without the carriage return, are expected to turn into two
  // spaces, which keeps the description on one line.
  ScheduleInput lines = scheduled_input("two lines");
  lines.description = "first line\r\nsecond line\nthird";
  ScheduleInput unnamed;  // immediate, no name
  // One character of two bytes in UTF-8. After 14 letters it would take bytes 15 and 16 of a name
  // limited to 15 bytes, so it must go as a whole and leave 14 bytes, not half a character.
  const std::string e_acute = "\xC3\xA9";
  // An immediate run has kind 0 and flags 0xC10, a scheduled one 0xC01. Valid pickers are recorded
  // even for an immediate run (day 3, hour 5), while an untouched input has invalid ones and gives
  // kNone.
  const std::vector<RecordCase> cases = {
      {"immediate", immediate, 0, 0xC10, "Scan", "", 3, 5},
      {"weekly with 1218", weekly, 0x28, 0xC01, "Weekly scan", "", 24, 13},
      {"invalid pickers", no_pickers, 1, 0xC01, "x", "", kNone, kNone},
      {"name as typed", scheduled_input("a&b|c"), 1, 0xC01, "a&b|c", "", 24, 13},
      {"20 characters", scheduled_input("abcdefghijklmnopqrst"), 1, 0xC01, "abcdefghijklmno", "", 24, 13},
      {"character across byte 15", scheduled_input("abcdefghijklmn" + e_acute + "z"), 1, 0xC01, "abcdefghijklmn",
       "", 24, 13},
      {"two description lines", lines, 1, 0xC01, "two lines", "first line  second line  third", 24, 13},
      {"immediate without a name", unnamed, 0, 0xC10, "Unknown", "", kNone, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const proto::SchedEventRecord r = BuildScheduleRecord(c.input);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.description, c.description);
    EXPECT_EQ(r.day, c.day);
    EXPECT_EQ(r.hour, c.hour);
    // The id stays 0 here because the server assigns it in its answer to the creation request.
    EXPECT_EQ(r.task_id, 0u);
    // The whole head travels and reads back as it was built.
    const std::string path = "/tmp/console/Temp/scan_1.tsk";
    const auto payload = proto::encode_sched_create(proto::SchedCreate{r, path});
    // The head has a fixed size and the path follows with a closing NUL: this path has 28
    // characters, so the payload is the head plus 29 bytes.
    ASSERT_EQ(payload.size(), proto::SchedEventRecord::kHeadSize + path.size() + 1);
    EXPECT_EQ(payload.back(), 0);
    proto::SchedCreate back;
    ASSERT_TRUE(proto::decode_sched_create(payload, &back));
    EXPECT_EQ(back.event, r);
    EXPECT_EQ(back.task_file_path, path);
  }
  // Month, year, minute and second of the pickers go where they belong.
  const proto::SchedEventRecord r = BuildScheduleRecord(scheduled_input("m"));
  // The month travels as the picker gives it, 12 for December, and the year in full.
  EXPECT_EQ(std::vector<uint32_t>({r.month, r.year, r.minute, r.second}), std::vector<uint32_t>({12, 2026, 14, 15}));
  const proto::SchedEventRecord none = BuildScheduleRecord(no_pickers);
  EXPECT_EQ(std::vector<uint32_t>({none.month, none.year, none.minute, none.second}),
            std::vector<uint32_t>(4, kNone));
}

// An empty name is refused only for a scheduled task. An immediate one passes, since
// BuildScheduleRecord names it "Unknown".
TEST(NewTaskWizardRecord, ScheduledTaskNeedsANameAndLongTextsAreCutOnCharacters) {
  EXPECT_EQ(ScheduleInputError(scheduled_input("")), "Please enter the task name.");
  EXPECT_EQ(ScheduleInputError(scheduled_input("x")), "");
  ScheduleInput immediate;
  EXPECT_EQ(ScheduleInputError(immediate), "");
  // 130 two-byte characters do not fit the 255-byte field: cut before a character.
  ScheduleInput long_text = scheduled_input("x");
  for (int i = 0; i < kDescriptionMaxChars; ++i) long_text.description += "\xC3\xA9";
  const proto::SchedEventRecord r = BuildScheduleRecord(long_text);
  // 127 characters take 254 bytes, and byte 255 would be the first half of the next one. The cut
  // falls before it, so the text ends with the second byte of a whole character.
  EXPECT_EQ(r.description.size(), 254u);
  EXPECT_EQ(r.description.back(), '\xA9');
  // Every repetition position gives its kind; a position off the list the first.
  for (int i = 0; i < kRepetitionCount; ++i) EXPECT_EQ(ScheduleKind(scheduled_input("x", i)), uint32_t(i + 1));
  EXPECT_EQ(ScheduleKind(scheduled_input("x", 42)), 1u);
  // The texts and the kinds run in parallel: the text at position i belongs to kind i + 1, as
  // "Weekly" at 7 does to kind 8. An entry inserted in the middle shifts the kinds after it.
  EXPECT_EQ(RepetitionTexts().size(), size_t(kRepetitionCount));
  EXPECT_EQ(RepetitionTexts()[7], "Weekly");
}

TEST(NewTaskWizardSummary, TextsOfTheSummaryPage) {
  // This kind carries the 0x20 of run_when_online on top of 8, and the text still names just the
  // repetition.
  EXPECT_EQ(RunSummaryText(0x28), " weekly");
  EXPECT_EQ(RunSummaryText(0), " immediately");
  EXPECT_EQ(RunSummaryText(1), " one time only");
  EXPECT_EQ(RunSummaryText(9), " monthly");
  proto::SchedEventRecord r = BuildScheduleRecord(scheduled_input("a&b"));
  EXPECT_EQ(SummaryTimeText(r), " 13:14:15 [Server Time]");
  // The weekday isn't part of the schedule input; it has to be right for the date.
  EXPECT_EQ(SummaryDateText(r), " Thursday, December 24, 2026");
  // One missing field is enough to empty the whole date text, although month and year are still
  // set.
  r.day = kNone;
  EXPECT_EQ(SummaryDateText(r), "");
}

// The first argument is the server's clock, the second the console's. The limit is exclusive: 11
// seconds ahead warns, 10 does not.
TEST(NewTaskWizardSummary, ClockWarningOnlyWhenTheServerIsMoreThanTenSecondsAhead) {
  const uint32_t now = 1'800'000'000;
  const auto ahead = ClockWarningText(now + 11, now);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_NE(ahead->find("0 hours, 0 mins, 11 seconds"), std::string::npos) << *ahead;
  // Hours are not folded into days: 2 days and 3 hours come out as 2 * 24 + 3 = 51 hours.
  const auto far = ClockWarningText(now + 2 * 86400 + 3 * 3600 + 4 * 60 + 5, now);
  ASSERT_TRUE(far.has_value());
  EXPECT_NE(far->find("51 hours, 4 mins, 5 seconds"), std::string::npos) << *far;
  EXPECT_FALSE(ClockWarningText(now + 10, now).has_value());
  // A server that is behind gives no warning. The times are unsigned, so a bare difference would
  // wrap to a huge lead here; the order of the two has to count first.
  EXPECT_FALSE(ClockWarningText(now - 3600, now).has_value());
  EXPECT_FALSE(ClockWarningText(0, now).has_value());
}


// Of the eight machines four remain: 0xA1 and 0xA2 in group 7, 0xB1 in group 9 and 0xC1 without a
// group. Left out are the one with id 0, the two marked as deleted, and the one whose group 55
// isn't in the group list; that one doesn't fall into "Others" either.
TEST(NewTaskWizardTargets, GroupsHoldTheirEligibleClientsAndOthersComesLast) {
  std::vector<proto::MachineRecord> clients = {target_machine(0xA1, 7, "a1"), target_machine(0xB1, 9, "b1", 0),
                                               target_machine(0xC1, 0, "c1"),  target_machine(0, 7, "no id"),
                                               target_machine(0xA2, 7, "a2"), target_machine(0xD1, 55, "unknown group")};
  clients.push_back(target_machine(0xA3, 7, "deleted"));
  clients.back().deleted = 1;
  clients.push_back(target_machine(0xA4, 7, "gone"));
  clients.back().completely_deleted = 1;
  // Listed neither by id nor by name, so the result shows that the tree keeps the order of the
  // group list.
  const std::vector<proto::GroupRecord> groups = {{"Sales", "", 9}, {"Lab", "", 7}};
  const auto tree = BuildTargetGroups(clients, groups);
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(TargetGroupText(tree[0]), "Sales (1 client)");
  EXPECT_FALSE(tree[0].clients[0].online);
  EXPECT_EQ(TargetGroupText(tree[1]), "Lab (2 clients)");
  EXPECT_EQ(tree[1].clients[1].machine_id, 0xA2u);
  // Group id 0 marks the entry for machines that belong to no group.
  EXPECT_EQ(tree[2].group_id, 0u);
  EXPECT_EQ(TargetGroupText(tree[2]), "Others (1 client)");
  EXPECT_TRUE(tree[2].clients[0].online);
  // A group name holding a placeholder is shown as it is.
  EXPECT_EQ(TargetGroupText(TargetGroup{3, "%d %s", {}}), "%d %s (0 clients)");
}

// A choice holds whole groups first and single clients second. groups_section says whether
// [Target_Groups] may exist in the file afterwards.
struct SectionCase {
  const char* what;
  TargetChoice choice;
  std::vector<std::string> groups;  // expected "%04d" values of [Target_Groups]
  std::vector<std::string> clients;
  bool groups_section;
};

TEST(NewTaskWizardTargets, SectionsAreWrittenWholeWithoutStaleKeys) {
  vr::testing::TempDir dir("wiz_targets");
  // The template names three machines and a group already; other keys stay.
  const std::string base =
      "[Task]\nName\t= Scan\n[Destination]\n0000\t= 0000000A\n0001\t= 0000000B\n0002\t= 0000000C\nParent\t= "
      "mynull\nExtra\t= kept value\n[Script]\nName\t= Full scan\n";
  // The base file has clients under 0000 to 0002, more than any case writes, so leftovers would
  // show. In the last case 0xA and 0xC move up to 0000 and 0001.
  const std::vector<SectionCase> cases = {
      {"whole group", {{7}, {}}, {"00000007"}, {}, true},
      {"part of a group", {{}, {0xA1, 0xA2}}, {}, {"000000A1", "000000A2"}, false},
      {"others only", {{}, {0xC1}}, {}, {"000000C1"}, false},
      {"one of three unchecked", {{}, {0xA, 0xC}}, {}, {"0000000A", "0000000C"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path() + "/t.tsk";
    // Writing the base again for each case keeps one case's sections out of the next.
    ASSERT_TRUE(write_file_atomic(path, base));
    auto tsi = IniTreeDb::Load(path);
    ASSERT_TRUE(tsi);
    ASSERT_TRUE(WriteTargetSections(*tsi, c.choice));
    ASSERT_EQ(tsi->Save(), 0);
    // Loading again makes the checks below read what Save put on disk, not the tree still in
    // memory.
    tsi = IniTreeDb::Load(path);
    ASSERT_TRUE(tsi);
    std::vector<std::string> clients;
    for (uint32_t id : DestinationIds(*tsi)) {
      char text[16];
      std::snprintf(text, sizeof text, "%08X", id);
      clients.push_back(text);
    }
    EXPECT_EQ(clients, c.clients);
    // No key beyond the chosen ones, and the fixed keys of a list item.
    EXPECT_NE(tsi->SectionKeys("Destination").size(), 0u);
    std::string value;
    // GetValue returns 1 for a key it finds. No case picks more than two clients, so 0002 can only
    // be left over from the base.
    EXPECT_NE(tsi->GetValue("Destination", "0002", value), 1);
    // Parent starts as "mynull" and must be overwritten, while Extra is neither a number nor a
    // fixed key and must survive.
    for (const auto& [key, expected] : std::map<std::string, std::string>{{"Parent", "null"},
                                                                           {"Name", "Target(s)"},
                                                                           {"Type", "list"},
                                                                           {"IType", "PathListItem_Template"},
                                                                           {"State", "1"},
                                                                           {"Value", "0"},
                                                                           {"List", "Destination"},
                                                                           {"Extra", "kept value"}}) {
      ASSERT_EQ(tsi->GetValue("Destination", key, value), 1) << key;
      EXPECT_EQ(value, expected) << key;
    }
    EXPECT_EQ(tsi->HasSection("Target_Groups"), c.groups_section);
    for (size_t i = 0; i < c.groups.size(); ++i) {
      // Keys count up from 0000 without gaps. The buffer has room for the 20 digits a 64-bit
      // size_t can print.
      char key[24];
      std::snprintf(key, sizeof key, "%04zu", i);
      ASSERT_EQ(tsi->GetValue("Target_Groups", key, value), 1);
      EXPECT_EQ(value, c.groups[i]);
    }
    if (c.groups_section) {
      ASSERT_EQ(tsi->GetValue("Target_Groups", "Name", value), 1);
      EXPECT_EQ(value, "Target Group(s)");
      ASSERT_EQ(tsi->GetValue("Target_Groups", "List", value), 1);
      EXPECT_EQ(value, "Target_Groups");
    }
    ASSERT_EQ(tsi->GetValue("Script", "Name", value), 1);
    EXPECT_EQ(value, "Full scan");
  }
}

TEST(NewTaskWizardTargets, KeysBeyondFourDigitsAreReadAndReplacedToo) {
  std::string text = "[Destination]\n";
  // "%04d" pads to four digits but doesn't limit to them, so the last two keys are 10000 and
  // 10001. Each value is its key plus one, which makes the last id 10002.
  for (int i = 0; i < 10002; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "%04d\t= %08X\n", i, static_cast<unsigned>(i + 1));
    text += line;
  }
  auto tsi = IniTreeDb::FromText("/x/big.tsk", text);
  ASSERT_TRUE(tsi);
  const auto ids = DestinationIds(*tsi);
  ASSERT_EQ(ids.size(), 10002u);
  EXPECT_EQ(ids.back(), 10002u);
  // Going from 10002 clients to one must remove the five-digit keys as well, or they would stay
  // behind as targets.
  ASSERT_TRUE(WriteTargetSections(*tsi, TargetChoice{{}, {0x42}}));
  EXPECT_EQ(DestinationIds(*tsi), std::vector<uint32_t>{0x42});
  std::string value;
  EXPECT_NE(tsi->GetValue("Destination", "10001", value), 1);
}

TEST(NewTaskWizardRun, EachRunHasItsOwnCopyAndTheTemplateIsCopiedOnce) {
  vr::testing::TempDir dir("wiz_run");
  const std::string temp = dir.path() + "/Temp/";
  std::filesystem::create_directories(temp);
  const std::string tmpl = dir.path() + "/run.tsi";
  ASSERT_TRUE(write_file_atomic(tmpl, std::string("[Script]\nName\t= Run\n")));
  TaskCopies copies;
  NewTaskRun first, second;
  first.template_path = second.template_path = tmpl;
  // Both names are reserved before either file is written, so TaskCopies itself has to remember
  // which names are taken; looking at the folder would give run.tsk twice.
  first.copy_path = copies.Reserve(temp, tmpl);
  second.copy_path = copies.Reserve(temp, tmpl);
  EXPECT_EQ(first.copy_path, temp + "run.tsk");
  EXPECT_EQ(second.copy_path, temp + "run_1.tsk");
  ASSERT_TRUE(CopyTemplateOnce(first));
  ASSERT_TRUE(CopyTemplateOnce(second));
  // Each run edits its copy; a second visit of the options page keeps the edit.
  ASSERT_TRUE(write_file_atomic(first.copy_path, std::string("[Script]\nName\t= Edited\n")));
  ASSERT_TRUE(CopyTemplateOnce(first));
  EXPECT_EQ(read_text(first.copy_path), "[Script]\nName\t= Edited\n");
  EXPECT_EQ(read_text(second.copy_path), "[Script]\nName\t= Run\n");
  // The defaults copy carries the copy's bytes under the template's name.
  ASSERT_TRUE(KeepAsDefaults(first, true));
  EXPECT_EQ(first.defaults_path, temp + "run.ts_");
  EXPECT_EQ(read_text(first.defaults_path), read_text(first.copy_path));
  // Turning the choice off clears the path.
  ASSERT_TRUE(KeepAsDefaults(first, false));
  EXPECT_EQ(first.defaults_path, "");
  // A released copy is taken again; a template without a plain name has none.
  copies.Release(first.copy_path);
  EXPECT_EQ(copies.Reserve(temp, tmpl), temp + "run.tsk");
  EXPECT_EQ(copies.Reserve(temp, dir.path() + "/.."), "");
  NewTaskRun missing;
  missing.template_path = dir.path() + "/none.tsi";
  missing.copy_path = copies.Reserve(temp, missing.template_path);
  // A failed copy leaves copied false, so the run isn't mistaken for one that already has its
  // file.
  EXPECT_FALSE(CopyTemplateOnce(missing));
  EXPECT_FALSE(missing.copied);
}

// LeaveSchedule returns the error text, empty on success. Only success sets schedule_left and
// fills the record; position 4 gives kind 5.
TEST(NewTaskWizardRun, LeavingTheSchedulePageKeepsTheRecordOnlyWhenTheInputIsFine) {
  NewTaskRun run;
  EXPECT_EQ(LeaveSchedule(run, scheduled_input("")), "Please enter the task name.");
  EXPECT_FALSE(run.schedule_left);
  EXPECT_EQ(LeaveSchedule(run, scheduled_input("Night", 4)), "");
  EXPECT_TRUE(run.schedule_left);
  EXPECT_EQ(run.record.kind, 5u);
  EXPECT_EQ(run.record.name, "Night");
}

TEST(NewTaskWizardLog, LineNamesTheTaskTheTemplateAndTheClients) {
  // Numbered keys are read up to the first gap. 0002 is absent, so the client under 0003 is not
  // reached and its name must not appear in the line; 0xFF is reached but has no name.
  auto tsi = IniTreeDb::FromText("/x/t.tsk",
                                 "[Script]\nName\t= Full scan\n[Destination]\n0000\t= 000000A1\n0001\t= 000000FF\n"
                                 "0003\t= 000000A2\n");
  ASSERT_TRUE(tsi);
  const std::map<uint32_t, std::string> names = {{0xA1, "alpha"}, {0xA2, "never listed"}};
  auto name_of = [&names](uint32_t id) {
    const auto it = names.find(id);
    return it == names.end() ? std::string("unknown") : it->second;
  };
  // The "%s" has to come out unchanged, so the name must be inserted as text and never used as a
  // format.
  ScheduleInput in = scheduled_input("Nightly %s", 4);
  in.description = "all disks";
  auto no_group = [](uint32_t) { return TargetGroupNames{}; };
  EXPECT_EQ(NewTaskLogLine(BuildScheduleRecord(in), tsi.get(), name_of, no_group),
            "Task: Nightly %s [all disks], Scheduled, start Date: 24-12-2026, start Time: 13:14:15, based on "
            "template Full scan on client(s): alpha, unknown");
  ScheduleInput now;
  now.name = "Now";
  // Without a task file the line ends after the schedule. The brackets stay even when the
  // description is empty.
  EXPECT_EQ(NewTaskLogLine(BuildScheduleRecord(now), nullptr, name_of, no_group), "Task: Now [], Not scheduled");
  // Without [Script] Name the template part is left out; long names are cut.
  auto bare = IniTreeDb::FromText("/x/u.tsk", "[Destination]\n0000\t= 000000A1\n");
  ASSERT_TRUE(bare);
  const std::string long_name(80, 'n');
  // Of the 80 characters, 64 are kept.
  EXPECT_EQ(NewTaskLogLine(BuildScheduleRecord(now), bare.get(), [&](uint32_t) { return long_name; }, no_group),
            "Task: Now [], Not scheduled on client(s): " + std::string(64, 'n'));
}

// A task aimed at groups: the line names each group with the clients it holds
// (before, it ended with " on client(s): " and nothing after it).
TEST(DailyWorkNewTaskLog, GroupTargetsAreNamedWithTheirClients) {
  // Parent and List share the section with the numbered keys and must not be taken for group ids.
  auto tsk = IniTreeDb::FromText("/x/g.tsk",
                                 "[Script]\nName\t= Run a script\n[Target_Groups]\n0000\t= 00000001\n"
                                 "0001\t= 00000009\nParent\t= null\nList\t= Target_Groups\n"
                                 "[Destination]\n0000\t= 000000A1\n");
  ASSERT_TRUE(tsk);
  EXPECT_EQ(TargetGroupIds(*tsk), (std::vector<uint32_t>{1, 9}));
  auto name_of = [](uint32_t id) { return id == 0xA1 ? std::string("DEMO-PC2") : std::string("unknown"); };
  auto group_of = [](uint32_t id) {
    // Group 9 holds no client yet.
    return id == 1 ? TargetGroupNames{"Workstations", {"DEMO-PC3", "DEMO-PC4"}} : TargetGroupNames{"Lab", {}};
  };
  ScheduleInput now;
  now.name = "Nightly";
  // Single clients come before the groups, although the file lists the groups first. A group
  // without clients is named without parentheses.
  EXPECT_EQ(NewTaskLogLine(BuildScheduleRecord(now), tsk.get(), name_of, group_of),
            "Task: Nightly [], Not scheduled, based on template Run a script on client(s): DEMO-PC2, "
            "group Workstations (DEMO-PC3, DEMO-PC4), group Lab");
}

}  // namespace
