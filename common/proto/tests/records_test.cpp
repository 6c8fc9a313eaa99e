// Record codecs: decode of hand-made fixtures laid out at the documented offsets,
// encode giving back the same bytes, text limits, and whole-file reading.
#include <gtest/gtest.h>

#include <string>

#include "common/proto/records.h"
#include "fixture.h"

namespace vr::proto {
namespace {

using testing::put16;
using testing::put32;
using testing::put_text;

// Builds records byte by byte at fixed offsets, decodes them, compares each named field and then
// encodes the struct again to get the same bytes. machine_fixture and sched_fixture are shared:
// the inform record embeds the first and the active task record starts with the head of the
// second, so a changed offset in either shows up in several tests. The file tests put records in a
// row, cut the end off and check that whole records survive while the loss is reported. This
// function returns a 324-byte machine record whose untouched bytes are zero.
std::vector<uint8_t> machine_fixture() {
  std::vector<uint8_t> b(324, 0);
  put_text(b, 0, "WORKSTATION-07");
  b[33] = 0xFF;  // machine type -1
  put32(b, 36, 0x0A000001);
  put32(b, 40, 0xDEADBEEF);
  put32(b, 44, 7);
  put32(b, 48, 10);
  put32(b, 52, 1);
  put32(b, 56, 0);
  put32(b, 60, 0x2050003);
  put_text(b, 64, "Windows XP Professional");
  put32(b, 320, 0x7F050A0B);
  return b;
}

// Comparing the encoded array with the fixture also covers bytes no field is named for, such as
// 32, 34 and 35, which have to be written as zero.
TEST(MachineRecord, DecodesHandMadeFixtureAndEncodesItBack) {
  auto b = machine_fixture();
  MachineRecord r;
  ASSERT_TRUE(decode_machine(b, &r));
  EXPECT_EQ(r.name, "WORKSTATION-07");
  EXPECT_EQ(r.machine_type, -1);
  EXPECT_EQ(r.parent_server, 0x0A000001u);
  EXPECT_EQ(r.machine_id, 0xDEADBEEFu);
  EXPECT_EQ(r.group_id, 7u);
  EXPECT_EQ(r.countdown, 10);
  EXPECT_EQ(r.deleted, 1u);
  EXPECT_EQ(r.completely_deleted, 0u);
  EXPECT_EQ(r.agent_version, 0x2050003u);
  EXPECT_EQ(r.os_name, "Windows XP Professional");
  EXPECT_EQ(r.ipv4, 0x7F050A0Bu);
  EXPECT_EQ(encode_machine(r), b);
}

TEST(MachineRecord, WrongLengthsAreRefused) {
  auto b = machine_fixture();
  MachineRecord r;
  for (size_t n : {size_t{0}, size_t{320}, size_t{323}, size_t{325}}) {
    // min keeps the end iterator inside b for the 325 case; resize then adds the extra zero byte.
    std::vector<uint8_t> d(b.begin(), b.begin() + std::min(n, b.size()));
    d.resize(n, 0);
    EXPECT_FALSE(decode_machine(d, &r)) << n;
  }
}

// The name has 32 bytes and may use all of them without a NUL, so the decoder must stop at the
// field's end. The OS name has 256 bytes and keeps 255 at most.
TEST(MachineRecord, NameMayFillTheWholeFieldAndLongerTextsAreCut) {
  struct Case {
    std::string name, os;
    std::string want_name, want_os;
  };
  const std::string n32(32, 'N'), n40(40, 'M'), o255(255, 'o'), o300(300, 'p');
  // In the last case the name is 31 letters plus a two-byte character, 33 bytes in all. A cut at
  // 32 would leave half the character, so the whole character goes and 31 letters remain.
  const Case cases[] = {
      {n32, o255, n32, o255},
      {n40, o300, std::string(32, 'M'), std::string(255, 'p')},
      {"", "", "", ""},
      // A two-byte character never gets split at the field end.
      {std::string(31, 'a') + "\xC3\xA9", "x", std::string(31, 'a'), "x"},
  };
  for (const auto& c : cases) {
    MachineRecord in;
    in.name = c.name;
    in.os_name = c.os;
    auto bytes = encode_machine(in);
    ASSERT_EQ(bytes.size(), MachineRecord::kSize);
    EXPECT_EQ(bytes[32], 0);   // reserved byte stays zero
    EXPECT_EQ(bytes[319], 0);  // the OS name is always followed by a zero
    MachineRecord out;
    ASSERT_TRUE(decode_machine(bytes, &out));
    EXPECT_EQ(out.name, c.want_name);
    EXPECT_EQ(out.os_name, c.want_os);
  }
}

// The kind sits in the first two bytes, two zero bytes follow, and the machine record starts at
// offset 4: 4 + 324 = 328. A bare machine record of 324 bytes is refused.
TEST(InformRecord, FixtureAndRoundTrip) {
  std::vector<uint8_t> b(328, 0);
  put16(b, 0, 0x201);
  auto m = machine_fixture();
  std::copy(m.begin(), m.end(), b.begin() + 4);
  InformRecord r;
  ASSERT_TRUE(decode_inform(b, &r));
  EXPECT_EQ(r.kind, kInformKindFull);
  EXPECT_EQ(r.machine.machine_id, 0xDEADBEEFu);
  EXPECT_EQ(r.machine.ipv4, 0x7F050A0Bu);
  EXPECT_EQ(encode_inform(r), b);
  EXPECT_FALSE(decode_inform(std::span(b).first(324), &r));
}

// A text notice has the same 328 bytes as a machine inform, so only the kind in the first two
// bytes separates them. Changing byte 0 from 2 to 1 turns 0x202 into 0x201, and the text decoder
// must refuse it.
TEST(InformRecord, TextNoticeFrame) {
  auto b = encode_text_notice("An alert from [127.5.0.9] was ignored");
  ASSERT_EQ(b.size(), 328u);
  EXPECT_EQ(b[0], 0x02);
  EXPECT_EQ(b[1], 0x02);
  std::string text;
  ASSERT_TRUE(decode_text_notice(b, &text));
  EXPECT_EQ(text, "An alert from [127.5.0.9] was ignored");
  b[0] = 0x01;  // a machine inform, not a text notice
  EXPECT_FALSE(decode_text_notice(b, &text));
}

TEST(GroupRecord, FixtureRoundTripAndLimits) {
  std::vector<uint8_t> b(100, 0);
  put_text(b, 0, "Accounting");
  put_text(b, 32, "Second floor");
  put32(b, 96, 42);
  GroupRecord g;
  ASSERT_TRUE(decode_group(b, &g));
  EXPECT_EQ(g, (GroupRecord{"Accounting", "Second floor", 42}));
  EXPECT_EQ(encode_group(g), b);

  // The fields are 32 and 64 bytes and both keep room for a NUL, so 31 and 63 characters remain.
  // This differs from the machine name, which may fill its field.
  GroupRecord big{std::string(40, 'g'), std::string(80, 'd'), 1};
  GroupRecord back;
  ASSERT_TRUE(decode_group(encode_group(big), &back));
  EXPECT_EQ(back.name, std::string(31, 'g'));
  EXPECT_EQ(back.description, std::string(63, 'd'));
}

// The file has no header, so the number of records follows from its size: 748 bytes hold two
// records of 324 and leave 100.
TEST(MachineFile, KeepsWholeRecordsAndReportsTheShortEnd) {
  MachineRecord a, c;
  a.name = "A";
  a.machine_id = 1;
  c.name = "C";
  c.machine_id = 3;
  std::vector<uint8_t> file = encode_machine(a);
  auto cb = encode_machine(c);
  file.insert(file.end(), cb.begin(), cb.end());
  file.insert(file.end(), 100, 0x55);
  size_t trailing = 0;
  auto recs = decode_machine_file(file, &trailing);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], a);
  EXPECT_EQ(recs[1], c);
  EXPECT_EQ(trailing, 100u);
}

