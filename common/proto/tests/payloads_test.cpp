// Message payloads: byte fixtures for the lengths that arrive, including the
// short, long and unterminated ones the receivers must handle.
#include <gtest/gtest.h>

#include <string>

#include "common/proto/records.h"
#include "fixture.h"

namespace vr::proto {
namespace {

using testing::bytes_of;
using testing::put32;
using testing::put_text;

// Checks the payload codecs mostly by encoding a struct, asserting the byte length and decoding it
// again, then by feeding cut, overlong or altered bytes that must be refused or read in part.
// Layouts are pinned by the lengths and by bytes that put32 and put_text place by hand, so an
// encoder and decoder that drift together are still caught there. Output structs are often reused
// between calls, which means a decoder has to overwrite what an earlier call left. This first test
// takes prefixes of one encoded machine record and shows that the length alone selects the kind of
// notice.
TEST(OldAgentNotice, KindAndFieldsDependOnTheLength) {
  MachineRecord body;
  body.name = "OLDBOX";
  body.machine_id = 0x11223344;
  body.agent_version = 0x2040000;
  body.os_name = "Windows 2000";
  body.group_id = 3;
  auto full = encode_machine(body);  // 324 bytes

  struct Case {
    size_t length;
    uint16_t kind;
    const char* os;
    uint32_t id;
    uint32_t version;
    const char* name;
  };
  // Of these lengths just 320, the record without its last four bytes, counts as a full notice.
  // Even the complete 324-byte record is partial, so a check for "at least 320" would break the
  // second case.
  const Case cases[] = {
      {320, kInformKindFull, "Windows 2000", 0x11223344, 0x2040000, "OLDBOX"},
      {324, kInformKindPartial, "unknown", 0, 0, "OLDBOX"},
      {319, kInformKindPartial, "unknown", 0, 0, "OLDBOX"},
      {16, kInformKindPartial, "unknown", 0, 0, "OLDBOX"},
      {3, kInformKindPartial, "unknown", 0, 0, "OLD"},  // a name cut short is still terminated
      {0, kInformKindPartial, "unknown", 0, 0, ""},
  };
  for (const auto& c : cases) {
    std::span<const uint8_t> data(full.data(), c.length);
    // The address is the second argument and must end up in ipv4 for every length; the body above
    // never sets one.
    InformRecord r = inform_from_old_notice(data, 0x7F050001);
    EXPECT_EQ(r.kind, c.kind) << c.length;
    EXPECT_EQ(r.machine.os_name, c.os) << c.length;
    EXPECT_EQ(r.machine.machine_id, c.id) << c.length;
    EXPECT_EQ(r.machine.agent_version, c.version) << c.length;
    EXPECT_EQ(r.machine.ipv4, 0x7F050001u) << c.length;
    EXPECT_EQ(r.machine.name, c.name) << c.length;
    // The group id occupies bytes 44 to 47, so it is readable from 48 bytes on. It is taken even
    // for the partial kinds: lengths 319 and 324 give 3, while 16 gives 0.
    EXPECT_EQ(r.machine.group_id, c.length >= 48 ? 3u : 0u) << c.length;
  }
}

// The message is eight bytes of id and address, the path and its NUL. The whole is capped at 2048
// bytes, and the encoder shortens the path to keep the NUL inside that cap.
TEST(TaskExec, LengthIsPathPlusNineAndPathIsCut) {
  struct Case {
    size_t path_len;
    size_t want_len;
  };
  // 2039 + 9 is exactly 2048, the longest path that survives whole. 2040 and 5000 are both cut to
  // 2039 characters.
  const Case cases[] = {{1, 10}, {40, 49}, {2039, 2048}, {2040, 2048}, {5000, 2048}};
  for (const auto& c : cases) {
    TaskExec m{0x1234, 0x7F050A0B, std::string(c.path_len, 'p')};
    auto b = encode_task_exec(m);
    ASSERT_EQ(b.size(), c.want_len) << c.path_len;
    EXPECT_EQ(b.back(), 0);
    TaskExec back;
    ASSERT_TRUE(decode_task_exec(b, &back)) << c.path_len;
    EXPECT_EQ(back.task_id, 0x1234u);
    EXPECT_EQ(back.machine_ipv4, 0x7F050A0Bu);
    EXPECT_EQ(back.package_path.size(), std::min<size_t>(c.path_len, 2039));
  }
  std::vector<uint8_t> b(8, 0);
  TaskExec m;
  EXPECT_FALSE(decode_task_exec(b, &m));  // no path at all
  b.resize(8 + 2040, 'x');                // a path that fills the field with no room for its NUL
  EXPECT_FALSE(decode_task_exec(b, &m));
  // Shrinking keeps the eight zero bytes and the first 100 of the 'x' bytes, so the path is taken
  // from the length alone.
  b.resize(8 + 100);                      // unterminated but delimited by the length
  ASSERT_TRUE(decode_task_exec(b, &m));
  EXPECT_EQ(m.package_path, std::string(100, 'x'));
}

// The path follows the 308-byte event head and may arrive with or without its NUL. The event's own
// task id is not part of that head.
TEST(SchedCreate, PathWithAndWithoutItsNul) {
  SchedEventRecord e;
  e.day = 1;
  e.name = "Weekly";
  e.flags = kSchedEventActive;
  auto with_nul = encode_sched_create({e, "C:\\tasks\\new.tsk"});
  // The path has 16 characters, which with the head and one NUL makes 325 bytes.
  ASSERT_EQ(with_nul.size(), 308u + 16u + 1u);
  std::vector<uint8_t> without_nul(with_nul.begin(), with_nul.end() - 1);
  for (const auto& b : {with_nul, without_nul}) {
    SchedCreate m;
    ASSERT_TRUE(decode_sched_create(b, &m)) << b.size();
    EXPECT_EQ(m.task_file_path, "C:\\tasks\\new.tsk");
    EXPECT_EQ(m.event.name, "Weekly");
    EXPECT_EQ(m.event.flags, kSchedEventActive);
  }
  SchedCreate m;
  EXPECT_FALSE(decode_sched_create(std::span(with_nul).first(308), &m));  // no path
  // One byte of path is kept and then set to NUL, which makes a path that is present but empty. It
  // is refused just like a missing one.
  std::vector<uint8_t> empty_path(with_nul.begin(), with_nul.begin() + 309);
  empty_path[308] = 0;
  EXPECT_FALSE(decode_sched_create(empty_path, &m));
  EXPECT_FALSE(decode_sched_create(std::span(with_nul).first(200), &m));
}

// The length tells the two forms apart: 4 bytes are a machine id and 324 are a machine record. In
// both forms machine_id is filled, so a caller can use it without looking at by_id.
TEST(DeleteClient, FourBytesOrAWholeRecord) {
  MachineRecord r;
  r.name = "PC1";
  r.machine_id = 77;
  auto rec = encode_machine(r);
  DeleteClientRequest q;
  ASSERT_TRUE(decode_delete_client(encode_u32(77), &q));
  EXPECT_TRUE(q.by_id);
  EXPECT_EQ(q.machine_id, 77u);
  // The same q is decoded into again, so by_id has to go back from true to false.
  ASSERT_TRUE(decode_delete_client(rec, &q));
  EXPECT_FALSE(q.by_id);
  EXPECT_EQ(q.record.name, "PC1");
  EXPECT_EQ(q.machine_id, 77u);
  // 3 and 5 lie around the id form, 323 and 325 around the record form. Zeroed data of the right
  // length would be accepted, so these refusals rest on the length.
  for (size_t n : {0, 3, 5, 8, 323, 325}) {
    std::vector<uint8_t> d(n, 0);
    EXPECT_FALSE(decode_delete_client(d, &q)) << n;
  }
}

// The notice is a task id followed by the path. The machine id is not a field of its own; it is
// read from the last eight hex digits of the file name, here deadbeef.
TEST(ResultReady, ShortNoticesAreIgnoredAndMachineIdComesFromThePath) {
  const std::string path = "C:\\Results\\00001234deadbeef.rsp";
  auto b = encode_result_ready({0x1234, path});
  ResultReady m;
  ASSERT_TRUE(decode_result_ready(b, &m));
  EXPECT_EQ(m.task_id, 0x1234u);
  EXPECT_EQ(m.path, path);
  uint32_t id = 0;
  ASSERT_TRUE(machine_id_from_result_path(m.path, &id));
  EXPECT_EQ(id, 0xDEADBEEFu);

  // 23 bytes leave 19 for the path after the task id, one too few. The 24 bytes below leave 20,
  // and that path is accepted without a NUL.
  std::vector<uint8_t> short_one(23, 'a');
  put32(short_one, 0, 1);
  EXPECT_FALSE(decode_result_ready(short_one, &m));
  std::vector<uint8_t> just_enough(24, 'a');
  put32(just_enough, 0, 1);
  ASSERT_TRUE(decode_result_ready(just_enough, &m));
  EXPECT_EQ(m.path, std::string(20, 'a'));

  struct PathCase {
    const char* path;
    bool result;  // a result path (.rsp), else a task package (.xip)
    bool ok;
    uint32_t id;
  };
  // Both parsers ignore the case of the extension and of the digits, and each refuses the other's
  // extension. For packages the last eight digits count, however many stand before them:
  // 1000004000beef has 14 digits and yields 4000beef. A name with fewer than eight, such as
  // beef.xip, is refused.
  const PathCase paths[] = {{"x/0000000A0000000B.RSP", true, true, 0xB},
                            {"0000000b.rsp", true, true, 0xB},
                            {"x/000000zz.rsp", true, false, 0},
                            {"x/0000000b.rsq", true, false, 0},
                            {".rsp", true, false, 0},
                            {"x/0000000b.xip", true, false, 0},
                            {"C:\\Vr\\Pending Tasks\\100000400000beef.xip", false, true, 0xBEEF},
                            {"/p/10000040DEADBEEF.XIP", false, true, 0xDEADBEEF},
                            {"/p/1000004000beef.xip", false, true, 0x4000BEEF},
                            {"/p/10000040dead-eef.xip", false, false, 0},
                            {"/p/100000400000beef.rsp", false, false, 0},
                            {"beef.xip", false, false, 0}};
  for (const auto& c : paths) {
    uint32_t v = 0;
    EXPECT_EQ(c.result ? machine_id_from_result_path(c.path, &v) : machine_id_from_package_path(c.path, &v), c.ok)
        << c.path;
    // The id is compared on success alone, so nothing is promised about v after a refusal.
    if (c.ok) {
      EXPECT_EQ(v, c.id) << c.path;
    }
  }
}

// The path has 27 characters; two 4-byte ids and the NUL add nine. The first eight bytes alone
// hold no path and are refused.
TEST(ResultFileNotice, LengthIsPathPlusNine) {
  auto b = encode_result_file_notice({5, 6, "Task Results/x/00000005.rsp"});
  EXPECT_EQ(b.size(), 27u + 9u);
  ResultFileNotice m;
  ASSERT_TRUE(decode_result_file_notice(b, &m));
  EXPECT_EQ(m, (ResultFileNotice{5, 6, "Task Results/x/00000005.rsp"}));
  EXPECT_FALSE(decode_result_file_notice(std::span(b).first(8), &m));
}

// Two 4-byte ids and the 308-byte event head make 316. Since the head leaves out the event's task
// id, the decoder must give 0 for it and not the 999 set here.
TEST(SchedEventMoved, ExactlyThreeHundredSixteenBytes) {
  SchedEventRecord e;
  e.name = "Daily";
  e.hour = 23;
  e.task_id = 999;  // not carried: the ids travel in front
  auto b = encode_sched_event_moved({10, 11, e});
  ASSERT_EQ(b.size(), 316u);
  SchedEventMoved m;
  ASSERT_TRUE(decode_sched_event_moved(b, &m));
  EXPECT_EQ(m.old_task_id, 10u);
  EXPECT_EQ(m.new_task_id, 11u);
  EXPECT_EQ(m.event.name, "Daily");
  EXPECT_EQ(m.event.hour, 23u);
  EXPECT_EQ(m.event.task_id, 0u);
  EXPECT_FALSE(decode_sched_event_moved(std::span(b).first(315), &m));
}

// Two ids and two text lengths fill the first 16 bytes, then both texts follow with no NUL between
// or after them. The lengths are therefore the sole way to find where a text ends.
TEST(RunTaskAgain, LengthsMustFitTheData) {
  auto b = encode_run_task_again({1, 2, "Scan", "Scan every disk"});
  ASSERT_EQ(b.size(), 16u + 4u + 15u);
  RunTaskAgain m;
  ASSERT_TRUE(decode_run_task_again(b, &m));
  EXPECT_EQ(m, (RunTaskAgain{1, 2, "Scan", "Scan every disk"}));

  struct Case {
    uint32_t name_len, text_len;
    bool ok;
  };
  // The data holds 19 bytes of text. The two cases with 0xFFFFFFFF matter because 0xFFFFFFFF + 2
  // wraps to 1 in 32 bits, so a wrapped sum would seem to fit. Lengths of 0 and 0 are fine even
  // though 19 bytes are left over.
  const Case cases[] = {{4, 15, true}, {4, 16, false}, {20, 0, false},
                        {0xFFFFFFFF, 2, false}, {2, 0xFFFFFFFF, false}, {0, 0, true}};
  for (const auto& c : cases) {
    auto d = b;
    put32(d, 8, c.name_len);
    put32(d, 12, c.text_len);
    EXPECT_EQ(decode_run_task_again(d, &m), c.ok) << c.name_len << "/" << c.text_len;
  }
  EXPECT_FALSE(decode_run_task_again(std::span(b).first(15), &m));
}

// The count word is skipped and the number of ids comes from the size, (size - 4) / 4 rounded
// down. With 12 bytes that is 2, whatever the count says; with 9 bytes it is 1 and the stray byte
// is dropped.
TEST(AlertFilter, CountFromTheLengthWhenTheyDisagree) {
  struct Case {
    std::vector<uint8_t> data;
    std::vector<uint32_t> want;
  };
  auto words = [](std::vector<uint32_t> w) { return encode_u32s(w); };
  const Case cases[] = {
      {{}, {}},
      {words({0}), {}},
      {words({2, 7, 8}), {7, 8}},
      {words({5, 7, 8}), {7, 8}},        // count too large
      {words({1, 7, 8}), {7, 8}},        // count too small
      {words({0xFFFFFFFF}), {}},
      {{2, 0, 0, 0, 7, 0, 0, 0, 8}, {7}},  // a stray byte at the end
  };
  for (const auto& c : cases) EXPECT_EQ(decode_alert_filter(c.data), c.want) << c.data.size();
  EXPECT_EQ(decode_alert_filter(encode_alert_filter({4, 5, 6})), (std::vector<uint32_t>{4, 5, 6}));
}

// Runs through the short messages one after another. Where a struct has several numbers they
// differ, so fields read in the wrong order fail the comparison.
TEST(SmallPayloads, FixturesAndRoundTrips) {
  // 31001 answer: 269 bytes.
  auto avs = encode_avs_report_reply({9, 3, "Avs/00000009_avs.xip"});
  ASSERT_EQ(avs.size(), 269u);
  AvsReportReply ar;
  ASSERT_TRUE(decode_avs_report_reply(avs, &ar));
  EXPECT_EQ(ar, (AvsReportReply{9, 3, "Avs/00000009_avs.xip"}));
  EXPECT_FALSE(decode_avs_report_reply(std::span(avs).first(7), &ar));

  // 10075: two fixed names.
  std::vector<uint8_t> rf(131, 0);
  // The second name starts at 65, directly after the first one's field. The rest stays zero, and
  // the encoder must give back all 131 bytes, zeros included.
  put_text(rf, 0, "old");
  put_text(rf, 65, "new");
  RenameFolder r;
  ASSERT_TRUE(decode_rename_folder(rf, &r));
  EXPECT_EQ(r, (RenameFolder{"old", "new"}));
  EXPECT_EQ(encode_rename_folder(r), rf);
  EXPECT_FALSE(decode_rename_folder(std::span(rf).first(130), &r));

  // 15002 and 8912.
  PackageTaken pt;
  ASSERT_TRUE(decode_package_taken(encode_package_taken({1, 2, 3}), &pt));
  EXPECT_EQ(pt, (PackageTaken{1, 2, 3}));
  EXPECT_FALSE(decode_package_taken(std::vector<uint8_t>(11, 0), &pt));
  auto mk = encode_mark_active_tasks({4, 0x7F000001, 0xFF});
  ASSERT_EQ(mk.size(), 9u);
  MarkActiveTasks ma;
  ASSERT_TRUE(decode_mark_active_tasks(mk, &ma));
  EXPECT_EQ(ma, (MarkActiveTasks{4, 0x7F000001, 0xFF}));
  EXPECT_FALSE(decode_mark_active_tasks(std::span(mk).first(8), &ma));

  // 8005/8180 to the agent.
  TaskWithPort tp;
  ASSERT_TRUE(decode_task_with_port(encode_task_with_port({1, 2, 8101}), &tp));
  EXPECT_EQ(tp, (TaskWithPort{1, 2, 8101}));

  // 8900: task pair then a progress text.
  std::vector<uint8_t> prog(8, 0);
  put32(prog, 0, 3);
  put32(prog, 4, 4);
  // The text has no NUL and ends where the data ends.
  auto text = bytes_of("50% done");
  prog.insert(prog.end(), text.begin(), text.end());
  TaskPair pair;
  std::string ptext;
  ASSERT_TRUE(decode_task_progress(prog, &pair, &ptext));
  EXPECT_EQ(pair, (TaskPair{3, 4}));
  EXPECT_EQ(ptext, "50% done");

  // 16007: machine id and path, refused when empty or too long.
  MachinePath mp;
  ASSERT_TRUE(decode_machine_path(encode_machine_path({5, "a.alert"}), kMaxPathChars, &mp));
  EXPECT_EQ(mp, (MachinePath{5, "a.alert"}));
  EXPECT_FALSE(decode_machine_path(encode_machine_path({5, ""}), kMaxPathChars, &mp));
  EXPECT_FALSE(decode_machine_path(encode_machine_path({5, std::string(260, 'a')}), kMaxPathChars, &mp));

  // 8092: length name + 5.
  auto cc = encode_clients_changed(6, "PC6");
  EXPECT_EQ(cc.size(), 8u);
  ASSERT_TRUE(decode_clients_changed(cc, &mp));
  EXPECT_EQ(mp, (MachinePath{6, "PC6"}));

  // 8100 / 8103.
  std::vector<uint8_t> pw;
  // At least 32 bytes are needed, and anything after them is ignored: 40 bytes in give 32 out.
  EXPECT_FALSE(decode_login(std::vector<uint8_t>(31, 1), &pw));
  ASSERT_TRUE(decode_login(std::vector<uint8_t>(40, 1), &pw));
  EXPECT_EQ(pw.size(), 32u);
  // The two halves have different fill bytes so that a swap of current and replacement would show.
  std::vector<uint8_t> cur(32, 0xA1), rep(32, 0xB2);
  ChangePassword cp;
  ASSERT_TRUE(decode_change_password(encode_change_password(cur, rep), &cp));
  EXPECT_EQ(cp.current, cur);
  EXPECT_EQ(cp.replacement, rep);
  EXPECT_FALSE(decode_change_password(std::vector<uint8_t>(63, 0), &cp));

  // 30003: path, then the flag (missing flag reads 0).
  auto us = encode_update_settings_path({"C:\\x\\didoro.ini", 1});
  UpdateSettingsPath up;
  ASSERT_TRUE(decode_update_settings_path(us, &up));
  EXPECT_EQ(up, (UpdateSettingsPath{"C:\\x\\didoro.ini", 1}));
  // Dropping four bytes removes the flag but leaves the path's NUL, so the message still decodes.
  ASSERT_TRUE(decode_update_settings_path(std::span(us).first(us.size() - 4), &up));
  EXPECT_EQ(up.apply_to_clients, 0u);
  // Here the NUL is what separates the path from the flag, so a path without one is refused.
  // decode_path below has nothing after the path and accepts it.
  EXPECT_FALSE(decode_update_settings_path(bytes_of("no terminator"), &up));

  // 8917 answer.
  AlertListReply al;
  ASSERT_TRUE(decode_alert_list_reply(encode_alert_list_reply({1, "alerts.dat.xtmp"}), &al));
  EXPECT_EQ(al, (AlertListReply{1, "alerts.dat.xtmp"}));

  // A lone path.
  std::string p;
  ASSERT_TRUE(decode_path(encode_path("Temp/x.tsk"), kMaxPathChars, &p));
  EXPECT_EQ(p, "Temp/x.tsk");
  ASSERT_TRUE(decode_path(bytes_of("unterminated"), kMaxPathChars, &p));
  EXPECT_EQ(p, "unterminated");
  EXPECT_FALSE(decode_path({}, kMaxPathChars, &p));
  EXPECT_FALSE(decode_path(encode_path(std::string(300, 'x')), kMaxPathChars, &p));

  // Words.
  uint32_t v = 0;
  EXPECT_FALSE(decode_u32(std::vector<uint8_t>(3, 0), &v));
  ASSERT_TRUE(decode_u32(encode_u32(0xC20), &v));
  EXPECT_EQ(v, 0xC20u);
  SchedCreateReply sr;
  ASSERT_TRUE(decode_sched_create_reply(encode_sched_create_reply({7, 21}), &sr));
  EXPECT_EQ(sr, (SchedCreateReply{7, 21}));
}

}  // namespace
}  // namespace vr::proto
