// A program that compiles its own text file: its table replaces the shared
// one, with the file's escapes and UTF-8 kept.
#include <gtest/gtest.h>

#include <cstring>

#include "common/strings/string_table.h"

namespace {

TEST(ProgramTable, OwnFileReplacesTheSharedTable) {
  EXPECT_NE(&vr::program_string_table(), &vr::default_string_table());
  EXPECT_EQ(vr::program_string_table().size(), 5u);
  EXPECT_STREQ(LoadResStringBuf1(111), "The agent's own 111");  // not the server's "Task failed"
  EXPECT_STREQ(LoadResStringBuf1(107), "");                    // only in the shared table
  EXPECT_STREQ(LoadResStringBuf2(3), "Two\nlines with a \\ and a \ttab, \"quoted\" and ?\?= kept");
  EXPECT_STREQ(LoadResStringBuf3(7), "Caf\xC3\xA9");
  EXPECT_STREQ(LoadResStringBuf4(1), "First text");
  EXPECT_STREQ(LoadResStringBuf4(2), "Second text");
}

TEST(ProgramTable, GivenBufferIsCutOnACharacterBoundary) {
  // "Caf\xC3\xA9": the two-byte character goes whole or not at all.
  const struct {
    size_t size;
    const char* kept;
  } cases[] = {{6, "Caf\xC3\xA9"}, {5, "Caf"}, {4, "Caf"}, {3, "Ca"}, {1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(LoadResString(7, buffer, c.size), buffer);
    EXPECT_STREQ(buffer, c.kept);
  }
}

}  // namespace