// Nine words fill bytes 0 to 35, followed by the name at 36, the description at 52 and the task id
// in the last four bytes. The time words run second, minute, hour, so 30, 45, 13 means 13:45:30.
std::vector<uint8_t> sched_fixture() {
  std::vector<uint8_t> b(312, 0);
  // The seventh word joins kind 5 with the wait-for-client bit. 0xFFFFFFFE is a signed run counter
  // of -2.
  const uint32_t words[] = {15, 9, 2007, 30, 45, 13, 5 | 0x20, 0xFFFFFFFE, 0xC01};
  for (size_t i = 0; i < 9; ++i) put32(b, i * 4, words[i]);
  put_text(b, 36, "Nightly scan");
  put_text(b, 52, "Full scan of every disk");
  put32(b, 308, 0x1234);
  return b;
}

TEST(SchedEventRecord, FixtureRoundTripAndHead) {
  auto b = sched_fixture();
  SchedEventRecord e;
  ASSERT_TRUE(decode_sched_event(b, &e));
  EXPECT_EQ(e.day, 15u);
  EXPECT_EQ(e.month, 9u);
  EXPECT_EQ(e.year, 2007u);
  EXPECT_EQ(e.second, 30u);
  EXPECT_EQ(e.minute, 45u);
  EXPECT_EQ(e.hour, 13u);
  EXPECT_EQ(e.kind, 5u | kSchedKindWaitForClient);
  EXPECT_EQ(e.run_counter, -2);
  EXPECT_EQ(e.flags, kSchedEventActive);
  EXPECT_EQ(e.name, "Nightly scan");
  EXPECT_EQ(e.description, "Full scan of every disk");
  EXPECT_EQ(e.task_id, 0x1234u);
  EXPECT_EQ(encode_sched_event(e), b);

  // The head is the record without its task id. Other messages embed these 308 bytes and carry the
  // id elsewhere.
  ByteWriter w;
  encode_head(w, e);
  EXPECT_EQ(w.data(), std::vector<uint8_t>(b.begin(), b.begin() + 308));

  // The name field has 16 bytes and keeps 15 characters.
  e.name = "A name longer than fifteen";
  SchedEventRecord back;
  ASSERT_TRUE(decode_sched_event(encode_sched_event(e), &back));
  EXPECT_EQ(back.name, "A name longer t");
}

