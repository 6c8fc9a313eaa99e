// IniDocument and PtrList: both value rules, the canonical writer, stop
// sections, malformed input, typed access and console progress.
#include "common/ini/ini_document.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/ini/tests/temp_dir.h"

namespace vr {
namespace {

using testing_ini::ReadBytes;
using testing_ini::TempDir;
using testing_ini::WriteBytes;

// Checks IniDocument and PtrList through their public calls. Text goes in through LoadText or Load
// under one of two value rules, and the typed getters, SaveText and the return codes show what
// became of it. Typed folds a one-key load into a single string, so a table row can hold the
// result expected under each rule. Return codes are compared as plain numbers, so renumbering one
// breaks these tests. The PtrList test stands apart and plays random operations against a vector.
IniLoadOptions Rule(IniValueRule rule) {
  IniLoadOptions o;
  o.rule = rule;
  return o;
}

// The typed value of the single key of "[S]\nk = <value>\n", as text.
std::string Typed(std::string_view value, IniValueRule rule) {
  IniDocument doc;
  int rc = doc.LoadText("[S]\nk = " + std::string(value) + "\n", nullptr, Rule(rule));
  // A refused load comes back as text such as "load 3", so a caller can expect a failure in the
  // same way as a value.
  if (rc != 0) return "load " + std::to_string(rc);
  uint32_t a = 0, b = 0, c = 0, d = 0;
  int32_t l = 0;
  std::string s;
  // The getter has to match the stored type, because a getter for another type returns 11 and
  // leaves its outputs alone.
  switch (doc.GetKeyType(0, 0)) {
    case kIniLong:
      EXPECT_EQ(doc.GetLong(0, 0, l), 0);
      return "long " + std::to_string(l);
    case kIniULong:
      EXPECT_EQ(doc.GetULong(0, 0, a), 0);
      return "ulong " + std::to_string(a);
    case kIniDate:
      EXPECT_EQ(doc.GetDate(0, 0, a, b, c), 0);
      return "date " + std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c);
    case kIniTime:
      EXPECT_EQ(doc.GetTime(0, 0, a, b, c), 0);
      return "time " + std::to_string(a) + ":" + std::to_string(b) + ":" + std::to_string(c);
    case kIniIp:
      EXPECT_EQ(doc.GetIp(0, 0, a, b, c, d), 0);
      return "ip " + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) +
             "." + std::to_string(d);
    case kIniString:
      EXPECT_EQ(doc.GetString(0, 0, s), 0);
      return "string [" + s + "]";
    default:
      return "none";
  }
}

