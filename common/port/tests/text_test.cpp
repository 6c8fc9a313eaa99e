// Bounded string copies, case folding and bounded formatting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/port/qsdk.h"

namespace {

// Checks the C-string helpers against fixed expectations. Two tables run the bounded copy and the
// bounded append at sizes around what the text needs, a third folds case, and the last test covers
// formatting and heap copies. The copy and append rows hold both the result code and the text left
// behind, because a cut still has to leave a terminated string. Their buffers are filled with '#'
// first, so a missing terminator or a stray write shows up.
TEST(SafeStrCopy, Table) {
  struct Case {
    const char* source;
    size_t size;
    int result;
    const char* expected;
  } cases[] = {
      {"abcd", 4, 0, "abc"},   // exactly size characters: cut and reported
      {"abcd", 5, 1, "abcd"},  // fits with its terminator
      {"abcd", 9, 1, "abcd"},
      {"abcd", 1, 0, ""},
      {"", 1, 1, ""},
      {"abcdefgh", 3, 0, "ab"},
  };
  for (const auto& c : cases) {
    char dest[16];
    std::memset(dest, '#', sizeof dest);
    EXPECT_EQ(SafeStrCopy(dest, c.source, c.size), c.result) << c.source << " size " << c.size;
    EXPECT_STREQ(dest, c.expected);
    // The largest size in the table is 9, so this index stays inside the 16 bytes, and the byte
    // just past the allowed area must still hold the filler.
    EXPECT_EQ(dest[c.size], '#') << "wrote past size";
  }
  char dest[4] = "xy";
  EXPECT_EQ(SafeStrCopy(dest, "a", 0), 0);  // nothing written
  EXPECT_STREQ(dest, "xy");
  EXPECT_EQ(SafeStrCopy(nullptr, "a", 4), 0);
}

TEST(SafeStrCat, Table) {
  struct Case {
    const char* dest;
    const char* source;
    size_t size;
    int result;
    const char* expected;
  } cases[] = {
      {"abcdef", "x", 5, -1, "abcd"},  // destination already too long: cut
      {"abc", "de", 6, 1, "abcde"},    // fits
      {"abc", "de", 5, 0, "abcd"},     // end reaches size: cut at size - 1
      {"abc", "", 4, 1, "abc"},
      {"", "abc", 4, 1, "abc"},
      {"", "abcd", 4, 0, "abc"},
      {"abcd", "x", 4, -1, "abc"},  // no terminator within size: longer than its buffer
  };
  for (const auto& c : cases) {
    char dest[16];
    std::memset(dest, '#', sizeof dest);
    // The destination text goes in with its terminator even when it is longer than the size under
    // test. The array is larger than that size, so those rows stay within real memory.
    std::memcpy(dest, c.dest, std::strlen(c.dest) + 1);
    EXPECT_EQ(SafeStrCat(dest, c.source, c.size), c.result) << c.dest << " + " << c.source << " size " << c.size;
    EXPECT_STREQ(dest, c.expected);
  }
  EXPECT_EQ(SafeStrCat(nullptr, "a", 4), -1);
}

TEST(CaseFolding, OnlyAsciiLettersChange) {
  struct Case {
    const char* input;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"MiXeD 123", "mixed 123", "MIXED 123"},  // the blank survives both ways
      {"@[`{", "@[`{", "@[`{"},                 // neighbours of the letters
      {"Gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F", "GR\xC3\xBC\xC3\x9F"},  // UTF-8 untouched
  };
  for (const auto& c : cases) {
    // Folding works in place, so each direction gets its own writable copy; the literals in the
    // table must not be modified.
    std::string lower = c.input, upper = c.input;
    EXPECT_STREQ(q_strlwr(lower.data()), c.lower);
    EXPECT_STREQ(q_strupr(upper.data()), c.upper);
  }
  EXPECT_EQ(q_strlwr(nullptr), nullptr);
}

TEST(Formatting, SnprintfAlwaysTerminatesAndReportsCuts) {
  char buf[6];
  // Five digits and the terminator fill the six bytes exactly, the longest text that is not
  // reported as cut.
  EXPECT_EQ(q_snprintf(buf, sizeof buf, "%d", 12345), 5);
  EXPECT_STREQ(buf, "12345");
  EXPECT_EQ(q_snprintf(buf, sizeof buf, "%s", "abcdefgh"), -1);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(q_snprintf(buf, 0, "x"), -1);

  char* copy = q_strdup("text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  free(copy);
  EXPECT_EQ(q_strdup(nullptr), nullptr);
}

}  // namespace