// The first 308 bytes are a schedule event head, then come the fields of the running task up to
// 468 bytes.
TEST(ActiveTaskRecord, FixtureRoundTrip) {
  std::vector<uint8_t> b(468, 0);
  auto s = sched_fixture();
  std::copy(s.begin(), s.begin() + 308, b.begin());
  // Offset 32 is the flags word of a schedule event. In an active task the same word holds the
  // state, and state() reads it from there.
  put32(b, 32, kTaskStateRunning);
  put32(b, 308, 0x1234);
  put32(b, 312, 0x7F050A0B);
  put32(b, 316, 0xDEADBEEF);
  put_text(b, 320, "127.5.10.11");
  put32(b, 384, 8100);
  put32(b, 388, 0xFFFFFFFF);
  put32(b, 392, 1189850400);
  put32(b, 396, 1189850460);
  put32(b, 400, static_cast<uint32_t>(-20));
  put_text(b, 404, "Scan template");
  ActiveTaskRecord r;
  ASSERT_TRUE(decode_active_task(b, &r));
  EXPECT_EQ(r.state(), kTaskStateRunning);
  EXPECT_EQ(r.event.name, "Nightly scan");
  EXPECT_EQ(r.task_id, 0x1234u);
  EXPECT_EQ(r.ipv4, 0x7F050A0Bu);
  EXPECT_EQ(r.machine_id, 0xDEADBEEFu);
  EXPECT_EQ(r.address_text, "127.5.10.11");
  EXPECT_EQ(r.qcomm_id, 8100u);
  EXPECT_EQ(r.mark, ActiveTaskRecord::kDeletedMark);
  EXPECT_EQ(r.start_time, 1189850400u);
  EXPECT_EQ(r.end_time, 1189850460u);
  EXPECT_EQ(r.countdown, -20);
  EXPECT_EQ(r.template_name, "Scan template");
  EXPECT_EQ(encode_active_task(r), b);
}

