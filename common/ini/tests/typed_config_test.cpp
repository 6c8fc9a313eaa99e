// TypedConfigFile: the value rule, CR LF round trips, errors and the
// general-first reading of alert and result files.
#include "common/ini/typed_config.h"

#include <gtest/gtest.h>

#include "common/ini/tests/temp_dir.h"

namespace vr {
namespace {

using testing_ini::ReadBytes;
using testing_ini::TempDir;
using testing_ini::WriteBytes;

TEST(TypedConfigValueRule, ValuesAreTypedByTheirLookAndWrittenBackAsRead) {
  const struct {
    const char* value;
    TypedConfigValueType type;
    std::array<uint32_t, 4> num;
    const char* written;  // the value as Save writes it
  } cases[] = {
      {"0000ABCD", kTcHex, {0xABCD, 0, 0, 0}, "0000ABCD"},
      {"12345678", kTcHex, {0x12345678, 0, 0, 0}, "12345678"},  // 8 digits: hexadecimal
      {"deadbeef", kTcHex, {0xDEADBEEF, 0, 0, 0}, "DEADBEEF"},
      {"1234567", kTcULong, {1234567, 0, 0, 0}, "1234567"},
      {"123456789", kTcULong, {123456789, 0, 0, 0}, "123456789"},
      {"08/15/2007", kTcDate, {15, 8, 2007, 0}, "08/15/2007"},     // kept day, month, year
      {"15/08/2007", kTcDate, {8, 15, 2007, 0}, "15/08/2007"},     // no range checks
      {"7:5:3", kTcTime, {7, 5, 3, 0}, "07:05:03"},
      {"10.0.0.1", kTcIp, {10, 0, 0, 1}, "10.0.0.1"},
      {"1.2.3", kTcString, {}, "1.2.3"},                          // only two dots
      {"1.2.3.4.5", kTcString, {}, "1.2.3.4.5"},
      {"08/15/2007 extra", kTcString, {}, "08/15/2007 extra"},    // never cut short
      {"99999999999", kTcString, {}, "99999999999"},              // never wrapped
      {"-5", kTcString, {}, "-5"},
      {"\"quoted text\"", kTcString, {}, "\"quoted text\""},
      {"a = b", kTcString, {}, "a = b"},
  };
  for (const auto& c : cases) {
    TypedConfigFile file;
    ASSERT_EQ(file.LoadText(std::string("[S]\r\nk = ") + c.value + "\r\n"), 0) << c.value;
    ASSERT_EQ(file.sections.size(), 1u);
    ASSERT_EQ(file.sections[0].keys.size(), 1u);
    const TypedConfigKey& k = file.sections[0].keys[0];
    EXPECT_EQ(k.type, c.type) << c.value;
    if (c.type == kTcString) {
      EXPECT_EQ(k.text, c.value);
    } else {
      EXPECT_EQ(k.num, c.num) << c.value;
    }
    EXPECT_EQ(TypedConfigFile::SaveText(file.sections),
              std::string("[S]\r\nk = ") + c.written + "\r\n\r\n")
        << c.value;
  }
}

TEST(TypedConfigFile, RoundTripWritesCrLfAndReadsBack) {
  const std::string input =
      "; alert\n\n[General]\nMachine_IP = 127.1.2.3\nMachine_ID = 0000ABCD\n"
      "Date = 12/31/2007\nTime = 23:59:01\nProduct_name = \"Shield\"\n"
      "[Alert]\r\nLevel = 3\r\nLine0001 = disk full\r\n[Empty]\n[Last]\nx = 1";
  const std::string want =
      "[General]\r\nMachine_IP = 127.1.2.3\r\nMachine_ID = 0000ABCD\r\nDate = 12/31/2007\r\n"
      "Time = 23:59:01\r\nProduct_name = \"Shield\"\r\n\r\n"
      "[Alert]\r\nLevel = 3\r\nLine0001 = disk full\r\n\r\n[Empty]\r\n\r\n[Last]\r\nx = 1\r\n\r\n";
  TempDir dir;
  const std::string path = dir.File("a.alert");
  WriteBytes(path, input);
  TypedConfigFile file;
  ASSERT_EQ(file.Load(path), 0);
  ASSERT_EQ(file.sections.size(), 4u);
  EXPECT_EQ(file.sections[2].keys.size(), 0u);
  const std::string out = dir.File("b.alert");
  ASSERT_EQ(file.Save(out), 0);
  EXPECT_EQ(ReadBytes(out), want);
  TypedConfigFile again;
  ASSERT_EQ(again.Load(out), 0);
  ASSERT_EQ(again.Save(out), 0);
  EXPECT_EQ(ReadBytes(out), want);
  // No stray CR in a value read from a CR LF line.
  int s = -1, k = -1;
  ASSERT_EQ(again.Lookup("alert", "line0001", kTcString, &s, &k), 1);
  EXPECT_EQ(again.sections[static_cast<size_t>(s)].keys[static_cast<size_t>(k)].text,
            "disk full");
  EXPECT_EQ(again.Lookup("alert", "line0001", kTcULong, &s, &k), 0);
  EXPECT_EQ(again.Lookup("nosuch", "x", kTcULong, &s, &k), 0);
  EXPECT_EQ(TypedConfigFile::Save(dir.File("no/dir/x"), again.sections), 7);
}

TEST(TypedConfigFile, LoadErrors) {
  const struct {
    const char* text;
    int rc;
    size_t sections_kept;
  } cases[] = {
      {"[S]\nName =\n", 1, 0},            // empty value
      {"[S]\n= 5\n", 1, 0},               // empty name
      {"[S]\nno equals\n", 1, 0},
      {"a = 1\nb = 2\n", 4, 0},           // keys but no header
      {"", 6, 0},
      {"; only a comment\n\n", 6, 0},
      {"[A]\nx = 1\n[B]\ny =\n", 1, 1},   // sections read so far stay
  };
  for (const auto& c : cases) {
    TypedConfigFile file;
    EXPECT_EQ(file.LoadText(c.text), c.rc) << c.text;
    EXPECT_EQ(file.sections.size(), c.sections_kept) << c.text;
  }
  TempDir dir;
  TypedConfigFile file;
  EXPECT_EQ(file.Load(dir.File("absent")), 5);
}

TEST(TypedConfigFile, LongLinesStayWhole) {
  const std::string long_value(3000, 'v');
  const std::string comment = ";" + std::string(1100, 'c') + "[Fake]\n";
  TypedConfigFile file;
  ASSERT_EQ(file.LoadText("[S]\n" + comment + "k = " + long_value + "\n"), 0);
  ASSERT_EQ(file.sections.size(), 1u);
  ASSERT_EQ(file.sections[0].keys.size(), 1u);
  EXPECT_EQ(file.sections[0].keys[0].text, long_value);
}

TEST(TypedConfigFile, GeneralFirstThenTheRest) {
  TempDir dir;
  const std::string path = dir.File("r.rsp");
  WriteBytes(path, "[Result]\nValue = 1\n[GENERAL]\nMachine_ID = 0000ABCD\n[Tail]\nv = 2\n[T2]\nw = 3\n");
  TypedConfigFile file;
  ASSERT_EQ(file.LoadGeneral(path), 0);
  ASSERT_EQ(file.sections.size(), 2u);
  EXPECT_EQ(file.sections[1].name, "GENERAL");

  ASSERT_EQ(file.OpenGeneral(path), 0);
  ASSERT_EQ(file.sections.size(), 2u);
  ASSERT_EQ(file.LoadRest(), 0);
  ASSERT_EQ(file.sections.size(), 4u);
  EXPECT_EQ(file.sections[2].name, "Tail");
  EXPECT_EQ(file.sections[3].name, "T2");
  EXPECT_EQ(file.FindSection("t2"), 3);

  WriteBytes(path, "[General]\nx = 1\n");
  ASSERT_EQ(file.OpenGeneral(path), 0);
  EXPECT_EQ(file.LoadRest(), 0);  // nothing after general
  EXPECT_EQ(file.sections.size(), 1u);
}

TEST(TypedConfigFile, BuildingSectionsAndAgentHexRoundTrip) {
  TypedConfigFile file;
  TypedConfigSection s;
  s.name = "Alert";
  ASSERT_EQ(TypedConfigFile::AddHex(s, "Machine_ID", 0x00C0FFEEu), 0);
  ASSERT_EQ(TypedConfigFile::AddULong(s, "Level", 2), 0);
  ASSERT_EQ(TypedConfigFile::AddDate(s, "Date", 9, 15, 2007), 0);
  ASSERT_EQ(TypedConfigFile::AddTime(s, "Time", 1, 2, 3), 0);
  ASSERT_EQ(TypedConfigFile::AddIp(s, "IP", 127, 0, 0, 9), 0);
  ASSERT_EQ(TypedConfigFile::AddString(s, "Subject", "disk full"), 0);
  ASSERT_EQ(TypedConfigFile::AddString(s, "Pre", "\"already\""), 0);
  EXPECT_EQ(TypedConfigFile::AddString(s, "Bad", "two\r\nlines"), 1);
  EXPECT_EQ(TypedConfigFile::AddULong(s, "a=b", 1), 1);
  file.AddSection("Alert", s.keys);
  file.AddEmptySection("Empty");
  const std::string text = TypedConfigFile::SaveText(file.sections);
  EXPECT_EQ(text,
            "[Alert]\r\nMachine_ID = 00C0FFEE\r\nLevel = 2\r\nDate = 09/15/2007\r\n"
            "Time = 01:02:03\r\nIP = 127.0.0.9\r\nSubject = \"disk full\"\r\nPre = \"already\"\r\n"
            "\r\n[Empty]\r\n\r\n");
  TypedConfigFile back;
  ASSERT_EQ(back.LoadText(text), 0);
  int si = -1, ki = -1;
  ASSERT_EQ(back.Lookup("ALERT", "machine_id", kTcHex, &si, &ki), 1);
  EXPECT_EQ(back.sections[0].keys[0].num[0], 0x00C0FFEEu);
  EXPECT_EQ(TypedConfigFile::FindKey(back.sections[0], "date", kTcDate), 2);
  EXPECT_EQ(TypedConfigFile::Unquote(back.sections[0].keys[5].text), "disk full");

  TypedConfigFile::FreeKey(back.sections[0].keys[1]);
  EXPECT_EQ(back.sections[0].keys[1].type, kTcEmpty);
  EXPECT_EQ(TypedConfigFile::SaveText(back.sections).find("Level"), std::string::npos);
  back.Free();
  EXPECT_TRUE(back.sections.empty());
}

TEST(TypedConfigFile, Unquote) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\"a b\"", "a b"}, {"plain", "plain"}, {"\"open", "open"},
      {"\"", ""},         {"", ""},           {"x\"", "x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(TypedConfigFile::Unquote(c.in), c.out) << c.in;
  // Two results alive at once stay distinct (no shared buffer).
  std::string a = TypedConfigFile::Unquote("\"one\"");
  std::string b = TypedConfigFile::Unquote("\"two\"");
  EXPECT_EQ(a + b, "onetwo");
}

}  // namespace
}  // namespace vr
