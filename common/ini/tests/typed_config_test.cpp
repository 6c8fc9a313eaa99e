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

// What a typed read of a file keeps and what a save of it writes. Alert files
// and the server settings the alert code reads are stored on disk by earlier
// versions and by peers, so this pins both sides byte for byte.
struct ReadBack {
  bool loaded;
  size_t sections;
  std::string saved;
};

ReadBack ReadAndSave(const std::string& text, bool stop_after_general) {
  TempDir dir;
  const std::string path = dir.File("in.alert");
  WriteBytes(path, text);
  TypedConfigFile file;
  const int rc = stop_after_general ? file.LoadGeneral(path) : file.Load(path);
  return {rc == kTcOk, file.sections.size(), TypedConfigFile::SaveText(file.sections)};
}

TEST(TypedConfigFile, WhatAReadKeepsAndASaveWritesByteForByte) {
  const struct {
    const char* what;
    std::string text;
    bool stop_after_general;
    bool loaded;
    size_t sections;
    std::string saved;
  } cases[] = {
      {"LF and CR LF mixed", "[A]\nx = 1\r\ny = two words\n", false, true, 1,
       "[A]\r\nx = 1\r\ny = two words\r\n\r\n"},
      {"a lone CR at the end of the text", "[A]\nk = v\r", false, true, 1, "[A]\r\nk = v\r\n\r\n"},
      {"a CR inside a value stays", "[A]\r\nk = a\rb\r\n", false, true, 1, "[A]\r\nk = a\rb\r\n\r\n"},
      {"blanks and tabs around the line, the name and the value", "  [A]  \n\tName\t=\t  v  w \t\n", false,
       true, 1, "[A]\r\nName = v  w\r\n\r\n"},
      {"control bytes at the line ends", "\x0b[A]\x0c\nk = v\x0b\n", false, true, 1, "[A]\r\nk = v\r\n\r\n"},
      {"blanks inside a header are kept", "[ My Sec ]\nk=1\n", false, true, 1, "[ My Sec ]\r\nk = 1\r\n\r\n"},
      {"an empty header", "[]\nk = 1\n", false, true, 1, "[]\r\nk = 1\r\n\r\n"},
      {"a bracket line with '=' is a key", "[A]\n[x] y = 1\n", false, true, 1, "[A]\r\n[x] y = 1\r\n\r\n"},
      {"an open bracket line without '='", "[A]\n[open\n", false, false, 0, ""},
      {"quotes are kept as they stood",
       "[A]\nk1 = \"a b\"\nk2 = \"open\nk3 = a\"b\"\nk4 = \"\"\nk5 = \"\nk6 = \"x\" y\n", false, true, 1,
       "[A]\r\nk1 = \"a b\"\r\nk2 = \"open\r\nk3 = a\"b\"\r\nk4 = \"\"\r\nk5 = \"\r\nk6 = \"x\" y\r\n\r\n"},
      {"'=' inside a value", "[A]\nk = a = b\n", false, true, 1, "[A]\r\nk = a = b\r\n\r\n"},
      {"numbers, times, dates and addresses in their written forms",
       "[A]\nu = 0012\nt = 7:5:3\nh = deadbeef\nd = 1/2/3\ni = 300.1.2.3\nn = 4294967296\n", false, true, 1,
       "[A]\r\nu = 12\r\nt = 07:05:03\r\nh = DEADBEEF\r\nd = 01/02/0003\r\ni = 300.1.2.3\r\nn = 4294967296\r\n\r\n"},
      {"duplicate sections and keys all stay, in order", "[A]\nk = 1\nk = 2\n[a]\nk = 3\n", false, true, 2,
       "[A]\r\nk = 1\r\nk = 2\r\n\r\n[a]\r\nk = 3\r\n\r\n"},
      {"comments and blank lines go", "  ; c\n\n[A]\n;k = 1\n\t;[B]\n", false, true, 1, "[A]\r\n\r\n"},
      {"an empty value", "[A]\nk =\n", false, false, 0, ""},
      {"a value of blanks", "[A]\nk = \t\n", false, false, 0, ""},
      {"an empty name", "[A]\n = 1\n", false, false, 0, ""},
      {"a key before the first header", "k = 1\n[A]\n", false, false, 0, ""},
      {"no section at all", "; c\n\n", false, false, 0, ""},
      {"an empty text", "", false, false, 0, ""},
      {"sections finished before a bad line stay, the one it is in goes",
       "[A]\nx = 1\n[B]\ny = 2\nbad\n[C]\nz = 3\n", false, false, 1, "[A]\r\nx = 1\r\n\r\n"},
      {"a bad line after general: the whole read fails, what came before stays",
       "[A]\nx = 1\n[General]\ng = 1\n[B]\nbad line\n", false, false, 2,
       "[A]\r\nx = 1\r\n\r\n[General]\r\ng = 1\r\n\r\n"},
      {"the same read up to general never sees the bad line",
       "[A]\nx = 1\n[General]\ng = 1\n[B]\nbad line\n", true, true, 2,
       "[A]\r\nx = 1\r\n\r\n[General]\r\ng = 1\r\n\r\n"},
      {"general in any case ends the read", "[GENERAL]\r\ng = 1\r\n[B]\r\nb = 2\r\n", true, true, 1,
       "[GENERAL]\r\ng = 1\r\n\r\n"},
      {"without general everything is read", "[A]\nx=1\n[B]\ny=2\n", true, true, 2,
       "[A]\r\nx = 1\r\n\r\n[B]\r\ny = 2\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadBack got = ReadAndSave(c.text, c.stop_after_general);
    EXPECT_EQ(got.loaded, c.loaded);
    EXPECT_EQ(got.sections, c.sections);
    EXPECT_EQ(got.saved, c.saved);
    if (got.loaded && !c.stop_after_general) {
      // What was written reads back to the same bytes.
      EXPECT_EQ(ReadAndSave(got.saved, false).saved, got.saved);
    }
  }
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