TEST(ActiveTasksFile, HeaderCountersAndShortFiles) {
  ActiveTaskRecord a;
  a.task_id = 1;
  a.machine_id = 2;
  ActiveTaskRecord c = a;
  c.task_id = 3;
  // The 99 is a deliberately wrong count. The encoder must replace it with the number of records
  // passed in, and keep the other three counters.
  auto file = encode_active_tasks_file({99, 1, 2, 3}, {a, c});
  ASSERT_EQ(file.size(), 16u + 2 * 468u);
  ActiveTasksHeader h;
  std::vector<ActiveTaskRecord> recs;
  // Starting at 9 proves that the decoder writes a 0 when nothing is missing.
  size_t short_by = 9;
  ASSERT_TRUE(decode_active_tasks_file(file, &h, &recs, &short_by));
  EXPECT_EQ(h, (ActiveTasksHeader{2, 1, 2, 3}));  // the count written is the real one
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].task_id, 3u);
  EXPECT_EQ(short_by, 0u);

  // Cut inside the second record: the header claims 2, one is whole.
  std::vector<uint8_t> cut(file.begin(), file.end() - 10);
  // 942 bytes remain; less the 16 of the header that is 926, room for one record of 468. The call
  // still succeeds, and short_by is 2 - 1 = 1.
  ASSERT_TRUE(decode_active_tasks_file(cut, &h, &recs, &short_by));
  EXPECT_EQ(recs.size(), 1u);
  EXPECT_EQ(short_by, 1u);

  // A count far larger than the file never reads beyond it.
  put32(file, 0, 0xFFFFFFFF);
  ASSERT_TRUE(decode_active_tasks_file(file, &h, &recs, &short_by));
  EXPECT_EQ(recs.size(), 2u);

  EXPECT_FALSE(decode_active_tasks_file(std::span(file).first(15), &h, &recs));
}

// The path field takes 260 bytes and the numbers follow. The word at 268 is left zero and belongs
// to no checked field, but the encoder has to write it to keep the later offsets right.
TEST(TaskNotice, FixtureRoundTrip) {
  std::vector<uint8_t> b(288, 0);
  put_text(b, 0, "/srv/Pending Tasks/00001234deadbeef.xip");
  put32(b, 260, 0xDEADBEEF);
  put32(b, 264, 0x7F050A0B);
  put32(b, 272, 0x1234);
  put32(b, 276, 1189850400);
  put32(b, 280, 3);
  put32(b, 284, 1);
  TaskNotice n;
  ASSERT_TRUE(decode_task_notice(b, &n));
  EXPECT_EQ(n, (TaskNotice{"/srv/Pending Tasks/00001234deadbeef.xip", 0xDEADBEEF, 0x7F050A0B,
                           0x1234, 1189850400, 3, 1}));
  EXPECT_EQ(encode_task_notice(n), b);
  size_t trailing = 0;
  std::vector<uint8_t> file = b;
  // A queue file is notices without a header: 488 bytes hold one of 288 and leave 200.
  file.insert(file.end(), b.begin(), b.begin() + 200);
  EXPECT_EQ(decode_queue_file(file, &trailing).size(), 1u);
  EXPECT_EQ(trailing, 200u);
}

// A status is three words with an optional fourth, so 12 and 16 bytes are the accepted lengths.
// has_extra remembers which form was read and decides the length written back.
TEST(TaskPairAndStatus, Lengths) {
  std::vector<uint8_t> b(16, 0);
  put32(b, 0, 7);
  put32(b, 4, 9);
  put32(b, 8, kTaskStateFinished);
  put32(b, 12, 0x55);
  TaskStatus s;
  ASSERT_TRUE(decode_task_status(b, &s));
  EXPECT_EQ(s, (TaskStatus{7, 9, kTaskStateFinished, true, 0x55}));
  EXPECT_EQ(encode_task_status(s), b);
  // s still has has_extra set from the longer form, so the decoder must clear it here.
  ASSERT_TRUE(decode_task_status(std::span(b).first(12), &s));
  EXPECT_FALSE(s.has_extra);
  EXPECT_EQ(encode_task_status(s).size(), 12u);
  for (size_t n : {0, 8, 11, 13, 20}) {
    std::vector<uint8_t> d(n, 0);
    EXPECT_FALSE(decode_task_status(d, &s)) << n;
  }
  TaskPair p;
  EXPECT_FALSE(decode_task_pair(std::span(b).first(7), &p));
  ASSERT_TRUE(decode_task_pair(std::span(b).first(12), &p));  // a third word is ignored
  EXPECT_EQ(p, (TaskPair{7, 9}));
}

