// The typed ini document under the alert rule (alert files and the alert
// code's reads of the server settings): the value rule, CR LF round trips,
// errors and the read up to the general section.
#include "common/ini/ini_document.h"

#include <gtest/gtest.h>

#include "common/ini/tests/temp_dir.h"

namespace vr {
namespace {

using testing_ini::ReadBytes;
using testing_ini::TempDir;
using testing_ini::WriteBytes;

// The expected bytes below hold under this rule only: the same text loaded under kServices or
// kConsole is saved with LF line ends and its blank line in another place.
const IniLoadOptions kAlerts = IniLoadOptions::ForRule(IniValueRule::kAlerts);

// The key `key` of type `type` in the first section `section`: its indices,
// or false.
bool Lookup(IniDocument& doc, std::string_view section, std::string_view key, IniKeyType type, int* si,
            int* ki) {
  const int s = doc.FindSection(section);
  const int k = s < 0 ? -1 : doc.FindKey(s, key, type);
  // Returns before either output is written, so after a false result the caller's indices keep the
  // values they had.
  if (k < 0) return false;
  *si = s;
  *ki = k;
  return true;
}

// The numbers of a key of any numeric type (a hex or unsigned key in the first).
std::array<uint32_t, 4> Numbers(IniDocument& doc, int s, int k) {
  // Starts at zero so that the slots a type does not fill match the zeros in the expected arrays;
  // a date sets three slots and leaves the fourth at 0.
  std::array<uint32_t, 4> n{};
  switch (doc.GetKeyType(s, k)) {
    case kIniHex:
      // The checks here are EXPECT because a fatal ASSERT returns void, which does not compile in
      // a function that returns an array.
      EXPECT_EQ(doc.GetHex(s, k, n[0]), 0);
      break;
    case kIniULong:
      EXPECT_EQ(doc.GetULong(s, k, n[0]), 0);
      break;
    case kIniDate:
      // The getter hands the parts out in the order they are written, month first: 08/15/2007
      // gives 8, 15, 2007.
      EXPECT_EQ(doc.GetDate(s, k, n[0], n[1], n[2]), 0);
      break;
    case kIniTime:
      EXPECT_EQ(doc.GetTime(s, k, n[0], n[1], n[2]), 0);
      break;
    case kIniIp:
      EXPECT_EQ(doc.GetIp(s, k, n[0], n[1], n[2], n[3]), 0);
      break;
    default:
      // A text key ends up here. The failure is recorded, but the zeros are still returned and the
      // calling test goes on.
      ADD_FAILURE() << "not a number";
  }
  return n;
}

std::string Text(IniDocument& doc, int s, int k) {
  std::string text;
  EXPECT_EQ(doc.GetString(s, k, text), 0);
  return text;
}

// Each value is loaded as the only key of one section, checked for its type and content, then
// saved. The written form differs from the input where a number is put into its fixed form:
// deadbeef becomes DEADBEEF and 7:5:3 becomes 07:05:03.
TEST(TypedConfigValueRule, ValuesAreTypedByTheirLookAndWrittenBackAsRead) {
  const struct {
    const char* value;
    IniKeyType type;
    // Left at zero and not compared for text rows, which check the text itself, quotes included.
    std::array<uint32_t, 4> num;
    const char* written;  // the value as Save writes it
  } cases[] = {
      {"0000ABCD", kIniHex, {0xABCD, 0, 0, 0}, "0000ABCD"},
      {"12345678", kIniHex, {0x12345678, 0, 0, 0}, "12345678"},  // 8 digits: hexadecimal
      {"deadbeef", kIniHex, {0xDEADBEEF, 0, 0, 0}, "DEADBEEF"},
      {"1234567", kIniULong, {1234567, 0, 0, 0}, "1234567"},
      {"123456789", kIniULong, {123456789, 0, 0, 0}, "123456789"},
      {"08/15/2007", kIniDate, {8, 15, 2007, 0}, "08/15/2007"},     // month, day, year
      {"15/08/2007", kIniDate, {15, 8, 2007, 0}, "15/08/2007"},     // no range checks
      {"7:5:3", kIniTime, {7, 5, 3, 0}, "07:05:03"},
      {"10.0.0.1", kIniIp, {10, 0, 0, 1}, "10.0.0.1"},
      {"1.2.3", kIniString, {}, "1.2.3"},                          // only two dots
      {"1.2.3.4.5", kIniString, {}, "1.2.3.4.5"},
      {"08/15/2007 extra", kIniString, {}, "08/15/2007 extra"},    // never cut short
      {"99999999999", kIniString, {}, "99999999999"},              // never wrapped
      {"-5", kIniString, {}, "-5"},
      {"\"quoted text\"", kIniString, {}, "\"quoted text\""},
      {"a = b", kIniString, {}, "a = b"},
  };
  for (const auto& c : cases) {
    IniDocument file;
    ASSERT_EQ(file.LoadText(std::string("[S]\r\nk = ") + c.value + "\r\n", nullptr, kAlerts), 0) << c.value;
    ASSERT_EQ(file.GetSectionCount(), 1);
    ASSERT_EQ(file.GetKeyCount(0), 1);
    EXPECT_EQ(file.GetKeyType(0, 0), c.type) << c.value;
    if (c.type == kIniString) {
      EXPECT_EQ(Text(file, 0, 0), c.value);
    } else {
      EXPECT_EQ(Numbers(file, 0, 0), c.num) << c.value;
    }
    // The second CR LF is the blank line that closes a section under this rule, the last section
    // included.
    EXPECT_EQ(file.SaveText(), std::string("[S]\r\nk = ") + c.written + "\r\n\r\n") << c.value;
  }
}

TEST(TypedConfigFile, RoundTripWritesCrLfAndReadsBack) {
  // Mixes LF and CR LF lines, a comment, a section without keys and a last line with no line end,
  // so one load meets all of them.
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
  IniDocument file;
  ASSERT_EQ(file.Load(path, nullptr, kAlerts), 0);
  ASSERT_EQ(file.GetSectionCount(), 4);
  // Section 2 is [Empty]: a header without keys still counts as a section, and the save writes it
  // as the header and a blank line.
  EXPECT_EQ(file.GetKeyCount(2), 0);
  const std::string out = dir.File("b.alert");
  ASSERT_EQ(file.Save(out), 0);
  EXPECT_EQ(ReadBytes(out), want);
  IniDocument again;
  ASSERT_EQ(again.Load(out, nullptr, kAlerts), 0);
  // Saves over the file it was loaded from. The bytes must not change, since text already in
  // written form has nothing left to normalize.
  ASSERT_EQ(again.Save(out), 0);
  EXPECT_EQ(ReadBytes(out), want);
  // No stray CR in a value read from a CR LF line.
  int s = -1, k = -1;
  ASSERT_TRUE(Lookup(again, "alert", "line0001", kIniString, &s, &k));
  EXPECT_EQ(Text(again, s, k), "disk full");
  // The type is part of the match: the name is found just above as text, yet asking for a number
  // under the same name fails.
  EXPECT_FALSE(Lookup(again, "alert", "line0001", kIniULong, &s, &k));
  EXPECT_FALSE(Lookup(again, "nosuch", "x", kIniULong, &s, &k));
  // The folder no/dir does not exist, and the save has to report that instead of creating it.
  EXPECT_EQ(again.Save(dir.File("no/dir/x")), kIniCannotCreate);
}

TEST(TypedConfigFile, LoadErrors) {
  const struct {
    const char* text;
    int rc;
    // Counts the sections completed before the error. In the last row [A] is complete once [B]
    // begins, while [B] is dropped along with its bad key.
    size_t sections_kept;
  } cases[] = {
      {"[S]\nName =\n", kIniMalformed, 0},            // empty value
      {"[S]\n= 5\n", kIniMalformed, 0},               // empty name
      {"[S]\nno equals\n", kIniMalformed, 0},
      {"a = 1\nb = 2\n", kIniMalformed, 0},           // keys but no header
      {"", kIniNoSection, 0},
      {"; only a comment\n\n", kIniNoSection, 0},
      {"[A]\nx = 1\n[B]\ny =\n", kIniMalformed, 1},   // sections read so far stay
  };
  for (const auto& c : cases) {
    IniDocument file;
    EXPECT_EQ(file.LoadText(c.text, nullptr, kAlerts), c.rc) << c.text;
    EXPECT_EQ(static_cast<size_t>(file.GetSectionCount()), c.sections_kept) << c.text;
  }
  TempDir dir;
  IniDocument file;
  // A file that is not there has a code of its own, distinct from the kIniNoSection that an empty
  // text gives.
  EXPECT_EQ(file.Load(dir.File("absent"), nullptr, kAlerts), kIniCannotOpen);
}

// What a typed read of a file keeps and what a save of it writes. Alert files
// and the server settings the alert code reads are stored on disk by earlier
// versions and by peers, so this pins both sides byte for byte.
struct ReadBack {
  bool loaded;
  size_t sections;
  std::string saved;
};

// Goes through a real file so that Load is tested rather than LoadText. The saved text is taken
// whatever the load returned, because a failed read may still have kept sections and the table
// checks those too.
ReadBack ReadAndSave(const std::string& text, bool stop_after_general) {
  TempDir dir;
  const std::string path = dir.File("in.alert");
  WriteBytes(path, text);
  IniDocument file;
  const int rc = file.Load(path, stop_after_general ? "General" : nullptr, kAlerts);
  return {rc == kIniOk, static_cast<size_t>(file.GetSectionCount()), file.SaveText()};
}

TEST(TypedConfigFile, WhatAReadKeepsAndASaveWritesByteForByte) {
  // Among the number rows, 0012 loses its zeros and becomes 12, and 1/2/3 is padded to 01/02/0003.
  // The value 4294967296 is one above the largest 32-bit number and must come back digit for
  // digit.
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
    // The first save may change the form, as from 7:5:3 to 07:05:03, but a second pass over its
    // output must change nothing. Failed reads and reads that stop after general are left out.
    if (got.loaded && !c.stop_after_general) {
      // What was written reads back to the same bytes.
      EXPECT_EQ(ReadAndSave(got.saved, false).saved, got.saved);
    }
  }
}

TEST(TypedConfigFile, LongLinesStayWhole) {
  const std::string long_value(3000, 'v');
  // The comment is 1107 characters long before its line end. If the reader cut it into pieces, the
  // tail with [Fake] would be taken for a line of its own, as a header or a malformed line, and
  // the load or the counts below would be wrong.
  const std::string comment = ";" + std::string(1100, 'c') + "[Fake]\n";
  IniDocument file;
  ASSERT_EQ(file.LoadText("[S]\n" + comment + "k = " + long_value + "\n", nullptr, kAlerts), 0);
  ASSERT_EQ(file.GetSectionCount(), 1);
  ASSERT_EQ(file.GetKeyCount(0), 1);
  EXPECT_EQ(Text(file, 0, 0), long_value);
}

TEST(TypedConfigFile, GeneralFirstThenTheRest) {
  TempDir dir;
  const std::string path = dir.File("r.rsp");
  WriteBytes(path, "[Result]\nValue = 1\n[GENERAL]\nMachine_ID = 0000ABCD\n[Tail]\nv = 2\n[T2]\nw = 3\n");
  IniDocument file;
  ASSERT_EQ(file.Load(path, "General", kAlerts), 0);
  // The stop section itself is kept, and so is [Result] ahead of it; only what follows [GENERAL]
  // is left unread.
  ASSERT_EQ(file.GetSectionCount(), 2);
  std::string name;
  ASSERT_EQ(file.GetSectionName(1, name), 0);
  EXPECT_EQ(name, "GENERAL");

  // The rest is there for a read of the whole file.
  ASSERT_EQ(file.Load(path, nullptr, kAlerts), 0);
  // Four sections and not six: loading into a document that already holds two replaces them
  // instead of adding to them.
  ASSERT_EQ(file.GetSectionCount(), 4);
  ASSERT_EQ(file.GetSectionName(2, name), 0);
  EXPECT_EQ(name, "Tail");
  ASSERT_EQ(file.GetSectionName(3, name), 0);
  EXPECT_EQ(name, "T2");
  EXPECT_EQ(file.FindSection("t2"), 3);

  WriteBytes(path, "[General]\nx = 1\n");
  // The cast gives both list elements the type const char*; with a bare nullptr the loop's list
  // type could not be deduced.
  for (const char* stop : {"General", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(file.Load(path, stop, kAlerts), 0);  // nothing after general
    EXPECT_EQ(file.GetSectionCount(), 1);
  }
}

TEST(TypedConfigFile, BuildingSectionsAndAgentHexRoundTrip) {
  IniDocument file;
  // Nothing has been loaded that could set the rule, so it is set by hand before the document is
  // built and written.
  file.SetRule(IniValueRule::kAlerts);
  ASSERT_EQ(file.AddSection("Alert"), 0);
  ASSERT_EQ(file.AddHex(0, "Machine_ID", 0x00C0FFEEu), 0);
  ASSERT_EQ(file.AddULong(0, "Level", 2), 0);
  ASSERT_EQ(file.AddDate(0, "Date", 9, 15, 2007), 0);
  ASSERT_EQ(file.AddTime(0, "Time", 1, 2, 3), 0);
  ASSERT_EQ(file.AddIp(0, "IP", 127, 0, 0, 9), 0);
  // Plain text gains quotes when it is added, while text that already begins with a quote is
  // stored as given; compare Subject and Pre in the expected text.
  ASSERT_EQ(file.AddString(0, "Subject", "disk full"), 0);
  ASSERT_EQ(file.AddString(0, "Pre", "\"already\""), 0);
  // Both refused keys would break the line format. A line break would spill the value onto a
  // second line, and a=b = 1 would read back as the name a with the value b = 1.
  EXPECT_EQ(file.AddString(0, "Bad", "two\r\nlines"), kIniMalformed);
  EXPECT_EQ(file.AddULong(0, "a=b", 1), kIniMalformed);
  ASSERT_EQ(file.AddSection("Empty"), 0);
  const std::string text = file.SaveText();
  EXPECT_EQ(text,
            "[Alert]\r\nMachine_ID = 00C0FFEE\r\nLevel = 2\r\nDate = 09/15/2007\r\n"
            "Time = 01:02:03\r\nIP = 127.0.0.9\r\nSubject = \"disk full\"\r\nPre = \"already\"\r\n"
            "\r\n[Empty]\r\n\r\n");
  IniDocument back;
  ASSERT_EQ(back.LoadText(text, nullptr, kAlerts), 0);
  int si = -1, ki = -1;
  ASSERT_TRUE(Lookup(back, "ALERT", "machine_id", kIniHex, &si, &ki));
  EXPECT_EQ(Numbers(back, si, ki)[0], 0x00C0FFEEu);
  EXPECT_EQ(back.FindKey(0, "date", kIniDate), 2);
  // Subject is key 5 because the two refused keys took no index. Its quotes are still in the
  // stored text, so Unquote is needed to get the plain words.
  EXPECT_EQ(IniDocument::Unquote(Text(back, 0, 5)), "disk full");

  ASSERT_EQ(back.RemoveKey(0, 1), 0);
  EXPECT_EQ(back.FindKey(0, "Level"), -1);
  EXPECT_EQ(back.SaveText().find("Level"), std::string::npos);
  back.RemoveAllSections();
  EXPECT_EQ(back.GetSectionCount(), 0);
}

// One loader and one writer for every rule: a document is written in the form
// of the rule it was last loaded under.
TEST(TypedConfigFile, TheWrittenFormFollowsTheRuleOfTheLoad) {
  const std::string text = "[A]\r\nk = \"v\"\r\nn = 12345678\r\n";
  // The eight digits of n are read as hexadecimal under kServices too, but written in decimal
  // there: 0x12345678 is 305419896.
  const struct {
    IniValueRule rule;
    const char* saved;
  } cases[] = {
      {IniValueRule::kAlerts, "[A]\r\nk = \"v\"\r\nn = 12345678\r\n\r\n"},
      {IniValueRule::kServices, "\n[A]\nk = \"v\"\nn = 305419896\n"},
      {IniValueRule::kConsole, "\n[A]\nk = \"v\"\nn = 12345678\n"},
  };
  // One document serves all the rows, so each load also has to replace the rule and the keys left
  // by the load before it.
  IniDocument doc;
  for (const auto& c : cases) {
    ASSERT_EQ(doc.LoadText(text, nullptr, IniLoadOptions::ForRule(c.rule)), 0);
    EXPECT_EQ(doc.GetRule(), c.rule);
    EXPECT_EQ(doc.SaveText(), c.saved);
  }
  // A hex key is read as nothing else.
  ASSERT_EQ(doc.LoadText(text, nullptr, kAlerts), 0);
  // 7 is not the value of the key, so finding it unchanged shows that a read of the wrong type
  // leaves the output alone.
  uint32_t n = 7;
  EXPECT_EQ(doc.GetULong(0, 1, n), kIniWrongType);
  EXPECT_EQ(n, 7u);
  ASSERT_EQ(doc.GetHex(0, 1, n), 0);
  EXPECT_EQ(n, 0x12345678u);
  std::string value;
  ASSERT_EQ(doc.GetValueText(0, 1, value), 0);
  EXPECT_EQ(value, "12345678");
  EXPECT_EQ(doc.GetValueText(0, 2, value), kIniNotFound);
}

// Only an opening quote starts any cutting: x" keeps its closing quote, while "open loses its
// first character. A single quote gives empty text.
TEST(TypedConfigFile, Unquote) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\"a b\"", "a b"}, {"plain", "plain"}, {"\"open", "open"},
      {"\"", ""},         {"", ""},           {"x\"", "x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(IniDocument::Unquote(c.in), c.out) << c.in;
  // Two results alive at once stay distinct (no shared buffer).
  std::string a = IniDocument::Unquote("\"one\"");
  std::string b = IniDocument::Unquote("\"two\"");
  EXPECT_EQ(a + b, "onetwo");
}

}  // namespace
}  // namespace vr