TEST(IniDocumentValueRule, BothRulesTypeValuesAsDocumented) {
  const struct {
    // Quoted digits stay a string, and so does a month of 13, an hour of 24 or an octet of 256.
    // 3000000000 is too large for a signed 32-bit number and becomes a ulong; 99999999999 fits
    // neither type and falls back to a string.
    const char* value;
    // Hexadecimal letters make the whole text hexadecimal here, so 12abc gives 0x12abc = 76476,
    // and 20070915 gives 0x20070915 = 537331989. A two-digit year gains 2000, so 99 becomes 2099.
    const char* services;
    // Without a 0x prefix, digits are decimal and the number ends at the first character that does
    // not fit: 1F gives 1 and 12abc gives 12. Years stay as written.
    const char* console;
  } cases[] = {
      {"0x1F", "ulong 31", "ulong 31"},
      {"1F", "ulong 31", "long 1"},
      {"10", "long 10", "long 10"},
      // Eight decimal digits read as hexadecimal under the services' rule:
      // stored files rely on it.
      {"00000010", "ulong 16", "long 10"},
      {"20070915", "ulong 537331989", "long 20070915"},
      {"12/31/99", "date 12/31/2099", "date 12/31/99"},
      {"07/04/05", "date 7/4/2005", "date 7/4/5"},
      {"13/01/2007", "string [13/01/2007]", "string [13/01/2007]"},
      {"12/31/99 x", "string [12/31/99 x]", "string [12/31/99 x]"},
      {"24:00:00", "string [24:00:00]", "string [24:00:00]"},
      {"23:59:59", "time 23:59:59", "time 23:59:59"},
      {"-5", "long -5", "long -5"},
      {"-2147483648", "long -2147483648", "long -2147483648"},
      {"3000000000", "ulong 3000000000", "ulong 3000000000"},
      {"99999999999", "string [99999999999]", "string [99999999999]"},
      {"\"a b\"", "string [a b]", "string [a b]"},
      {"\"10\"", "string [10]", "string [10]"},
      {"12abc", "ulong 76476", "long 12"},
      {"0xZZ", "string [0xZZ]", "long 0"},
      {"0x123456789", "string [0x123456789]", "string [0x123456789]"},
      {"192.168.0.1", "ip 192.168.0.1", "ip 192.168.0.1"},
      {"256.1.1.1", "string [256.1.1.1]", "string [256.1.1.1]"},
      {"a = b", "string [a = b]", "string [a = b]"},
      {"\"", "string [\"]", "string [\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Typed(c.value, IniValueRule::kServices), c.services) << "services: " << c.value;
    EXPECT_EQ(Typed(c.value, IniValueRule::kConsole), c.console) << "console: " << c.value;
  }
}

TEST(IniDocumentValueRule, EmptyValueIsEmptyStringForServicesMalformedForConsole) {
  // Typed puts a blank after '=', so even the empty case reaches the loader as a line with blanks
  // to trim. The console rule gives up the whole load with 3, not just this key.
  EXPECT_EQ(Typed("", IniValueRule::kServices), "string []");
  EXPECT_EQ(Typed(" \t", IniValueRule::kServices), "string []");
  EXPECT_EQ(Typed("", IniValueRule::kConsole), "load 3");
  EXPECT_EQ(Typed(" \t", IniValueRule::kConsole), "load 3");
}

TEST(IniDocumentSave, CanonicalFormAndRoundTrip) {
  IniDocument doc;
  ASSERT_EQ(doc.AddSection("General"), 0);
  ASSERT_EQ(doc.AddSection("Two Words"), 0);
  ASSERT_EQ(doc.AddLong(0, "Neg", -5), 0);
  ASSERT_EQ(doc.AddULong(0, "Big", 4000000000u), 0);
  ASSERT_EQ(doc.AddDate(0, "Day", 9, 15, 2007), 0);
  ASSERT_EQ(doc.AddTime(0, "At", 7, 5, 0), 0);
  ASSERT_EQ(doc.AddIp(1, "Host", 10, 0, 0, 1), 0);
  ASSERT_EQ(doc.AddString(1, "Text", "a b"), 0);
  // The quotes in the saved text are what keep this a string; a bare 10 would load as a long.
  ASSERT_EQ(doc.AddString(1, "Num", "10"), 0);
  // Key position 0 puts First ahead of Host although it is added last.
  ASSERT_EQ(doc.InsertLong(1, 0, "First", 1), 0);
  const std::string want =
      "\n[General]\nNeg = -5\nBig = 4000000000\nDay = 09/15/2007\nAt = 07:05:00\n"
      "\n[Two Words]\nFirst = 1\nHost = 10.0.0.1\nText = \"a b\"\nNum = \"10\"\n";
  EXPECT_EQ(doc.SaveText(), want);
  // The text above has twelve lines, counting the blank one before each header; the expected count
  // is one higher.
  EXPECT_EQ(doc.GetLineCount(), 13);

  TempDir dir;
  const std::string path = dir.File("doc.rep");
  ASSERT_EQ(doc.Save(path), 0);
  EXPECT_EQ(ReadBytes(path), want);
  // The saved form has to mean the same under both rules: four-digit years gain nothing, and
  // 4000000000 is a ulong either way.
  for (auto rule : {IniValueRule::kServices, IniValueRule::kConsole}) {
    IniDocument back;
    ASSERT_EQ(back.Load(path, nullptr, Rule(rule)), 0);
    EXPECT_EQ(back.SaveText(), want);
    EXPECT_EQ(back.GetKeyType(0, 0), kIniLong);  // -5 stays a long
    EXPECT_EQ(back.GetKeyType(1, 3), kIniString);  // "10" stays a string
  }
  EXPECT_EQ(doc.Save(dir.File("no/such/dir/doc.rep")), 9);
}

TEST(IniDocumentLoad, StopSectionIsLoadedWholeAndNothingAfterIt) {
  const struct {
    const char* text;
    // The load ends after this section, whose name is matched without regard to case. Null, or a
    // name that does not occur, loads the whole text.
    const char* stop;
    int sections;
    // Tells a cut in the right place from one too early or too late. The first row must keep both
    // a and b, and in the second a count of 1 shows that the two keys of Other were not read into
    // General.
    int keys_in_last;
  } cases[] = {
      {"[General]\na = 1\nb = 2\n", "General", 1, 2},
      {"[General]\na = 1\n[Other]\nb = 2\nc = 3\n", "general", 1, 1},
      {"[First]\nx = 1\n[General]\na = 1\n[Other]\nb = 2\n", "GENERAL", 2, 1},
      {"[General]\na = 1\n[Other]\nb = 2\n", nullptr, 2, 1},
      {"[General]\na = 1\n[Other]\nb = 2\n", "Absent", 2, 1},
  };
  for (const auto& c : cases) {
    IniDocument doc;
    ASSERT_EQ(doc.LoadText(c.text, c.stop), 0) << c.text;
    EXPECT_EQ(doc.GetSectionCount(), c.sections) << c.text;
    EXPECT_EQ(doc.GetKeyCount(doc.GetSectionCount() - 1), c.keys_in_last) << c.text;
  }
}

TEST(IniDocumentLoad, MalformedInputFailsAndLeavesTheDocumentEmpty) {
  const struct {
    const char* text;
    int rc;
  } cases[] = {
      {"k = 1\n[S]\n", 3},        // key line before any header
      {"[S]\nno equals here\n", 3},
      {"[S]\n = 5\n", 3},         // empty name
      {"[S]\n[open\n", 3},
      {"[S]\n[]\n", 3},           // empty section name
      {"[S]\n[x] trailing\n", 3},
  };
  for (const auto& c : cases) {
    IniDocument doc;
    // With a section already present, a count of 0 afterwards proves that a failed load drops the
    // old content too, not only the lines read before the bad one.
    ASSERT_EQ(doc.AddSection("Stale"), 0);
    EXPECT_EQ(doc.LoadText(c.text), c.rc) << c.text;
    EXPECT_EQ(doc.GetSectionCount(), 0) << c.text;
  }
}

TEST(IniDocumentLoad, CommentsBlanksLineEndsAndLongLines) {
  const std::string long_text(6000, 'x');
  IniDocument doc;
  // Two comment lines, one of them indented, and a line of blanks add no keys. The last line ends
  // in a lone CR at the end of the text, which must not become part of the value.
  ASSERT_EQ(doc.LoadText("; c\r\n\t \r\n  [ Spaced Name ]  \r\ns = \"quoted\"\r\nl = " + long_text +
                         "\r\n   ; k = 1\r\nlast = \"v\"\r"),
            0);
  std::string name;
  ASSERT_EQ(doc.GetSectionName(0, name), 0);
  // Blanks inside the brackets belong to the name, those outside do not.
  EXPECT_EQ(name, " Spaced Name ");
  ASSERT_EQ(doc.GetKeyCount(0), 3);
  std::string s;
  ASSERT_EQ(doc.GetString(0, 0, s), 0);
  EXPECT_EQ(s, "quoted");
  ASSERT_EQ(doc.GetString(0, 1, s), 0);
  EXPECT_EQ(s, long_text);
  ASSERT_EQ(doc.GetString(0, 2, s), 0);
  EXPECT_EQ(s, "v");
  EXPECT_EQ(doc.GetLineCount(), 8);

  TempDir dir;
  EXPECT_EQ(doc.Load(dir.File("absent.rsp")), 1);
  // The document held a section until now, so a file that cannot be opened empties it as well.
  EXPECT_EQ(doc.GetSectionCount(), 0);
  EXPECT_EQ(doc.Load(dir.path()), 2);  // a folder opens but does not read
}

TEST(IniDocumentAccess, IndexErrorsWrongTypeAndRemovals) {
  IniDocument doc;
  ASSERT_EQ(doc.LoadText("[A]\nn = 5\ns = \"t\"\n[B]\nx = 1\n"), 0);
  // The presets show that a refused read leaves its output untouched.
  int32_t l = 42;
  uint32_t u = 43;
  std::string s = "keep";
  // Getters do not convert: 5 would fit a uint32_t, yet the key is typed long and the call gives
  // 11.
  EXPECT_EQ(doc.GetULong(0, 0, u), 11);
  EXPECT_EQ(u, 43u);
  EXPECT_EQ(doc.GetString(0, 0, s), 11);
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(doc.GetLong(0, 1, l), 11);
  EXPECT_EQ(l, 42);
  EXPECT_EQ(doc.GetLong(5, 0, l), 5);
  EXPECT_EQ(doc.GetLong(-1, 0, l), 5);
  // A bad key index gives 7 from a value getter but 6 from GetKeyName and RemoveKey, while a bad
  // section index gives 5 in each case here.
  EXPECT_EQ(doc.GetLong(0, 9, l), 7);
  EXPECT_EQ(doc.GetKeyName(0, 9, s), 6);
  EXPECT_EQ(doc.GetSectionName(2, s), 5);
  EXPECT_EQ(doc.GetKeyType(0, 2), kIniNone);
  EXPECT_EQ(doc.AddLong(7, "x", 1), 5);
  // The section has two keys, so position 5 lies past the end and gives 8.
  EXPECT_EQ(doc.InsertLong(0, 5, "x", 1), 8);
  EXPECT_EQ(doc.AddString(0, "bad=name", "v"), 3);
  EXPECT_EQ(doc.AddString(0, "k", "line\nbreak"), 3);
  EXPECT_EQ(doc.AddSection(""), 3);
  EXPECT_EQ(doc.FindSection("b"), 1);
  EXPECT_EQ(doc.FindKey(0, "S"), 1);
  EXPECT_EQ(doc.FindKey(0, "zz"), -1);
  EXPECT_EQ(doc.FindKey(9, "n"), -1);

  // Removal moves later entries down by one, so s becomes key 0 here. In the same way B becomes
  // section 0 further down, and RemoveSection(1) then finds nothing.
  EXPECT_EQ(doc.RemoveKey(0, 0), 0);
  EXPECT_EQ(doc.GetKeyName(0, 0, s), 0);
  EXPECT_EQ(s, "s");
  EXPECT_EQ(doc.RemoveKey(0, 3), 6);
  EXPECT_EQ(doc.RemoveSection(0), 0);
  EXPECT_EQ(doc.RemoveSection(1), 5);
  EXPECT_EQ(doc.GetSectionName(0, s), 0);
  EXPECT_EQ(s, "B");
  doc.RemoveAllSections();
  EXPECT_EQ(doc.GetSectionCount(), 0);
}

TEST(IniDocumentProgress, CallbackBeforeEveryHundredthLineWithThePosition) {
  std::string text = "[S]\n";
  std::vector<uint64_t> line_start;  // offset of line n (1-based) at index n
  line_start.push_back(0);
  line_start.push_back(0);
  for (int i = 2; i <= 250; ++i) {
    line_start.push_back(text.size());
    text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  }
  TempDir dir;
  const std::string path = dir.File("big.rsp");
  WriteBytes(path, text);
  struct Call {
    void* cookie;
    uint64_t size, pos;
  };
  std::vector<Call> calls;
  int cookie = 0;
  IniDocument doc;
  ASSERT_EQ(doc.Load(path, nullptr,
                     [&](void* c, uint64_t size, uint64_t pos) { calls.push_back({c, size, pos}); },
                     &cookie, 0),
            0);
  // In 250 lines only 100 and 200 are multiples of 100. Each position is the offset where that
  // line starts, so the line itself is not yet counted.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].cookie, &cookie);
  EXPECT_EQ(calls[0].size, text.size());
  EXPECT_EQ(calls[0].pos, line_start[100]);
  EXPECT_EQ(calls[1].pos, line_start[200]);
  EXPECT_EQ(doc.GetKeyCount(0), 249);
  int32_t v = 0;
  ASSERT_EQ(doc.GetLong(0, 248, v), 0);
  EXPECT_EQ(v, 250);
  // The console's form uses the console value rule.
  WriteBytes(path, "[S]\nk = 1F\n");
  ASSERT_EQ(doc.Load(path, nullptr, nullptr, nullptr, 0), 0);
  // The services rule would make 1F a ulong of 31, so the type alone tells the rules apart.
  EXPECT_EQ(doc.GetKeyType(0, 0), kIniLong);
}

// PtrList against a vector model: random inserts, removals, replacements and
// reads in any order must agree, whichever end or cursor the walk starts from.
TEST(PtrList, AgreesWithAVectorUnderRandomOperations) {
  PtrList<int> list;
  std::vector<int> model;
  // The fixed seed gives the same sequence on each run, so the step and index in a failure message
  // can be reproduced.
  std::mt19937 rng(7);
  for (int step = 0; step < 4000; ++step) {
    size_t n = model.size();
    switch (rng() % 5) {
      case 0: {
        // The list owns its items and deletes them itself, so each one has to be a separate heap
        // allocation.
        ASSERT_TRUE(list.AddTail(new int(step)));
        model.push_back(step);
        break;
      }
      case 1: {
        // There are n + 1 positions, since inserting at the count appends.
        size_t at = rng() % (n + 1);
        ASSERT_TRUE(list.InsertAt(at, new int(step)));
        model.insert(model.begin() + static_cast<long>(at), step);
        break;
      }
      case 2:
        if (n) {
          size_t at = rng() % n;
          ASSERT_TRUE(list.RemoveAt(at));
          model.erase(model.begin() + static_cast<long>(at));
        } else {
          EXPECT_FALSE(list.RemoveAt(0));
        }
        break;
      case 3:
        if (n) {
          size_t at = rng() % n;
          ASSERT_TRUE(list.SetAt(at, new int(-step)));
          model[at] = -step;
        }
        break;
      default:
        if (n) {
          size_t at = rng() % n;
          ASSERT_NE(list.GetAt(at), nullptr);
          EXPECT_EQ(*list.GetAt(at), model[at]) << "step " << step << " index " << at;
        }
        break;
    }
    ASSERT_EQ(list.GetCount(), model.size());
  }
  // Testing before the decrement lets an unsigned index count down to 0 without wrapping. After
  // the first seek each step follows one prev link from the cursor.
  for (size_t i = model.size(); i-- > 0;) EXPECT_EQ(*list.GetAt(i), model[i]);
  EXPECT_EQ(list.GetAt(model.size()), nullptr);
  // A refused insert does not take the item. Were this one taken, the list would later delete a
  // stack address.
  int stray = 0;
  EXPECT_FALSE(list.InsertAt(model.size() + 1, &stray));
}

}  // namespace
}  // namespace vr