// Texts sit in fixed fields up to 1016 bytes, and the word at offset 8 stays zero in both
// directions.
TEST(AlertRecord, FixtureRoundTripLimitsAndEmptiness) {
  std::vector<uint8_t> b(1016, 0);
  put32(b, 0, kStoredAlertWarning);
  put32(b, 4, 0xFFFFFFFF);
  put32(b, 12, 0xDEADBEEF);
  put_text(b, 16, "09/15/2007");
  put_text(b, 32, "10:00:00");
  put_text(b, 48, "/srv/Alerts/0000002A.alert");
  put_text(b, 568, "Scanner");
  put_text(b, 632, "WORKSTATION-07");
  put_text(b, 696, "127.5.10.11");
  put_text(b, 760, "Virus found");
  AlertRecord a;
  ASSERT_TRUE(decode_alert(b, &a));
  EXPECT_EQ(a.level, kStoredAlertWarning);
  EXPECT_EQ(a.read_by_user, -1);
  EXPECT_EQ(a.machine_id, 0xDEADBEEFu);
  EXPECT_EQ(a.date, "09/15/2007");
  EXPECT_EQ(a.time, "10:00:00");
  EXPECT_EQ(a.path, "/srv/Alerts/0000002A.alert");
  EXPECT_EQ(a.product_name, "Scanner");
  EXPECT_EQ(a.machine_name, "WORKSTATION-07");
  EXPECT_EQ(a.machine_ip, "127.5.10.11");
  EXPECT_EQ(a.subject, "Virus found");
  EXPECT_EQ(encode_alert(a), b);
  EXPECT_FALSE(a.empty());

  a.subject = std::string(300, 's');
  a.date = std::string(20, 'd');
  AlertRecord back;
  ASSERT_TRUE(decode_alert(encode_alert(a), &back));
  // The subject starts at 760 and has 256 bytes up to the record's end, yet 254 characters is the
  // most it keeps. The date has 16 bytes and keeps 15.
  EXPECT_EQ(back.subject.size(), 254u);
  EXPECT_EQ(back.date.size(), 15u);

  // The subject and date are still filled here, so a machine id of 0 is enough to make a record
  // count as empty.
  AlertRecord no_machine = back;
  no_machine.machine_id = 0;
  EXPECT_TRUE(no_machine.empty());
  AlertRecord blank;
  blank.machine_id = 0;
  EXPECT_TRUE(blank.empty());
}

// A 4-byte count stands before the records. Losing a single byte at the end costs the whole second
// record, which short_by reports as 1 while the call succeeds.
TEST(AlertsFile, CountThenRecords) {
  AlertRecord a;
  a.machine_id = 5;
  a.subject = "one";
  AlertRecord c = a;
  c.subject = "two";
  auto file = encode_alerts_file({a, c});
  ASSERT_EQ(file.size(), 4u + 2 * 1016u);
  std::vector<AlertRecord> recs;
  size_t short_by = 0;
  ASSERT_TRUE(decode_alerts_file(file, &recs, &short_by));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].subject, "two");
  std::vector<uint8_t> cut(file.begin(), file.end() - 1);
  ASSERT_TRUE(decode_alerts_file(cut, &recs, &short_by));
  EXPECT_EQ(recs.size(), 1u);
  EXPECT_EQ(short_by, 1u);
  EXPECT_FALSE(decode_alerts_file(std::span(file).first(3), &recs));
}

TEST(AlertLevels, BothNumberingsMapOntoEachOther) {
  struct Case {
    uint32_t level;
    bool ok;
    uint32_t stored;
  };
  // The two scales run in opposite directions: stored = 3 - level for levels 1 to 3, so level 3 is
  // stored as 0. Levels 0 and 4 have no stored value.
  const Case cases[] = {{3, true, 0}, {2, true, 1}, {1, true, 2}, {0, false, 0}, {4, false, 0}};
  for (const auto& c : cases) {
    uint32_t stored = 99;
    EXPECT_EQ(alert_level_to_stored(c.level, &stored), c.ok) << c.level;
    if (!c.ok) continue;
    EXPECT_EQ(stored, c.stored) << c.level;
    uint32_t back = 0;
    ASSERT_TRUE(stored_alert_to_level(stored, &back));
    EXPECT_EQ(back, c.level);
  }
  uint32_t v = 0;
  // By the same formula a stored 3 would be level 0, which does not exist.
  EXPECT_FALSE(stored_alert_to_level(3, &v));
}

TEST(MessageNames, KnownAndUnknownIds) {
  EXPECT_EQ(message_name(kMsgConsoleLogin), "console-login");
  EXPECT_EQ(message_name(kMsgClientUp), "client-up");
  EXPECT_EQ(message_name(kMsgQftStart), "qft-start");
  EXPECT_EQ(message_name(kMsgTaskStarted), "task-started");
  EXPECT_EQ(message_name(12345), "unknown");
}

}  // namespace
}  // namespace vr::proto
