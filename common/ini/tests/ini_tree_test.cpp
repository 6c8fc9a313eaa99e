// IniTreeDb: round trips, the text rules, references, writes and their placement.
#include "common/ini/ini_tree.h"

#include <gtest/gtest.h>

#include "common/ini/tests/temp_dir.h"

namespace vr {
namespace {

using testing_ini::ReadBytes;
using testing_ini::TempDir;
using testing_ini::WriteBytes;

// Pins down how IniTreeDb reads and edits an ini text while leaving the lines it is not asked to
// change as they were. Trees come from text through Parse or from files in a TempDir; after an
// edit the whole Text() is compared, so a stray change elsewhere shows too. In the value calls 1
// means done, -1 a missing section, -2 a missing key, -3 a reference loop and -4 a refused name or
// value. Later tests rely on the placement rule that a new key goes directly under its header.
std::unique_ptr<IniTreeDb> Parse(std::string_view text) {
  return IniTreeDb::FromText("/nonexistent/test.ini", text);
}

// Folds the return code and the value into one string, so tables can expect failures as "<rc -2>".
// "<unset>" would appear only if GetValue returned 1 without writing its output.
std::string Get(const IniTreeDb& db, std::string_view section, std::string_view key) {
  std::string out = "<unset>";
  int rc = db.GetValue(section, key, out);
  return rc == 1 ? out : "<rc " + std::to_string(rc) + ">";
}

// ---- round trip -------------------------------------------------------------

TEST(IniTreeRoundTrip, UnchangedFilesAreWrittenBackByteForByte) {
  const std::string long_comment = ";" + std::string(3000, 'c') + "\r\n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"CR LF with comments, blanks, odd spacing and no final line end",
       "; settings\r\n\r\n[General]\r\n  Port\t=  8100 \r\nName = \"a b\"\r\n;x=1\r\n\r\n"
       "[ Other ]\r\nk=v\r\n\tlast = 1"},
      {"LF only, final line end", "[A]\nx = 1\n\n[B]\ny = 2\n"},
      {"mixed line ends and a lone CR inside a line", "[A]\r\nx = 1\ny = a\rb\r\n"},
      {"a line longer than 1023 characters", "[A]\r\n" + long_comment + "k = 1\r\n"},
      {"no section at all", "just text\nmore text\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("round.ini");
    WriteBytes(path, c.bytes);
    auto db = IniTreeDb::Load(path);
    ASSERT_NE(db, nullptr) << c.what;
    const std::string out = dir.File("out.ini");
    // path already holds the right bytes before any Save, so it proves little by itself. out does
    // not exist until copy is saved, so its content can only have come from Text().
    auto copy = IniTreeDb::FromText(out, db->Text());
    ASSERT_EQ(db->Save(), 0) << c.what;
    ASSERT_EQ(copy->Save(), 0) << c.what;
    EXPECT_EQ(ReadBytes(path), c.bytes) << c.what;
    EXPECT_EQ(ReadBytes(out), c.bytes) << c.what;
  }
}

TEST(IniTreeRoundTrip, OneChangeLeavesEveryOtherByteAlone) {
  const std::string before =
      "; head\r\n\r\n[General]\r\nPort\t= 8100\r\n; keep me = yes\r\nName = x\r\n\r\n[B]\r\nq=1\r\n";
  auto db = Parse(before);
  // A changed line is written anew as key, tab, '=', blank, value. Port already has that shape, so
  // only the number differs here; a line such as "k = 1" would also gain the tab.
  ASSERT_EQ(db->SetValue("General", "Port", int32_t{9000}), 1);
  EXPECT_EQ(db->Text(),
            "; head\r\n\r\n[General]\r\nPort\t= 9000\r\n; keep me = yes\r\nName = x\r\n\r\n[B]\r\nq=1\r\n");
}

TEST(IniTreeLoad, MissingFileGivesNoHandleAndEmptyHandleDoesNotSave) {
  TempDir dir;
  EXPECT_EQ(IniTreeDb::Load(dir.File("absent.ini")), nullptr);
  // A name of 600 characters is longer than common file systems accept, so this open fails for
  // another reason than a missing file.
  EXPECT_EQ(IniTreeDb::Load(dir.path() + "/" + std::string(600, 'a')), nullptr);
  auto empty = IniTreeDb::FromText(dir.File("e.ini"), "");
  // The folder exists and could take the file; it is the tree without content that is refused.
  EXPECT_EQ(empty->Save(), -1);
}

// ---- text rules -------------------------------------------------------------

TEST(IniTreeRules, LookupsFollowTheNormalisingRule) {
  auto db = Parse(
      "[My Section]\n"
      "My Key = spaced\n"
      "Path = C:\\Program Files\\x\n"
      ";Hidden = 1\n"
      "  ; Hidden2 = 2\n"
      "Quoted = \"a  b\"\n"
      "Semi = ;rest\n"
      "CASE = upper\n"
      "[General]\r\n"
      "Value = 12 \r\n");
  const struct {
    // Case is ignored but blanks count, so "my section" finds [My Section] and "MySection" does
    // not.
    const char* section;
    const char* key;
    // The value as read, or Get's form of the return code: -1 when the section is missing, -2 when
    // the section is there but the key is not.
    const char* want;
  } cases[] = {
      {"My Section", "MyKey", "spaced"},         // key names lose their blanks
      {"My Section", "My Key", "<rc -2>"},       // ... so the spaced name is not found
      {"MySection", "MyKey", "<rc -1>"},         // blanks after '[' are kept
      {"my section", "path", "C:\\Program Files\\x"},
      {"My Section", "Hidden", "<rc -2>"},       // comment lines are never keys
      {"My Section", "Hidden2", "<rc -2>"},
      {"My Section", "Quoted", "a  b"},
      {"My Section", "Semi", ";"},               // a value beginning with ';' reads as ";"
      {"My Section", "case", "upper"},
      {"GENERAL", "value", "12"},                // no CR, no trailing blank kept
      {"Absent", "x", "<rc -1>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Get(*db, c.section, c.key), c.want) << c.section << "/" << c.key;
  }
}

TEST(IniTreeRules, TextFunctions) {
  std::string name, key, value;
  // The blanks up to the opening quote go, including the one within "a b". From the quote on the
  // text is kept, even the blank behind the closing quote, and only the line end is cut off.
  EXPECT_EQ(IniTreeDb::NormaliseLine(" a b = \"c d\" \r\n"), "ab=\"c d\" ");
  EXPECT_EQ(IniTreeDb::NormaliseLine("  ; x = 1"), "");
  EXPECT_EQ(IniTreeDb::GetSectionName("  [Sec tion] ; c\n", name), 1);
  EXPECT_EQ(name, "Sec tion");
  EXPECT_EQ(IniTreeDb::GetSectionName("[open", name), 0);
  EXPECT_EQ(IniTreeDb::GetKeyName("a=", key), 0);  // shorter than 3 characters
  EXPECT_EQ(IniTreeDb::GetKeyName("ab=", key), 1);
  EXPECT_EQ(key, "ab");
  // The first '=' splits the line, so a later one stays in the value, and both parts lose their
  // outer blanks.
  EXPECT_EQ(IniTreeDb::SplitKeyValue("  k  =  v = w \r\n", key, value), 1);
  EXPECT_EQ(key, "k");
  EXPECT_EQ(value, "v = w");
  EXPECT_EQ(IniTreeDb::SplitKeyValue("no equals", key, value), 0);
  EXPECT_EQ(IniTreeDb::IsReference(" % Gen : Port", name, key), 1);
  EXPECT_EQ(name, "Gen");
  EXPECT_EQ(key, "Port");
  // Quotes turn the same text into a plain value, which is how a stored text may begin with '%'
  // without being followed.
  EXPECT_EQ(IniTreeDb::IsReference("\"%Gen:Port\"", name, key), 0);
  EXPECT_EQ(IniTreeDb::IsReference("%NoColon", name, key), 0);
}

TEST(IniTreeRules, LongLinesAreNeverSplitIntoFalseKeysOrHeaders) {
  // A comment whose text reaches past 1023 characters with "[Fake]" and "x=1" on
  // the far side, and a value longer than that.
  std::string comment = ";" + std::string(1022, 'a') + "[Fake]\n";
  // The ';' and 1022 letters fill exactly 1023 characters, so a reader working in pieces of that
  // size would begin its next piece at "x=1" and take it for a key.
  std::string comment2 = ";" + std::string(1022, 'b') + "x=1\n";
  std::string long_value(5000, 'v');
  auto db = Parse("[A]\n" + comment + comment2 + "big = " + long_value + "\n");
  EXPECT_EQ(db->SectionNames(), std::vector<std::string>{"A"});
  EXPECT_EQ(Get(*db, "A", "x"), "<rc -2>");
  EXPECT_EQ(Get(*db, "A", "big"), long_value);
  // Only "big" may be left; the text inside the two comments must not add to it.
  ASSERT_EQ(db->SectionKeys("A").size(), 1u);
}

// ---- writes -----------------------------------------------------------------

TEST(IniTreeWrite, TextValuesWithBlanksAreQuotedAndReadBackPlain) {
  const struct {
    const char* value;
    // A blank, a tab or an empty text brings quotes; a plain word is written bare.
    const char* line;
  } cases[] = {
      {"a b", "k\t= \"a b\"\n"},
      {"tab\there", "k\t= \"tab\there\"\n"},
      {"plain", "k\t= plain\n"},
      {"", "k\t= \"\"\n"},  // an empty value must still read back
  };
  for (const auto& c : cases) {
    auto db = Parse("[S]\n");
    ASSERT_EQ(db->SetValue("S", "k", std::string_view(c.value)), 1) << c.value;
    EXPECT_EQ(db->Text(), std::string("[S]\n") + c.line) << c.value;
    EXPECT_EQ(Get(*db, "S", "k"), c.value) << c.value;
  }
}

TEST(SecurityIniQuotedValues, EveryTextRoundTripsByteForByteThroughAFile) {
  const struct {
    // Quotes are added when the text holds a blank, begins with ';' or '%', or already has an
    // enclosing pair. Since reading strips one pair, "quoted" needs a second pair to keep its own.
    // A lone quote, or one at a single end, is no pair and is written as it stands.
    const char* value;
    const char* line;  // as written
  } cases[] = {
      {"\"Alert Desk\" <desk@x.test>", "k\t= \"\"Alert Desk\" <desk@x.test>\"\n"},
      {"\"quoted\"", "k\t= \"\"quoted\"\"\n"},  // reading removes one enclosing pair
      {"\"", "k\t= \"\n"},
      {"\"\"", "k\t= \"\"\"\"\n"},
      {"\"open", "k\t= \"open\n"},
      {"close\"", "k\t= close\"\n"},
      {"<desk@x.test>", "k\t= <desk@x.test>\n"},
      {" leading and trailing ", "k\t= \" leading and trailing \"\n"},
      {"a\"b c", "k\t= \"a\"b c\"\n"},
      {";not a comment", "k\t= \";not a comment\"\n"},
      {"%S:other", "k\t= \"%S:other\"\n"},  // a text, not a reference
      {"[x]", "k\t= [x]\n"},
  };
  TempDir dir;
  const std::string path = dir.File("v.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    WriteBytes(path, "[S]\nother = 1\n");
    auto db = IniTreeDb::Load(path);
    ASSERT_TRUE(db);
    ASSERT_EQ(db->SetValue("S", "k", std::string_view(c.value)), 1);
    ASSERT_EQ(db->Save(), 0);
    EXPECT_EQ(ReadBytes(path), std::string("[S]\n") + c.line + "other = 1\n");
    // Read, write, read: the same text and the same bytes.
    auto again = IniTreeDb::Load(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(Get(*again, "S", "k"), c.value);
    // Writing back what was read must not pile up quotes, so the text has to equal the bytes
    // already in the file.
    ASSERT_EQ(again->SetValue("S", "k", std::string_view(Get(*again, "S", "k"))), 1);
    EXPECT_EQ(again->Text(), ReadBytes(path));
    // The neighbouring line survives the load, the write and the second write.
    EXPECT_EQ(Get(*again, "S", "other"), "1");
  }
  // A value another writer left without an enclosing pair reads as it stands.
  auto db = Parse("[Alert]\nFrom = \"Alert Desk\" <desk@x.test>\n");
  EXPECT_EQ(Get(*db, "Alert", "From"), "\"Alert Desk\" <desk@x.test>");
}

TEST(IniTreeWrite, NewKeyGoesUnderItsHeaderNewSectionAtTheEnd) {
  // The last line has no line end, so anything added after it must first supply one.
  auto db = Parse("[A]\r\nold = 1\r\n[B]\r\nb = 2");
  ASSERT_EQ(db->SetValue("A", "new", std::string_view("x")), 1);
  // The new section follows a blank line at the end, with CR LF like the rest of the text.
  ASSERT_EQ(db->SetValue("C", "k", uint32_t{7}), 1);
  // B is no longer the last section, and the new key still goes under B's header, ahead of b.
  ASSERT_EQ(db->SetValue("B", "c", std::string_view("y")), 1);
  EXPECT_EQ(db->Text(),
            "[A]\r\nnew\t= x\r\nold = 1\r\n[B]\r\nc\t= y\r\nb = 2\r\n\r\n[C]\r\nk\t= 7\r\n");
  EXPECT_EQ(db->SectionNames(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(IniTreeWrite, AddNewKeysPlacesLinesAsSetValueLastToFirstWould) {
  const std::vector<std::pair<std::string, std::string>> keys = {{"k1", "one"}, {"k2", "two words"}, {"k3", ""}};
  // The texts cover CR LF with an open last line, a bare header, an empty file, and a file that
  // lacks section A; "New" is absent from all four.
  for (const char* text : {"[A]\r\nold = 1\r\n[B]\r\nb = 2", "[A]", "", "[B]\nb = 2\n"}) {
    for (const char* section : {"A", "New"}) {
      auto bulk = Parse(text);
      auto one_by_one = Parse(text);
      ASSERT_EQ(bulk->AddNewKeys(section, keys), 1);
      // Each SetValue puts its line directly under the header, so the last one written ends up on
      // top. Going from k3 back to k1 therefore leaves k1, k2, k3 in the file, the order
      // AddNewKeys must produce at once.
      for (size_t i = keys.size(); i-- > 0;) {
        ASSERT_EQ(one_by_one->SetValue(section, keys[i].first, std::string_view(keys[i].second)), 1);
      }
      EXPECT_EQ(bulk->Text(), one_by_one->Text()) << "file \"" << text << "\" section " << section;
      EXPECT_EQ(Get(*bulk, section, "k2"), "two words");
    }
  }
  auto db = Parse("[A]\nx = 1\n");
  // The acceptable pair comes first on purpose: checking each pair just before writing it would
  // leave "ok" behind.
  EXPECT_EQ(db->AddNewKeys("A", {{"ok", "v"}, {"bad", "line\nbreak"}}), -4);
  EXPECT_EQ(db->AddNewKeys("A", {{"a=b", "v"}}), -4);
  EXPECT_EQ(db->Text(), "[A]\nx = 1\n") << "a refused batch writes nothing";
}

TEST(IniTreeWrite, HeaderOnTheLastLineWithoutLineEndGetsOne) {
  auto db = Parse("[A]");
  // Without a line end added after "[A]" the key would run on from the header and be lost.
  ASSERT_EQ(db->SetValue("A", "k", std::string_view("v")), 1);
  EXPECT_EQ(db->Text(), "[A]\nk\t= v\n");
  auto fresh = Parse("");
  // A new section gets its blank line even in an empty text, and LF is used where there is no line
  // end to go by.
  ASSERT_EQ(fresh->SetValue("S", "k", int32_t{-3}), 1);
  EXPECT_EQ(fresh->Text(), "\n[S]\nk\t= -3\n");
}

TEST(IniTreeWrite, DuplicateKeysGetSetAndDeleteActOnTheFirst) {
  auto db = Parse("[S]\nk = first\nk = second\n");
  EXPECT_EQ(Get(*db, "S", "k"), "first");
  // Only the first line changes, so the old duplicate stays in the file behind it.
  ASSERT_EQ(db->SetValue("S", "k", std::string_view("new")), 1);
  EXPECT_EQ(Get(*db, "S", "k"), "new");  // a write is read back
  EXPECT_EQ(db->Text(), "[S]\nk\t= new\nk = second\n");
  // With the first line gone, the second comes into view: after a successful delete the key can
  // still be read.
  ASSERT_EQ(db->DeleteKey("S", "k"), 1);
  EXPECT_EQ(Get(*db, "S", "k"), "second");
}

TEST(IniTreeWrite, NumbersWithFormats) {
  auto db = Parse("[S]\nhex = 000000ab\nneg = -12\nbad = zz\nf = 2.5\n");
  uint32_t u = 0;
  // The format decides the base, so 000000ab is scanned as hexadecimal and gives 171.
  ASSERT_EQ(db->GetValue("S", "hex", u, "%08X"), 1);
  EXPECT_EQ(u, 0xABu);
  int32_t i = 0;
  ASSERT_EQ(db->GetValue("S", "neg", i, "%d"), 1);
  EXPECT_EQ(i, -12);
  i = 77;  // a value that does not scan still gives 1 and keeps the preset
  EXPECT_EQ(db->GetValue("S", "bad", i, "%d"), 1);
  EXPECT_EQ(i, 77);
  // Unlike a value that does not scan, a missing key has its own code. A caller who must notice
  // the former needs a preset it can recognise.
  EXPECT_EQ(db->GetValue("S", "absent", i, "%d"), -2);
  float f = 0;
  ASSERT_EQ(db->GetValue("S", "f", f), 1);
  EXPECT_FLOAT_EQ(f, 2.5f);

  ASSERT_EQ(db->SetValue("S", "hex", uint32_t{0xDEADBEEF}, "%08X"), 1);
  ASSERT_EQ(db->SetValue("S", "neg", int32_t{-7}, "%ld"), 1);
  // The character itself is stored, not its numeric code.
  ASSERT_EQ(db->SetValue("S", "c", 'Z'), 1);
  EXPECT_EQ(Get(*db, "S", "hex"), "DEADBEEF");
  EXPECT_EQ(Get(*db, "S", "neg"), "-7");
  EXPECT_EQ(Get(*db, "S", "c"), "Z");
}

TEST(IniTreeWrite, NamesAndValuesThatWouldNotReadBackAreRefused) {
  auto db = Parse("[S]\nk = 1\n");
  // None of the calls below may change anything, so one comparison at the end covers them all.
  const std::string before = db->Text();
  EXPECT_EQ(db->SetValue("S", "k", std::string_view("a\nb")), -4);   // line injection
  EXPECT_EQ(db->SetValue("S", "k\r", std::string_view("v")), -4);
  EXPECT_EQ(db->SetValue("S", "a=b", std::string_view("v")), -4);
  // Reading drops blanks from key names, so this line would answer only to "MyKey" and the caller
  // could not read back what it wrote.
  EXPECT_EQ(db->SetValue("S", "My Key", std::string_view("v")), -4);  // never found again
  EXPECT_EQ(db->SetValue("S", "", std::string_view("v")), -4);
  // A ']' closes the header, so a name that contains one could not be told from its end.
  EXPECT_EQ(db->SetValue("X]Y", "k", std::string_view("v")), -4);
  EXPECT_EQ(db->Text(), before);
}

TEST(IniTreeWrite, DeleteSectionAndKey) {
  auto db = Parse("[A]\na = 1\n; note\n\n[B]\nb = 2\n[C]\nc = 3\n");
  // The cut runs from the header of B up to the next header. The comment and blank line before it
  // belong to A and stay.
  EXPECT_EQ(db->DeleteSection("b"), 1);
  EXPECT_EQ(db->Text(), "[A]\na = 1\n; note\n\n[C]\nc = 3\n");
  EXPECT_EQ(db->DeleteSection("B"), -1);
  EXPECT_EQ(Get(*db, "C", "c"), "3");
  // A missing key and a missing section are told apart, -2 here and -1 on the next line.
  EXPECT_EQ(db->DeleteKey("A", "zz"), -2);
  EXPECT_EQ(db->DeleteKey("Q", "a"), -1);
  EXPECT_EQ(db->DeleteKey("A", "a"), 1);
  EXPECT_EQ(db->Text(), "[A]\n; note\n\n[C]\nc = 3\n");
}

// ---- references -------------------------------------------------------------

TEST(IniTreeReference, ReadsAndWritesFollowReferencesAndRefuseLoops) {
  // A value of the form %Section:Key stands for another key's value. Self points at itself and
  // LoopA and LoopB at each other, so following them would never end.
  const std::string text =
      "[General]\nPort = 8100\nSelf = %General:Self\n"
      "[Alias]\nPort = %General:Port\nLoopA = %Alias:LoopB\nLoopB = %Alias:LoopA\n"
      "Broken = %:x\nMissing = %Nowhere:x\nGone = %General:absent\n";
  const struct {
    const char* section;
    const char* key;
    const char* want;
  } reads[] = {
      {"Alias", "Port", "8100"},
      {"General", "Self", "<rc -3>"},
      {"Alias", "LoopA", "<rc -3>"},
      {"Alias", "Broken", "<rc -2>"},
      {"Alias", "Missing", "<rc -1>"},
      {"Alias", "Gone", "<rc -2>"},
  };
  auto db = Parse(text);
  for (const auto& c : reads) {
    EXPECT_EQ(Get(*db, c.section, c.key), c.want) << c.section << "/" << c.key;
  }
  // Writes go to the referenced key; the alias line stays.
  ASSERT_EQ(db->SetValue("Alias", "Port", int32_t{9000}), 1);
  // Both names read 9000, since the alias holds no number of its own that could fall out of step.
  EXPECT_EQ(Get(*db, "General", "Port"), "9000");
  EXPECT_EQ(Get(*db, "Alias", "Port"), "9000");
  // A write follows the reference before it changes anything, so a loop ends in -3 just as it does
  // for a read.
  EXPECT_EQ(db->SetValue("General", "Self", int32_t{1}), -3);
  EXPECT_EQ(db->SetValue("Alias", "LoopB", int32_t{1}), -3);
  // There is no section name before the colon, so the write has no target and fails with the same
  // -2 as the read.
  EXPECT_EQ(db->SetValue("Alias", "Broken", int32_t{1}), -2);
  // A reference to a missing section creates it, as a plain write would.
  ASSERT_EQ(db->SetValue("Alias", "Missing", int32_t{5}), 1);
  // This read through the alias gave -1 before the write, when Nowhere did not exist.
  EXPECT_EQ(Get(*db, "Nowhere", "x"), "5");
}

// ---- searches and walking ---------------------------------------------------

TEST(IniTreeSearch, FindKeyByValuePartialKeyAndWalking) {
  auto db = Parse(
      "[Executed_Machines]\n0000 = 0000ABCD\n0001 = \"00001234\"\n"
      "[Alert]\nMail0001 = \"a@b;3\"\nSMTPPort = 25\n");
  std::string key;
  // The search compares without regard to case, so 0000abcd finds 0000ABCD.
  EXPECT_EQ(db->FindKeyByValue("Executed_Machines", "0000abcd", &key), 1);
  EXPECT_EQ(key, "0000");
  // The stored value is in quotes, yet it matches the bare text.
  EXPECT_EQ(db->FindKeyByValue("Executed_Machines", "00001234", &key), 1);
  EXPECT_EQ(key, "0001");
  // No match gives 0, and so does a missing section on the next line; the negative codes of
  // GetValue do not apply here. The key output may be null.
  EXPECT_EQ(db->FindKeyByValue("Executed_Machines", "99", &key), 0);
  EXPECT_EQ(db->FindKeyByValue("Absent", "x", nullptr), 0);

  std::string value;
  // The start of a key name is enough, in either case, and the full name comes back in key.
  EXPECT_EQ(db->GetValueByPartialKey("Alert", "smtp", value, &key), 1);
  EXPECT_EQ(key, "SMTPPort");
  EXPECT_EQ(value, "25");
  EXPECT_EQ(db->GetValueByPartialKey("Alert", "zzz", value), -2);

  auto keys = db->SectionKeys("alert");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, "Mail0001");
  // raw_value keeps the quotes that GetValue removes, and the ';' inside them does not start a
  // comment.
  EXPECT_EQ(keys[0].raw_value, "\"a@b;3\"");
  EXPECT_EQ(keys[1].key, "SMTPPort");
  EXPECT_EQ(db->SectionNames(), (std::vector<std::string>{"Executed_Machines", "Alert"}));
}

}  // namespace
}  // namespace vr
